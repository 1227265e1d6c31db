"""DateField: its class attributes, the class statement as the metaclass sees it,
what the constructor hands to GeneralTimeField, and the four conversions.

Most tests put a recording class between DateField and GeneralTimeField in the
MRO (class Rec(DateField, Recorder)): zero-argument super() in DateField's
methods then reaches Recorder, which logs exactly what DateField hands on and
answers in UTC, so the tests do not depend on the real base behaviour.
"""
import builtins
import json
from datetime import date, datetime, timedelta, timezone
from types import SimpleNamespace

import pytest

import quorval
from qez_fields.fields import GeneralTimeField

DateField = quorval.DateField
UTC = timezone.utc
ZONE = timezone(timedelta(hours=5))

DOC = (
    "Date Field\n\n    Value Forms:\n        * Database form: int as epoch time\n"
    "        * Internal form: python date object\n"
    "        * Display form: string defined by dt_format (standard python output definition)\n\n"
    "    Notes:\n        * The standard guess only supports the following standard formats\n    "
)
SUPER_FOREIGN = "super(type, obj): obj must be an instance or subtype of type"
EMPTY_CELL = "free variable '__class__' referenced before assignment in enclosing scope"

CALLS = []  # what Recorder received: (method, args, kwargs items)


class Marker:
    """What Recorder.from_display returns for a value it has no reading for."""

    def __init__(self, value):
        self.value = value

    def date(self):
        return ("date of", self.value)


class Recorder(GeneralTimeField):
    def __init__(self, *args, **kwargs):
        CALLS.append(("__init__", args, list(kwargs.items())))
        if "boom" in kwargs:
            raise kwargs["boom"]
        self.dt_format = args[0] if args else None
        self.tz = kwargs.get("tz")
        return "base result"  # DateField.__init__ must drop it

    def from_display(self, *args, **kwargs):
        CALLS.append(("from_display", args, list(kwargs.items())))
        if "answer" in vars(self):
            return self.answer
        value = args[0]
        if isinstance(value, float):
            return datetime.fromtimestamp(value, UTC)
        if isinstance(value, str):
            return datetime.strptime(value, self.dt_format).replace(tzinfo=UTC)
        return Marker(value)


class Rec(DateField, Recorder):
    pass


@pytest.fixture
def rec():
    CALLS.clear()
    r = Rec()
    CALLS.clear()
    return r


def handed(kind):
    return [(args, kw) for name, args, kw in CALLS if name == kind]


# ---------------------------------------------------------------- class attributes


def test_class_attributes():
    assert type(DateField.BASE) is date
    assert DateField.BASE == date(1970, 1, 1)
    assert "BASE" in vars(DateField)
    assert DateField.db_form is int
    assert DateField.internal_form is date
    assert DateField.display_form is str
    assert len(DOC) == 294 and DOC.count("\n") == 9
    assert DateField.__doc__ == DOC
    assert DateField.__bases__ == (GeneralTimeField,)
    assert type(DateField) is type(GeneralTimeField)


@pytest.mark.parametrize("tz", ["XYZ+12", "XYZ-14", "Pacific/Kiritimati"])
def test_base_ignores_local_zone(fresh, tz):
    proc = fresh(
        """
        import json, time
        import quorval
        b = quorval.DateField.BASE
        print(json.dumps([type(b).__module__, type(b).__name__, b.isoformat(),
                          time.localtime(0).tm_gmtoff]))
        """,
        env={"TZ": tz},
    )
    module, name, iso, local_offset = json.loads(proc.stdout)
    assert local_offset != 0  # the child really runs in that zone
    assert (module, name, iso) == ("datetime", "date", "1970-01-01")


# ------------------------------------------------- the class statement, seen by a metaclass


@pytest.fixture(scope="module")
def meta_view():
    """Import quorval on base classes whose metaclass records the DateField statement."""
    from conftest import run_fresh

    proc = run_fresh(
        """
        import json
        import quorval
        from qez_fields import fields
        print(json.dumps({
            "call": fields.calls["DateField"],
            "trace": fields.log["DateField"],
            "early": fields.early,
            "cell_after": quorval.DateField.from_db.__closure__[0].cell_contents
                          is quorval.DateField,
        }))
        """,
        "date_meta",
    )
    return json.loads(proc.stdout)


def test_namespace_order_seen_by_metaclass(meta_view):
    call = meta_view["call"]
    assert call["keys"] == [
        "__module__", "__doc__", "__qualname__", "BASE", "db_form", "internal_form",
        "display_form", "__init__", "from_db", "to_db", "from_display", "to_display",
    ]
    assert call["doc"] == DOC
    assert call["same_mapping"] and call["same_bases"]
    assert call["bases"] == ["GeneralTimeField"]
    assert call["kwds"] == [] and call["prepare_kwds"] == []


def test_class_body_reads_and_stores_in_order(meta_view):
    # Every name the body reads is asked of the prepared mapping first, just
    # before the entry that needs it is stored.
    s = lambda k: ["set", k]  # noqa: E731
    g = lambda k: ["get", k]  # noqa: E731
    assert meta_view["trace"] == [
        s("__module__"), s("__doc__"), s("__qualname__"),
        g("datetime"), g("timezone"), s("BASE"),
        g("int"), s("db_form"),
        g("date"), s("internal_form"),
        g("str"), s("display_form"),
        g("str"), s("__init__"),
        g("Union"), g("date"), g("int"), g("callable"), s("from_db"),
        g("Any"), g("Any"), g("callable"), s("to_db"),
        g("Any"), g("Any"), s("from_display"),
        g("Any"), g("Any"), s("to_display"),
    ]


def test_cell_is_empty_during_metaclass_call(meta_view):
    early = meta_view["early"]
    for method in ("__init__", "from_db", "from_display"):
        assert early[method] == ["NameError", EMPTY_CELL], method
    assert early["cell"] == ["ValueError", "Cell is empty"]
    assert meta_view["cell_after"] is True


# ------------------------------------------------------------------------- constructor


@pytest.mark.parametrize(
    "make, fmt, extra",
    [
        (lambda: Rec(), "%Y%m%d", []),
        (lambda: Rec(tz=ZONE), "%Y%m%d", []),
        (lambda: Rec("%d", ZONE), "%d", []),
        (lambda: Rec(dt_format="%d"), "%d", []),
        (lambda: Rec("%d", b=1, a=2), "%d", [("b", 1), ("a", 2)]),
        (lambda: Rec(b=1, dt_format="%d", a=2, tz=ZONE), "%d", [("b", 1), ("a", 2)]),
        (lambda: Rec(**{"tz": ZONE, "name": "n"}), "%Y%m%d", [("name", "n")]),
        (lambda: DateField.__init__(Rec.__new__(Rec), "%d", ZONE, z=0), "%d", [("z", 0)]),
    ],
    ids=["bare", "tz-kw", "tz-pos", "fmt-kw", "fmt-pos+kw", "mixed-order", "mapping", "via-class"],
)
def test_constructor_hand_over(make, fmt, extra):
    CALLS.clear()
    make()
    [(args, kw)] = handed("__init__")
    assert args == (fmt,)
    assert kw[0][0] == "tz" and kw[0][1] is UTC
    assert kw[1:] == extra


def test_constructor_default_format_and_result():
    r = Rec.__new__(Rec)
    CALLS.clear()
    assert DateField.__init__(r) is None  # the base's "base result" is dropped
    [(args, kw)] = handed("__init__")
    assert args[0] is DateField.__init__.__defaults__[0]


def test_constructor_leaves_callers_mapping_alone():
    m = {"tz": ZONE, "name": "n", "dt_format": "%d"}
    before = list(m.items())
    Rec(**m)
    assert list(m.items()) == before


def test_constructor_base_error_propagates():
    boom = LookupError("from the base")
    with pytest.raises(LookupError) as info:
        Rec(boom=boom)
    assert info.value is boom


def test_constructor_reads_timezone_at_each_call(monkeypatch):
    base = DateField.BASE
    sentinel = object()
    monkeypatch.setattr(quorval, "timezone", SimpleNamespace(utc=sentinel))
    CALLS.clear()
    Rec()
    assert handed("__init__")[0][1] == [("tz", sentinel)]
    assert DateField.BASE is base

    monkeypatch.setattr(quorval, "timezone", SimpleNamespace())
    CALLS.clear()
    with pytest.raises(AttributeError):
        Rec()
    assert CALLS == []

    monkeypatch.delattr(quorval, "timezone")
    with pytest.raises(NameError) as info:
        Rec()
    assert str(info.value) == "name 'timezone' is not defined"
    assert CALLS == []

    from_builtins = object()
    monkeypatch.setattr(builtins, "timezone", SimpleNamespace(utc=from_builtins), raising=False)
    Rec()
    assert handed("__init__")[0][1] == [("tz", from_builtins)]


@pytest.mark.parametrize(
    "call",
    [
        lambda o: DateField.__init__(o),
        lambda o: DateField.from_db(o, 1),
        lambda o: DateField.from_display(o, "19700101"),
    ],
    ids=["__init__", "from_db", "from_display"],
)
def test_super_rejects_foreign_self(call):
    CALLS.clear()
    with pytest.raises(TypeError) as info:
        call(object())
    assert str(info.value) == SUPER_FOREIGN
    assert CALLS == []


def test_super_with_none_self_is_unbound():
    # super(DateField, None) is bound to no instance and finds no from_display.
    with pytest.raises(AttributeError) as info:
        DateField.from_db(None, 1)
    assert str(info.value) == "'super' object has no attribute 'from_display'"


# ----------------------------------------------------------------------------- from_db


@pytest.mark.parametrize(
    "days, seconds, expected",
    [(0, 0.0, date(1970, 1, 1)), (1, 86400.0, date(1970, 1, 2)), (-1, -86400.0, date(1969, 12, 31))],
)
def test_from_db_scales_days_to_seconds(rec, days, seconds, expected):
    assert rec.from_db(days) == expected
    [(args, kw)] = handed("from_display")
    assert type(args[0]) is float and args == (seconds,) and kw == []


def test_from_db_multiplies_without_type_test(rec):
    class Days:
        def __mul__(self, other):
            return ("product", other)

    assert rec.from_db(Days()) == ("date of", ("product", 86400.0))


@pytest.mark.parametrize("value", [date(1970, 1, 1), "1", None])
def test_from_db_passes_nothing_through(rec, value):
    with pytest.raises(TypeError):
        rec.from_db(value)
    assert CALLS == []


def test_from_db_decoder_is_not_used(rec):
    decoder = object()
    assert rec.from_db(1, decoder) == rec.from_db(1, decoder=decoder) == date(1970, 1, 2)
    assert handed("from_display") == [((86400.0,), [])] * 2


def test_from_db_returns_what_date_returns(rec):
    result = object()
    rec.answer = SimpleNamespace(date=lambda: result)
    assert rec.from_db(3) is result
    rec.answer = object()
    with pytest.raises(AttributeError):
        rec.from_db(3)


def test_from_db_skips_subclass_override_of_from_display():
    class Sub(Rec):
        def from_display(self, value, runtime_display=None, /):
            raise AssertionError("from_db must reach the base class")

    CALLS.clear()
    assert Sub().from_db(2) == date(1970, 1, 3)
    assert handed("from_display") == [((172800.0,), [])]


@pytest.mark.parametrize("days", [-719162, -1000, -1, 0, 1, 20000, 2932896])
def test_db_round_trip(rec, days):
    assert rec.to_db(rec.from_db(days)) == days


# ------------------------------------------------------------------------------- to_db


@pytest.mark.parametrize(
    "value, days",
    [(date(1970, 1, 2), 1), (date(1969, 12, 31), -1), (date(1970, 1, 1), 0), (date(2000, 1, 1), 10957)],
)
def test_to_db_counts_days(rec, value, days):
    assert rec.to_db(value) == days
    assert type(rec.to_db(value)) is int
    assert rec.to_db(value, object()) == days  # runtime_value is ignored


class Difference:
    """A value whose difference with BASE is an object with a chosen `days`."""

    def __init__(self, days):
        self.days_obj = days
        self.seen = []

    def __sub__(self, other):
        self.seen.append(other)
        return SimpleNamespace(days=self.days_obj)


def test_to_db_encoder_true_is_called_once(rec):
    assert rec.to_db(date(1970, 1, 2), encoder=str) == "1"
    assert rec.to_db(date(1970, 1, 2), None, str) == "1"
    got = []
    result = object()

    def encoder(*args, **kwargs):
        got.append((args, kwargs))
        return result

    assert rec.to_db(date(1970, 1, 11), encoder=encoder) is result
    assert got == [((10,), {})]


class FalseCallable:
    def __bool__(self):
        return False

    def __call__(self, value):
        raise AssertionError("a false encoder is not called")


@pytest.mark.parametrize("encoder", [None, False, 0, "", [], FalseCallable()], ids=repr)
def test_to_db_false_encoder_returns_days_object(rec, encoder):
    days = object()
    value = Difference(days)
    assert rec.to_db(value, encoder=encoder) is days
    assert value.seen == [DateField.BASE]


def test_to_db_encoder_errors_propagate(rec):
    boom = ArithmeticError("no truth")

    class BadBool:
        def __bool__(self):
            raise boom

        def __call__(self, value):
            raise AssertionError("not reached")

    with pytest.raises(ArithmeticError) as info:
        rec.to_db(date(1970, 1, 2), encoder=BadBool())
    assert info.value is boom
    with pytest.raises(TypeError):
        rec.to_db(date(1970, 1, 2), encoder=1)


@pytest.mark.parametrize("value", [None, 5, "19700102", 1.5])
def test_to_db_passes_nothing_through(rec, value):
    with pytest.raises(TypeError):
        rec.to_db(value)


def test_to_db_subtracts_the_value_as_given(rec):
    class Stamp(datetime):
        def __sub__(self, other):
            return SimpleNamespace(days=("subtracted", type(self).__name__, other))

    assert rec.to_db(Stamp(1970, 1, 3, 5)) == ("subtracted", "Stamp", date(1970, 1, 1))
    with pytest.raises(TypeError):
        rec.to_db(datetime(1970, 1, 3, 5))  # no date() is taken first


def test_to_db_reads_base_through_instance(rec):
    rec.BASE = date(2000, 1, 1)
    assert rec.to_db(date(2000, 1, 3)) == 2

    class Later(Rec):
        BASE = date(2020, 1, 1)

    assert Later().to_db(date(2020, 1, 2)) == 1
    assert DateField.BASE == date(1970, 1, 1)


def test_to_db_errors_propagate(rec):
    boom = OverflowError("from __sub__")

    class Bad:
        def __sub__(self, other):
            raise boom

    with pytest.raises(OverflowError) as info:
        rec.to_db(Bad())
    assert info.value is boom

    class NoDays:
        def __sub__(self, other):
            return object()

    with pytest.raises(AttributeError):
        rec.to_db(NoDays())


# ------------------------------------------------------------------------ from_display


class SubFloat(float):
    pass


class SubStr(str):
    pass


@pytest.mark.parametrize(
    "value, expected",
    [
        (86400.0, date(1970, 1, 2)),
        (SubFloat(-86400.0), date(1969, 12, 31)),
        ("19700105", date(1970, 1, 5)),
        (SubStr("19691231"), date(1969, 12, 31)),
    ],
    ids=["float", "float-subclass", "str", "str-subclass"],
)
def test_from_display_converts_float_and_str(rec, value, expected):
    assert rec.from_display(value) == expected
    assert rec.from_display(value, object()) == expected  # runtime_display ignored
    for args, kw in handed("from_display"):
        assert len(args) == 1 and args[0] is value and kw == []


def test_from_display_float_is_not_scaled(rec):
    rec.from_display(86400.0)
    rec.from_db(1)
    [(a, _), (b, _)] = handed("from_display")
    assert a == b == (86400.0,)


@pytest.mark.parametrize(
    "value",
    [5, None, True, date(1970, 1, 2), datetime(1970, 1, 2, 3), b"19700101", [86400.0]],
    ids=repr,
)
def test_from_display_passes_other_values_through(rec, value):
    assert rec.from_display(value) is value
    assert CALLS == []


def test_from_display_instance_test_error_propagates(rec):
    boom = KeyError("no class")

    class Shifty:
        @property
        def __class__(self):
            raise boom

    with pytest.raises(KeyError) as info:
        rec.from_display(Shifty())
    assert info.value is boom
    assert CALLS == []


def test_from_display_base_errors_propagate(rec):
    with pytest.raises(ValueError):
        rec.from_display("not a date")
    rec.answer = object()
    with pytest.raises(AttributeError):
        rec.from_display("19700101")


# -------------------------------------------------------------------------- to_display


def test_to_display_formats_dates(rec):
    assert rec.to_display(date(1970, 1, 2)) == "19700102"
    assert rec.to_display(date(1970, 1, 2), object()) == "19700102"
    assert rec.to_display(datetime(1999, 12, 31, 23, 59)) == "19991231"
    rec.dt_format = "%d.%m.%Y %H"
    assert rec.to_display(date(1970, 1, 2)) == "02.01.1970 00"
    assert rec.to_display(datetime(1999, 12, 31, 23, 59)) == "31.12.1999 23"


@pytest.mark.parametrize("value", ["19700102", 5, None, 86400.0], ids=repr)
def test_to_display_passes_other_values_through(rec, value):
    assert rec.to_display(value) is value


def test_to_display_uses_the_values_strftime(rec):
    order = []
    result = object()

    class Day(date):
        @property
        def strftime(self):
            order.append("strftime")
            return lambda *a, **k: (order.append((a, k)), result)[1]

    class Field(Rec):
        @property
        def dt_format(self):
            order.append("dt_format")
            return "%j"

        @dt_format.setter
        def dt_format(self, value):
            pass

    assert Field().to_display(Day(1970, 1, 2)) is result
    assert order == ["strftime", "dt_format", (("%j",), {})]

    boom = UnicodeError("strftime failed")

    class BadDay(date):
        def strftime(self, fmt):
            raise boom

    with pytest.raises(UnicodeError) as info:
        rec.to_display(BadDay(1970, 1, 2))
    assert info.value is boom


class _SlotDay(date):
    # No instance dictionary: the method is found on the type alone.
    __slots__ = ()

    def strftime(self, fmt):
        return ("method", fmt)


class _SlotStaticDay(date):
    __slots__ = ()
    strftime = staticmethod(lambda fmt: ("static", fmt))


class _SlotPropertyDay(date):
    __slots__ = ()

    @property
    def strftime(self):
        return lambda fmt: ("property", type(self).__name__, fmt)


class _SlotGetattributeDay(date):
    __slots__ = ()

    def __getattribute__(self, name):
        if name == "strftime":
            return lambda fmt: ("getattribute", fmt)
        return super().__getattribute__(name)


@pytest.mark.parametrize("cls", [_SlotDay, _SlotStaticDay, _SlotPropertyDay,
                                 _SlotGetattributeDay], ids=lambda c: c.__name__)
def test_to_display_finds_strftime_as_attribute_lookup_does(rec, cls):
    value = cls(1970, 1, 2)
    assert rec.to_display(value) == value.strftime(rec.dt_format)


def test_to_display_survives_strftime_removing_itself(rec):
    class Day(date):
        __slots__ = ()

        def strftime(self, fmt):
            del Day.strftime  # the class held the only other reference
            return ("once", fmt)

    value = Day(1970, 1, 2)
    assert rec.to_display(value) == ("once", rec.dt_format)
    assert rec.to_display(value) == "19700102"


def test_to_display_reads_date_global_at_each_call(rec, monkeypatch):
    class Other:
        def strftime(self, fmt):
            return ("Other", fmt)

    std = date(1970, 1, 2)
    monkeypatch.setattr(quorval, "date", Other)
    assert rec.to_display(Other()) == ("Other", "%Y%m%d")
    assert rec.to_display(std) is std

    monkeypatch.setattr(quorval, "date", 5)
    with pytest.raises(TypeError):
        rec.to_display(std)

    monkeypatch.delattr(quorval, "date")
    assert not hasattr(builtins, "date")
    with pytest.raises(NameError) as info:
        rec.to_display(std)
    assert str(info.value) == "name 'date' is not defined"

    monkeypatch.setattr(builtins, "date", Other, raising=False)
    assert rec.to_display(Other()) == ("Other", "%Y%m%d")
    assert rec.to_display(std) is std
