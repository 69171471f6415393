"""The picture of a mapping is a real PNG of the stated size with something
drawn on it."""

import pytest

from corvanta.mapping import map_workload
from corvanta.targets import load_target

pytest.importorskip("matplotlib")


def test_plot_is_a_png_of_the_stated_size_and_not_blank(tmp_path):
    from matplotlib.image import imread

    from corvanta.mapping.plot import DPI, FIGURE_SIZE, plot_mapping

    result = map_workload(load_target("tpch").as_workload(), threads=1, restarts=5, workers=range(2))
    path = tmp_path / "map.png"
    plot_mapping(result, path, label="TPC-H")
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    pixels = imread(path)
    assert pixels.shape[:2] == (FIGURE_SIZE[1] * DPI, FIGURE_SIZE[0] * DPI)
    # Bars and text: many pixels differ from the white background, in more
    # than one colour.
    rgb = pixels[..., :3].reshape(-1, 3)
    drawn = (rgb < 0.9).any(axis=1)
    assert drawn.mean() > 0.05
    assert len({tuple(p) for p in (rgb[drawn] * 8).astype(int)}) > 3


@pytest.mark.parametrize("n_tables", [5, 90])
def test_the_mapping_panel_names_every_table_and_draws_ties_apart(n_tables, tmp_path, monkeypatch):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    from corvanta.mapping.plot import FIGURE_SIZE, plot_mapping
    from corvanta.mapping.plot_placements import DIAGRAM_TABLES
    from corvanta.workload import Workload

    # Tables 1 and 2 are read by the same queries; table 3 by none (a tie).
    names = ["orders", "calendar", "unread"] + [f"extra{k}" for k in range(n_tables - 3)]
    scansets = [[1, 2], [1, 2, 4 if n_tables > 3 else 1]] + [[t, t + 1] for t in range(4, n_tables)]
    result = map_workload(Workload(n_tables, scansets, [1] * len(scansets), names), threads=1, method="ils",
                          iterations=20, workers=range(1))
    drawn = []
    savefig = Figure.savefig
    monkeypatch.setattr(Figure, "savefig", lambda figure, *args, **kwargs: (drawn.append(figure),
                                                                            savefig(figure, *args, **kwargs)))
    # A long label, as a log's name with its group gives.
    plot_mapping(result, tmp_path / "map.png", "s3-export-warehouse-query-history-2024-q3.parquet [warehouse=analytics-east-1]")
    [figure] = drawn
    assert tuple(figure.get_size_inches()) == FIGURE_SIZE
    panel = next(ax for ax in figure.axes if ax.get_label() == "mapping")
    texts = {text.get_text() for text in panel.texts}
    legend = [text.get_text() for text in panel.get_legend().get_texts()]
    if n_tables <= DIAGRAM_TABLES:
        assert set(names) <= texts and set(result.tables.values()) <= texts
        assert "tie" in texts
        # Firm and tied placements are drawn in different styles.
        assert len({(line.get_color(), line.get_linestyle()) for line in panel.lines}) >= 2
        assert any(text.startswith("tie") for text in legend)
    else:
        assert {label.get_text() for label in panel.get_yticklabels()} == set(result.tables.values())
        assert any("tied" in text for text in legend)
    # No legend overlaps a panel's data area or any panel's title.
    FigureCanvasAgg(figure).draw()
    renderer = figure.canvas.get_renderer()
    titles = [title for ax in figure.axes for title in (ax.title, ax._left_title, ax._right_title) if title.get_text()]
    for ax in figure.axes:
        if ax.get_legend() is not None:
            box = ax.get_legend().get_window_extent(renderer)
            for other in figure.axes:
                if other.axison:
                    assert not box.overlaps(other.get_window_extent(renderer)), (ax.get_title(), other.get_title())
            for title in titles:
                assert not box.overlaps(title.get_window_extent(renderer)), title.get_text()
