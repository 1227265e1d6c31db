"""Integer fields: class shape, and exactly what the bound-limiting constructors
hand on to IntField.

A recording class placed between the module's classes and IntField in the MRO
sees what IntField.__init__ would receive:
    class RecInt32(Int32Field, RecInt)  ->  RecInt32, Int32Field, Int64Field, RecInt, IntField
"""
import builtins

import pytest

import quorval
from qez_fields.fields import IntField
from quorval import Int32Field, Int64Field, UInt32Field, UInt64Field

I64_MIN, I64_MAX = -(2**63), 2**63 - 1
U64_MAX = 2**64 - 1
I32_MIN, I32_MAX = -(2**31), 2**31 - 1
U32_MAX = 2**32 - 1

received = []  # one list of (key, value) items per IntField.__init__ call


class RecInt(IntField):
    result = None

    def __init__(self, **kwargs):
        received.append(list(kwargs.items()))
        return RecInt.result


class RecInt64(Int64Field, RecInt):
    pass


class RecUInt64(UInt64Field, RecInt):
    pass


class RecInt32(Int32Field, RecInt):
    pass


class RecUInt32(UInt32Field, RecInt):
    pass


REC = {Int64Field: RecInt64, UInt64Field: RecUInt64, Int32Field: RecInt32, UInt32Field: RecUInt32}
ALL = [Int64Field, UInt64Field, Int32Field, UInt32Field]


@pytest.fixture(autouse=True)
def _reset():
    received.clear()
    RecInt.result = None
    yield
    received.clear()
    RecInt.result = None


def fresh_int(text):
    """A new int object (not a cached small int), so identity checks mean something."""
    return int(text)


# --- class shape ---------------------------------------------------------------


@pytest.mark.parametrize(
    "cls, base, doc",
    [
        (Int64Field, IntField, "Int64 Field\n    "),
        (UInt64Field, IntField, "Unsigned Int64 Field\n    "),
        (Int32Field, Int64Field, "Int32 Field\n    "),
        (UInt32Field, UInt64Field, "Unsigned Int32 Field\n    "),
    ],
    ids=lambda v: getattr(v, "__name__", None),
)
def test_class_shape(cls, base, doc):
    assert cls.__bases__ == (base,)
    assert cls.__doc__ == doc
    assert type(cls) is type(IntField)
    assert cls.__qualname__ == cls.__name__
    assert "__init__" in cls.__dict__
    assert cls.__init__.__qualname__ == cls.__name__ + ".__init__"
    assert getattr(quorval, cls.__name__) is cls


def test_recording_classes_sit_right_before_intfield():
    assert RecInt64.__mro__[:4] == (RecInt64, Int64Field, RecInt, IntField)
    assert RecUInt64.__mro__[:4] == (RecUInt64, UInt64Field, RecInt, IntField)
    assert RecInt32.__mro__[:5] == (RecInt32, Int32Field, Int64Field, RecInt, IntField)
    assert RecUInt32.__mro__[:5] == (RecUInt32, UInt32Field, UInt64Field, RecInt, IntField)


@pytest.mark.parametrize("cls", ALL, ids=lambda c: c.__name__)
def test_constructs_on_the_real_base(cls):
    field = cls(value_min=1, value_max=2)
    assert isinstance(field, cls) and isinstance(field, IntField)


# --- what IntField.__init__ receives -------------------------------------------


@pytest.mark.parametrize(
    "cls, expected",
    [
        (Int64Field, [("value_min", I64_MIN), ("value_max", I64_MAX)]),
        (UInt64Field, [("value_min", 0), ("value_max", U64_MAX)]),
        (Int32Field, [("value_min", I32_MIN), ("value_max", I32_MAX)]),
        # UInt32Field sets value_max itself; UInt64Field then adds value_min.
        (UInt32Field, [("value_max", U32_MAX), ("value_min", 0)]),
    ],
    ids=lambda v: getattr(v, "__name__", None),
)
def test_no_keywords_gives_the_type_range(cls, expected):
    REC[cls]()
    assert received == [expected]
    assert all(type(v) is int for _, v in received[0])


SAME = object()  # marks "the caller's own object arrives"
NAN = float("nan")

LIMIT_CASES = [
    # cls, caller keywords, expected items (SAME: the caller's object)
    (Int64Field, dict(value_min=fresh_int("5"), value_max=fresh_int("10")),
     [("value_min", SAME), ("value_max", SAME)]),
    (Int64Field, dict(value_max=10.5), [("value_max", SAME), ("value_min", I64_MIN)]),
    (Int64Field, dict(value_max=1e30), [("value_max", I64_MAX), ("value_min", I64_MIN)]),
    (Int64Field, dict(value_min=-1e30, value_max=-1e30), [("value_min", I64_MIN), ("value_max", SAME)]),
    (Int64Field, dict(value_min=fresh_int(str(I64_MIN)), value_max=fresh_int(str(I64_MAX))),
     [("value_min", SAME), ("value_max", SAME)]),
    (Int64Field, dict(value_min=-(2**64), value_max=2**64), [("value_min", I64_MIN), ("value_max", I64_MAX)]),
    (UInt64Field, dict(value_min=-5, value_max=2**64), [("value_min", 0), ("value_max", U64_MAX)]),
    (UInt64Field, dict(value_max=1e30), [("value_max", U64_MAX), ("value_min", 0)]),
    (UInt64Field, dict(value_min=0.5), [("value_min", SAME), ("value_max", U64_MAX)]),
    (Int32Field, dict(value_min=I64_MIN, value_max=I64_MAX), [("value_min", I32_MIN), ("value_max", I32_MAX)]),
    (Int32Field, dict(value_min=-2147483648.0), [("value_min", SAME), ("value_max", I32_MAX)]),
    (Int32Field, dict(value_max=2147483647.0), [("value_max", SAME), ("value_min", I32_MIN)]),
    # a lower bound above the upper one is not corrected
    (Int32Field, dict(value_min=fresh_int("4294967295")), [("value_min", SAME), ("value_max", I32_MAX)]),
    (UInt32Field, dict(value_min=-1, value_max=U64_MAX), [("value_min", 0), ("value_max", U32_MAX)]),
    (UInt32Field, dict(value_min=3.5, value_max=7.25), [("value_min", SAME), ("value_max", SAME)]),
    (UInt32Field, dict(value_max=1e30), [("value_max", U32_MAX), ("value_min", 0)]),
] + [
    (cls, {key: NAN}, None) for cls in ALL for key in ("value_min", "value_max")
]


@pytest.mark.parametrize("cls, kwargs, expected", LIMIT_CASES)
def test_bounds_are_limited(cls, kwargs, expected):
    REC[cls](**kwargs)
    (got,) = received
    if expected is None:  # NaN: compares neither way, so it passes as itself
        (key,) = kwargs
        assert dict(got)[key] is NAN
        assert {k for k, _ in got} == {"value_min", "value_max"}
        return
    assert [k for k, _ in got] == [k for k, _ in expected]
    for (key, value), (_, want) in zip(got, expected):
        if want is SAME:
            assert value is kwargs[key], key
        else:
            assert type(value) is int and value == want, key


@pytest.mark.parametrize(
    "cls, key",
    [(c, "value_max") for c in ALL] + [(c, "value_min") for c in ALL],
    ids=lambda v: getattr(v, "__name__", v),
)
@pytest.mark.parametrize("bad", [None, "5", []], ids=["None", "str", "list"])
def test_unorderable_bound_raises_before_intfield(cls, key, bad):
    # the comparison inside builtins.max / builtins.min raises; reproduce its text
    with pytest.raises(TypeError) as want:
        (max if key == "value_min" else min)(bad, 0)
    with pytest.raises(TypeError) as got:
        REC[cls](**{key: bad})
    assert str(got.value) == str(want.value)
    assert received == []


@pytest.mark.parametrize("cls", ALL, ids=lambda c: c.__name__)
def test_other_keywords_pass_as_same_objects_in_order(cls):
    a, b, c, vmax = object(), object(), object(), 7.5
    caller = {"a": a, "value_max": vmax, "b": b, "kwargs": c}
    snapshot = list(caller.items())
    REC[cls](**caller)
    (got,) = received
    assert [k for k, _ in got] == ["a", "value_max", "b", "kwargs", "value_min"]
    got = dict(got)
    assert got["a"] is a and got["b"] is b and got["kwargs"] is c and got["value_max"] is vmax
    # the caller's mapping is untouched although the constructor stores both bounds
    assert list(caller.items()) == snapshot
    assert all(caller[k] is v for k, v in snapshot)


# --- builtins.max / builtins.min and the constructor chain ------------------------


def _recorded_calls(make):
    """Run make() with builtins.max/min replaced by delegating recorders."""
    log = []
    real_max, real_min = builtins.max, builtins.min

    def rec_max(*args, **kw):
        log.append(("max", args, kw))
        return real_max(*args, **kw)

    def rec_min(*args, **kw):
        log.append(("min", args, kw))
        return real_min(*args, **kw)

    builtins.max, builtins.min = rec_max, rec_min
    try:
        make()
    finally:
        builtins.max, builtins.min = real_max, real_min
    return log


def test_chain_order_int32_then_int64():
    low, high = -(2**40), 7.5
    log = _recorded_calls(lambda: RecInt32(value_min=low, value_max=high))
    assert log == [
        ("max", (low, I32_MIN), {}),  # Int32Field.__init__
        ("min", (high, I32_MAX), {}),
        ("max", (I32_MIN, I64_MIN), {}),  # then Int64Field.__init__
        ("min", (high, I64_MAX), {}),
    ]
    assert log[0][1][0] is low and log[1][1][0] is high and log[3][1][0] is high
    assert received == [[("value_min", I32_MIN), ("value_max", high)]]


def test_chain_order_uint32_then_uint64():
    log = _recorded_calls(lambda: RecUInt32())
    assert log == [
        ("min", (U32_MAX, U32_MAX), {}),  # UInt32Field.__init__: upper bound only
        ("max", (0, 0), {}),  # then UInt64Field.__init__
        ("min", (U32_MAX, U64_MAX), {}),
    ]


@pytest.mark.parametrize(
    "cls, calls",
    [
        (Int64Field, [("max", (I64_MIN, I64_MIN), {}), ("min", (I64_MAX, I64_MAX), {})]),
        (UInt64Field, [("max", (0, 0), {}), ("min", (U64_MAX, U64_MAX), {})]),
    ],
    ids=lambda v: getattr(v, "__name__", None),
)
def test_64bit_calls_max_then_min(cls, calls):
    assert _recorded_calls(lambda: REC[cls]()) == calls


def test_results_of_max_and_min_are_what_is_handed_on():
    lo, hi = object(), object()
    real_max, real_min = builtins.max, builtins.min
    builtins.max, builtins.min = (lambda *a: lo), (lambda *a: hi)
    try:
        RecInt64(value_min=1, value_max=2)
    finally:
        builtins.max, builtins.min = real_max, real_min
    assert received == [[("value_min", lo), ("value_max", hi)]]


def test_module_global_max_is_not_used(monkeypatch):
    def boom(*args):
        raise AssertionError("module global used")

    monkeypatch.setattr(quorval, "max", boom, raising=False)
    monkeypatch.setattr(quorval, "min", boom, raising=False)
    RecInt32(value_min=-(2**40))
    RecUInt32()
    assert received == [
        [("value_min", I32_MIN), ("value_max", I32_MAX)],
        [("value_max", U32_MAX), ("value_min", 0)],
    ]


# --- argument binding, super() and the result -----------------------------------


@pytest.mark.parametrize("cls", ALL, ids=lambda c: c.__name__)
def test_positional_argument_rejected(cls):
    for target in (cls, REC[cls]):
        with pytest.raises(TypeError) as e:
            target(1)
        assert str(e.value) == "__init__() takes 1 positional argument but 2 were given"
    assert received == []


@pytest.mark.parametrize(
    "cls, bad_key",
    [(Int64Field, "value_min"), (UInt64Field, "value_min"), (Int32Field, "value_min"), (UInt32Field, "value_max")],
    ids=lambda v: getattr(v, "__name__", v),
)
def test_foreign_self_bounds_limited_before_super(cls, bad_key):
    with pytest.raises(TypeError) as e:
        cls.__init__(object(), **{bad_key: None})
    op = "'>'" if bad_key == "value_min" else "'<'"
    assert str(e.value) == op + " not supported between instances of 'int' and 'NoneType'"
    with pytest.raises(TypeError) as e:
        cls.__init__(object())
    assert str(e.value) == "super(type, obj): obj must be an instance or subtype of type"


@pytest.mark.parametrize("cls", ALL, ids=lambda c: c.__name__)
def test_returns_none_whatever_intfield_returns(cls):
    RecInt.result = 42
    field = REC[cls]()
    assert cls.__init__(field, value_min=1) is None
    assert len(received) == 2
