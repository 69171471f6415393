"""The argument rules at every public door: values that used to escape
them (an OverflowError, a negative or bool sample count, a seed of None that
made the baseline vary, bytes read as SQL) are refused with a message that
names the argument."""

import pytest

from corvanta import IlsOptions, from_sql, map_workload, solve
from corvanta.arguments import RULES, checked
from corvanta.cli import main
from corvanta.errors import ArgumentTypeError, ArgumentValueError
from corvanta.workload import generate_workload

HUGE = 10**400
SOLVE = ([[1], [1, 2]], [1, 1], [[1], [2]], 2, 2)


@pytest.mark.parametrize(
    ("options", "error", "message"),
    [
        ({"time_limit": HUGE}, ArgumentValueError, "time_limit must be a number of seconds within range"),
        ({"time_limit": -1}, ArgumentValueError, "time_limit must be a finite number of seconds >= 0"),
        ({"method": "ils", "ils": IlsOptions(kick_fraction=HUGE)}, ArgumentValueError, "kick_fraction must be a number within range"),
        ({"method": "ils", "ils": IlsOptions(scanset_kick_share=1.5)}, ArgumentValueError, "scanset_kick_share must lie in 0..1"),
        ({"method": "ils", "ils": IlsOptions(kick_fraction=True)}, ArgumentTypeError, "kick_fraction must be a number, not bool"),
        ({"method": "ils", "ils": IlsOptions(seed=HUGE)}, ArgumentValueError, "seed must be an integer in 0..2\\*\\*64-1, not an integer of 401"),
    ],
)  # fmt: skip
def test_solve_refuses_scalars_by_their_rule(options, error, message):
    with pytest.raises(error, match=message):
        solve(*SOLVE, threads=1, **options)


@pytest.mark.parametrize(
    ("options", "error", "message"),
    [
        ({"baseline_samples": -5}, ArgumentValueError, "baseline_samples must be an integer in 0..2\\*\\*64-1, not -5"),
        ({"baseline_samples": True}, ArgumentTypeError, "baseline_samples must be an integer, not a bool"),
        ({"baseline_samples": 1.5}, ArgumentTypeError, "baseline_samples must be an integer, not 1.5"),
        ({"baseline_seed": None}, ArgumentTypeError, "baseline_seed must be an integer, not None"),
        ({"time_limit": HUGE}, ArgumentValueError, "time_limit must be a number of seconds within range"),
    ],
)  # fmt: skip
def test_map_workload_refuses_its_own_options_by_the_same_rules(options, error, message):
    with pytest.raises(error, match=message):
        map_workload(generate_workload(5, 5), threads=1, restarts=1, **options)


@pytest.mark.parametrize(("statements", "message"), [(None, "not NoneType"), (b"select a from t", "decode bytes")])
def test_from_sql_names_what_it_wanted(statements, message):
    with pytest.raises(ArgumentTypeError, match=f"statements must be a SQL text .*{message}"):
        from_sql(statements)


def test_the_command_line_converters_call_the_same_rules(tmp_path, capsys):
    sql = tmp_path / "q.sql"
    sql.write_text("select * from a join b on a.x = b.x;")
    for argv in (["--time-limit", "1e400"], ["--restarts", "-1"], ["--workers", "2:1"], ["--heavy-above", "inf"],
                 ["--kinds", " , "], ["--group", "=1"]):
        with pytest.raises(SystemExit) as exit:
            main(["map", str(sql), *argv])
        assert exit.value.code == 2
        assert "expected" in capsys.readouterr().err


def test_every_rule_is_declared_once():
    assert set(checked(**{name: None for name in RULES})) == set(RULES)
    assert checked(time_limit=2, kick_fraction=1) == {"time_limit": 2.0, "kick_fraction": 1.0}
