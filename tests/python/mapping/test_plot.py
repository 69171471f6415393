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
