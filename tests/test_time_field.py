"""TimeField: class attributes, the two time-format tables, the constructor's
hand-over to the base class, from_display and to_db.

A recording class placed right after TimeField in the MRO sees what TimeField
hands to GeneralTimeField:  Rec, TimeField, RecTimeBase, GeneralTimeField.
"""
import builtins
import datetime as dtmod
import json
from datetime import date, datetime, time, timedelta, timezone

import pytest

import quorval
from qez_fields.fields import GeneralTimeField
from quorval import TimeField

UTC = timezone.utc
PLUS1 = timezone(timedelta(hours=1))
EPOCH = datetime(1970, 1, 1, tzinfo=UTC)

base_calls = []


class RecTimeBase(GeneralTimeField):
    BASE = EPOCH
    init_result = None
    parse_result = None

    def __init__(self, *args, **kwargs):
        base_calls.append(("__init__", args, list(kwargs.items())))
        return RecTimeBase.init_result

    def from_display(self, *args, **kwargs):
        base_calls.append(("from_display", args, kwargs))
        return RecTimeBase.parse_result


class Rec(TimeField, RecTimeBase):
    pass


@pytest.fixture(autouse=True)
def _reset():
    base_calls.clear()
    RecTimeBase.init_result = RecTimeBase.parse_result = None
    yield
    base_calls.clear()
    RecTimeBase.init_result = RecTimeBase.parse_result = None


@pytest.fixture
def field():
    f = Rec()
    base_calls.clear()
    return f


def test_recording_class_sits_right_after_timefield():
    assert Rec.__mro__[:4] == (Rec, TimeField, RecTimeBase, GeneralTimeField)


# --- class attributes ------------------------------------------------------------

DOC = "\n".join(
    [
        "Time Field",
        "",
        "    Value Forms:",
        "        * Database form: float (The difference from 00:00:00 UTC)",
        "        * Internal form: python time object",
        "        * Display form: string defined by dt_format (standard python output definition)",
        "",
        "    Notes:",
        "        * The standard guess only supports the following standard formats",
        "    ",
    ]
)


def test_class_shape_and_form_attributes():
    assert TimeField.__doc__ == DOC and len(TimeField.__doc__) == 317
    assert TimeField.__bases__ == (GeneralTimeField,)
    assert type(TimeField) is type(GeneralTimeField)
    own = TimeField.__dict__
    assert own["db_form"] is float
    assert own["internal_form"] is dtmod.time
    assert own["display_form"] is str
    assert "BASE" not in own
    for name in ("from_db", "to_display"):
        assert name not in own
    for name in ("__init__", "from_display", "to_db"):
        assert own[name].__qualname__ == "TimeField." + name


NO_ZONE = [(4, "%H%M", []), (5, "%H:%M", [":"]), (6, "%H%M%S", []), (8, "%H:%M:%S", [":"])] + [
    (n, "%H:%M:%S.%f", [":", "."]) for n in range(10, 16)
]
WITH_ZONE = [(n, "%H:%M:%S%z", ["-", ":", " "]) for n in (13, 14)] + [
    (n, "%H:%M:%S.%f%z", [":", "."]) for n in range(16, 22)
]


def _table_rows(table):
    rows = []
    for key, inner in table.items():
        assert type(key) is int and type(inner) is dict and len(inner) == 1
        ((fmt, chars),) = inner.items()
        assert type(fmt) is str and type(chars) is list and all(type(c) is str for c in chars)
        rows.append((key, fmt, chars))
    return rows


@pytest.mark.parametrize("name, rows", [("_guess_with_length", NO_ZONE), ("_guess_with_length_tz", WITH_ZONE)])
def test_time_format_tables_exactly(name, rows):
    table = TimeField.__dict__[name]
    assert type(table) is dict
    assert _table_rows(table) == rows  # keys, their order, formats and lists


def test_time_format_tables_share_no_inner_object():
    tables = [TimeField._guess_with_length, TimeField._guess_with_length_tz]
    inners = [inner for t in tables for inner in t.values()]
    lists = [chars for inner in inners for chars in inner.values()]
    assert len({id(x) for x in inners}) == len(inners) == 18
    assert len({id(x) for x in lists}) == len(lists) == 18
    before = [list(x) for x in lists]
    target = TimeField._guess_with_length[11]["%H:%M:%S.%f"]
    target.append("#")
    try:
        after = [list(x) for x in lists]
    finally:
        target.pop()
    changed = [i for i, (b, a) in enumerate(zip(before, after)) if a != b]
    assert changed == [i for i, x in enumerate(lists) if x is target]


def test_reimport_after_failed_import_builds_new_tables(fresh):
    # The double's metaclass fails the last class statement once and keeps every
    # class it made, so the TimeField of the failed run stays reachable.
    out = fresh(
        """
        import json
        import qez_fields.fields as base
        try:
            import quorval
        except RuntimeError as exc:
            failed = str(exc)
        else:
            failed = None
        first = [c for c in base.made if c.__name__ == "TimeField"]
        import quorval
        second = quorval.TimeField
        res = {"failed": failed, "n_first": len(first), "distinct_class": first[0] is not second}
        a_tables = [first[0]._guess_with_length, first[0]._guess_with_length_tz]
        b_tables = [second._guess_with_length, second._guess_with_length_tz]
        res["equal"] = a_tables == b_tables
        res["outer_distinct"] = all(a is not b for a, b in zip(a_tables, b_tables))
        res["inner_distinct"] = all(a[k] is not b[k] for a, b in zip(a_tables, b_tables) for k in a)
        res["lists_distinct"] = all(
            a[k][f] is not b[k][f] for a, b in zip(a_tables, b_tables) for k in a for f in a[k])
        a_tables[0][5]["%H:%M"].append("#")
        res["other_run_unchanged"] = b_tables[0][5]["%H:%M"] == [":"]
        res["rows"] = [[[k, f, c] for k, v in t.items() for f, c in v.items()] for t in b_tables]
        print(json.dumps(res))
        """,
        "time_reimport",
    )
    res = json.loads(out.stdout)
    assert res.pop("rows") == [[list(r) for r in NO_ZONE], [list(r) for r in WITH_ZONE]]
    assert res == {
        "failed": "failing the first import",
        "n_first": 1,
        "distinct_class": True,
        "equal": True,
        "outer_distinct": True,
        "inner_distinct": True,
        "lists_distinct": True,
        "other_run_unchanged": True,
    }


# --- constructor -----------------------------------------------------------------


def test_constructor_defaults():
    Rec()
    assert base_calls == [("__init__", ("%H:%M:%S",), [("tz", None)])]
    assert base_calls[0][1][0] is TimeField.__init__.__defaults__[0]


@pytest.mark.parametrize(
    "call",
    [
        lambda fmt, zone, extra: Rec(fmt, zone, name=extra),
        lambda fmt, zone, extra: Rec(fmt, tz=zone, name=extra),
        lambda fmt, zone, extra: Rec(name=extra, tz=zone, dt_format=fmt),
        lambda fmt, zone, extra: Rec(**{"name": extra, "dt_format": fmt, "tz": zone}),
    ],
    ids=["positional", "tz-keyword", "all-keywords", "mapping"],
)
def test_constructor_hands_format_then_tz_then_other_keywords(call):
    fmt, zone, extra = "%H.%M", PLUS1, object()
    call(fmt, zone, extra)
    ((kind, args, kwargs),) = base_calls
    assert kind == "__init__" and args == (fmt,) and args[0] is fmt
    assert [k for k, _ in kwargs] == ["tz", "name"]
    assert kwargs[0][1] is zone and kwargs[1][1] is extra


def test_constructor_returns_none_whatever_the_base_returns(field):
    RecTimeBase.init_result = 42
    assert TimeField.__init__(field, "%H") is None
    assert base_calls == [("__init__", ("%H",), [("tz", None)])]


def test_constructor_on_the_real_base():
    f = TimeField()
    assert f.dt_format == "%H:%M:%S" and f.tz is None
    f = TimeField("%H%M", tz=PLUS1)
    assert f.dt_format == "%H%M" and f.tz is PLUS1


# --- from_display ----------------------------------------------------------------


@pytest.mark.parametrize("value", ["07:08:09", 1.5, None, object()], ids=["str", "float", "None", "object"])
def test_from_display_hands_any_value_alone_and_keeps_the_time(field, value):
    RecTimeBase.parse_result = datetime(2021, 5, 6, 7, 8, 9, 10, tzinfo=PLUS1)
    got = field.from_display(value)
    assert got == time(7, 8, 9, 10) and type(got) is time and got.tzinfo is None
    assert base_calls == [("from_display", (value,), {})]
    assert base_calls[0][1][0] is value


def test_from_display_drops_runtime_display_and_returns_time_result(field):
    marker = object()

    class Parsed:
        def time(self, *args, **kwargs):
            base_calls.append(("time", args, kwargs))
            return marker

    RecTimeBase.parse_result = Parsed()
    assert field.from_display("x", object()) is marker
    assert base_calls == [("from_display", ("x",), {}), ("time", (), {})]


def test_from_display_errors(field):
    with pytest.raises(TypeError) as e:
        field.from_display("x", runtime_display=None)
    assert str(e.value) == (
        "from_display() got some positional-only arguments passed as keyword arguments: 'runtime_display'"
    )
    RecTimeBase.parse_result = "no time method"
    with pytest.raises(AttributeError):
        field.from_display("x")
    with pytest.raises(TypeError) as e:
        TimeField.from_display(object(), "x")
    assert str(e.value) == "super(type, obj): obj must be an instance or subtype of type"


# --- to_db -----------------------------------------------------------------------


class MyTime(time):
    pass


@pytest.mark.parametrize(
    "value, seconds",
    [
        (time(0, 0, 0), 0.0),
        (time(0, 2, 3), 123.0),
        (time(0, 0, 1, 500000), 1.5),
        (time(0, 2, 3, tzinfo=PLUS1), 123.0),  # the zone is replaced, not converted
        (time(23, 59, 59, 999999), 86399.999999),
        (MyTime(1, 0, 0), 3600.0),
    ],
    ids=str,
)
def test_to_db_seconds_since_midnight(field, value, seconds):
    got = field.to_db(value)
    assert type(got) is float and got == seconds


def test_to_db_on_the_real_base():
    assert TimeField().to_db(time(0, 2, 3)) == 123.0


class NoBase(Rec):
    @property
    def BASE(self):
        base_calls.append("BASE read")
        raise AttributeError("BASE")


class NaiveBase(Rec):
    BASE = datetime(1970, 1, 1)


class DateBase(Rec):
    BASE = date(1970, 1, 1)


PASS_THROUGH = [datetime(1970, 1, 1, 0, 2, 3, tzinfo=UTC), datetime(2020, 1, 1), "00:02:03", 123, None, date(1970, 1, 1)]


@pytest.mark.parametrize("value", PASS_THROUGH, ids=repr)
def test_to_db_passes_other_values_without_reading_base(value):
    assert not isinstance(value, time)
    assert NoBase().to_db(value) is value
    assert base_calls == [("__init__", ("%H:%M:%S",), [("tz", None)])]  # no "BASE read"
    assert TimeField.to_db(object(), value) is value  # no super(), so any self will do


@pytest.mark.parametrize(
    "cls, error", [(NoBase, AttributeError), (NaiveBase, TypeError), (DateBase, TypeError)], ids=lambda v: v.__name__
)
def test_to_db_bad_base_fails_only_for_a_time(cls, error):
    f = cls()
    with pytest.raises(error):
        f.to_db(time(0, 2, 3))
    assert f.to_db("00:02:03") == "00:02:03"


class FalsyCallable:
    def __bool__(self):
        return False

    def __call__(self, value):
        raise AssertionError("a false encoder was called")


@pytest.mark.parametrize("encoder", [None, 0, "", [], {}, (), False, FalsyCallable()], ids=repr)
def test_to_db_false_encoder_is_not_called(field, encoder):
    assert field.to_db(time(0, 2, 3), None, encoder) == 123.0
    assert field.to_db(time(0, 2, 3), encoder=encoder) == 123.0
    assert field.to_db("x", None, encoder) == "x"


def test_to_db_true_encoder_by_position_and_keyword(field):
    assert field.to_db(time(0, 2, 3), None, str) == "123.0"
    assert field.to_db(time(0, 2, 3), encoder=str) == "123.0"
    assert field.to_db(time(0, 2, 3), "ignored", encoder=str) == "123.0"
    seen, result = [], object()

    def encoder(*args, **kwargs):
        seen.append((args, kwargs))
        return result

    value = object()
    assert field.to_db(value, encoder=encoder) is result  # also for a value that is no time
    assert seen == [((value,), {})] and seen[0][0][0] is value


def test_to_db_encoder_truth_test_errors_propagate(field):
    class BadBool:
        def __bool__(self):
            raise ZeroDivisionError("truth")

    with pytest.raises(ZeroDivisionError):
        field.to_db(5, encoder=BadBool())


def test_to_db_steps_read_module_globals_in_order(field, monkeypatch):
    log = []
    the_date, the_utc, the_base, seconds = object(), object(), object(), object()
    value = time(1, 2, 3)

    class Difference:
        def total_seconds(self, *args, **kwargs):
            log.append(("total_seconds", args, kwargs))
            return seconds

    class Combined:
        def __sub__(self, other):
            log.append(("subtract", other))
            return Difference()

    class FakeDatetime:
        def __getattr__(self, name):
            log.append("datetime." + name)

            def combine(*args, **kwargs):
                log.append(("combine", args, kwargs))
                return Combined()

            return combine

    def fake_date(*args, **kwargs):
        log.append(("date", args, kwargs))
        return the_date

    class FakeTimezone:
        def __getattr__(self, name):
            log.append("timezone." + name)
            return the_utc

    class Spied(Rec):
        @property
        def BASE(self):
            log.append("self.BASE")
            return the_base

    f = Spied()
    monkeypatch.setattr(quorval, "datetime", FakeDatetime())
    monkeypatch.setattr(quorval, "date", fake_date)
    monkeypatch.setattr(quorval, "timezone", FakeTimezone())
    assert f.to_db(value) is seconds
    assert log == [
        "datetime.combine",
        ("date", (1970, 1, 1), {}),
        "timezone.utc",
        ("combine", (the_date, value), {"tzinfo": the_utc}),
        "self.BASE",
        ("subtract", the_base),
        ("total_seconds", (), {}),
    ]
    assert log[3][1][1] is value


def test_to_db_instance_test_uses_the_current_module_global(field, monkeypatch):
    monkeypatch.setattr(quorval, "time", MyTime)
    plain = time(0, 2, 3)
    assert field.to_db(plain) is plain  # no longer an instance of the bound class
    assert field.to_db(MyTime(0, 2, 3)) == 123.0
    # unbound in the module, the builtins' binding is used
    monkeypatch.delattr(quorval, "time")
    monkeypatch.setattr(builtins, "time", MyTime, raising=False)
    assert field.to_db(plain) is plain
    assert field.to_db(MyTime(0, 0, 5)) == 5.0


@pytest.mark.parametrize("name", ["time", "datetime", "date", "timezone"])
def test_to_db_name_error_when_a_global_is_gone(field, name):
    assert not hasattr(builtins, name)
    saved = quorval.__dict__[name]
    del quorval.__dict__[name]
    try:
        with pytest.raises(NameError) as e:
            field.to_db(time(0, 2, 3))
        assert str(e.value) == f"name '{name}' is not defined"
        if name == "time":  # the instance test comes first, for any value
            with pytest.raises(NameError):
                field.to_db(5)
        else:
            assert field.to_db(5) == 5
    finally:
        quorval.__dict__[name] = saved
    assert field.to_db(time(0, 2, 3)) == 123.0
