"""Argument binding of the fourteen methods: the TypeError texts and which one
wins, the same outcome on every call path, what a successful binding hands to
the body, and which objects binding accepts as `self`."""
import functools
from datetime import date, datetime, timedelta, timezone
from types import SimpleNamespace

import pytest

import quorval
from qez_fields.fields import GeneralTimeField, IntField

SELF = object()  # stands for a blank instance of the method's class
POSONLY = "{}() got some positional-only arguments passed as keyword arguments: '{}'"
UNEXPECTED = "{}() got an unexpected keyword argument '{}'"
MULTIPLE = "{}() got multiple values for argument '{}'"
SUPER_FOREIGN = "super(type, obj): obj must be an instance or subtype of type"
D = date(1970, 1, 2)

# (id, class, method, through, positional args, keyword args, message)
# through "inst": the method is read from a blank instance (bound method);
# through "cls": it is read from the class and SELF in the arguments becomes
# a blank instance.
ERRORS = [
    # a positional-only parameter passed by keyword; the first failing keyword decides
    ("po-runtime_value", "DateField", "to_db", "inst", (D,), {"runtime_value": 1},
     POSONLY.format("to_db", "runtime_value")),
    ("po-beats-multiple", "DateField", "from_display", "inst", ("x",), {"value": 1},
     POSONLY.format("from_display", "value")),
    ("po-first-of-two", "DateField", "to_display", "inst", (), {"value": 1, "runtime_value": 2},
     POSONLY.format("to_display", "value")),
    ("po-first-of-two-rev", "DateField", "to_display", "inst", (),
     {"runtime_value": 2, "value": 1}, POSONLY.format("to_display", "runtime_value")),
    ("po-before-unexpected", "DateField", "to_db", "inst", (D,), {"runtime_value": 2, "x": 1},
     POSONLY.format("to_db", "runtime_value")),
    ("po-self-by-class", "DateField", "to_db", "cls", (), {"self": 1},
     POSONLY.format("to_db", "self")),
    ("po-after-good-keyword", "DateField", "from_db", "inst", (), {"decoder": None, "value": 3},
     POSONLY.format("from_db", "value")),
    ("po-time", "TimeField", "from_display", "inst", (), {"runtime_display": 1, "value": 2},
     POSONLY.format("from_display", "runtime_display")),
    ("po-timestamp", "TimestampField", "to_display", "inst", (1.0,), {"runtime_value": 1},
     POSONLY.format("to_display", "runtime_value")),
    # unexpected keyword; keyword errors come before all others
    ("unexpected-before-po", "DateField", "to_db", "inst", (D,), {"x": 1, "runtime_value": 2},
     UNEXPECTED.format("to_db", "x")),
    ("unexpected-beats-missing", "DateField", "to_display", "inst", (), {"x": 1},
     UNEXPECTED.format("to_display", "x")),
    ("unexpected-beats-surplus", "DateField", "to_display", "inst", (1, 2, 3), {"x": 1},
     UNEXPECTED.format("to_display", "x")),
    ("unexpected-beats-multiple", "DateField", "from_db", "inst", (1, None),
     {"decoder": None, "x": 1}, UNEXPECTED.format("from_db", "x")),
    ("unexpected-time-to_db", "TimeField", "to_db", "inst", (1.0,), {"encoding": str},
     UNEXPECTED.format("to_db", "encoding")),
    # multiple values: the qualified name, the first colliding parameter in parameter order
    ("multiple-decoder", "DateField", "from_db", "inst", (1, None), {"decoder": 2},
     MULTIPLE.format("DateField.from_db", "decoder")),
    ("multiple-beats-surplus", "DateField", "from_db", "inst", (1, 2, 3), {"decoder": 4},
     MULTIPLE.format("DateField.from_db", "decoder")),
    ("multiple-dt_format", "DateField", "__init__", "inst", ("%Y",), {"dt_format": "x"},
     MULTIPLE.format("DateField.__init__", "dt_format")),
    ("multiple-parameter-order", "DateField", "__init__", "cls", (SELF, "a", "b"),
     {"tz": 1, "dt_format": 2}, MULTIPLE.format("DateField.__init__", "dt_format")),
    ("multiple-self-int64", "Int64Field", "__init__", "inst", (), {"self": 1},
     MULTIPLE.format("Int64Field.__init__", "self")),
    ("multiple-self-int32", "Int32Field", "__init__", "inst", (), {"value_min": 0, "self": 1},
     MULTIPLE.format("Int32Field.__init__", "self")),
    ("multiple-self-uint32", "UInt32Field", "__init__", "cls", (SELF,), {"self": 1},
     MULTIPLE.format("UInt32Field.__init__", "self")),
    ("multiple-time-encoder", "TimeField", "to_db", "inst", (1.0, None, None), {"encoder": 1},
     MULTIPLE.format("TimeField.to_db", "encoder")),
    ("multiple-time-tz", "TimeField", "__init__", "inst", ("%H", None), {"tz": 1},
     MULTIPLE.format("TimeField.__init__", "tz")),
    # missing required positional arguments (no method has three without defaults)
    ("missing-1", "DateField", "to_display", "inst", (), {},
     "to_display() missing 1 required positional argument: 'value'"),
    ("missing-2", "DateField", "to_db", "cls", (), {},
     "to_db() missing 2 required positional arguments: 'self' and 'value'"),
    ("missing-2-with-keyword", "DateField", "from_db", "cls", (), {"decoder": 1},
     "from_db() missing 2 required positional arguments: 'self' and 'value'"),
    ("missing-value-by-class", "DateField", "from_display", "cls", (SELF,), {},
     "from_display() missing 1 required positional argument: 'value'"),
    ("missing-self-date-init", "DateField", "__init__", "cls", (), {"dt_format": "x", "tz": 1},
     "__init__() missing 1 required positional argument: 'self'"),
    ("missing-self-int-init", "Int64Field", "__init__", "cls", (), {"value_min": 1},
     "__init__() missing 1 required positional argument: 'self'"),
    ("missing-2-timestamp", "TimestampField", "from_display", "cls", (), {},
     "from_display() missing 2 required positional arguments: 'self' and 'value'"),
    ("missing-time-to_db", "TimeField", "to_db", "inst", (), {"encoder": None},
     "to_db() missing 1 required positional argument: 'value'"),
    # surplus positional arguments
    ("surplus-with-defaults", "DateField", "to_display", "inst", (1, 2, 3), {},
     "to_display() takes from 2 to 3 positional arguments but 4 were given"),
    ("surplus-no-defaults", "Int64Field", "__init__", "inst", (1,), {},
     "__init__() takes 1 positional argument but 2 were given"),
    ("surplus-no-defaults-kw", "UInt64Field", "__init__", "inst", (1, 2), {"value_min": 1},
     "__init__() takes 1 positional argument but 3 were given"),
    ("surplus-to_db", "DateField", "to_db", "cls", (1, 2, 3, 4, 5), {},
     "to_db() takes from 2 to 4 positional arguments but 5 were given"),
    ("surplus-from_db", "DateField", "from_db", "inst", (1, 2, 3), {},
     "from_db() takes from 2 to 3 positional arguments but 4 were given"),
    ("surplus-date-init-kw", "DateField", "__init__", "inst", ("a", "b", "c"), {"name": 1},
     "__init__() takes from 1 to 3 positional arguments but 4 were given"),
    ("surplus-time-init", "TimeField", "__init__", "cls", (SELF, 1, 2, 3, 4), {},
     "__init__() takes from 1 to 3 positional arguments but 5 were given"),
]


def blank(cls):
    return cls.__new__(cls)


def target(clsname, name, through, args):
    cls = getattr(quorval, clsname)
    if through == "inst":
        return getattr(blank(cls), name), args
    inst = blank(cls)
    return getattr(cls, name), tuple(inst if a is SELF else a for a in args)


def call_literal(f, args, kwargs):
    """A call written out in source: positional values and keyword names."""
    names = {f"a{i}": a for i, a in enumerate(args)}
    names.update({f"k{i}": v for i, v in enumerate(kwargs.values())})
    text = ", ".join([f"a{i}" for i in range(len(args))]
                     + [f"{k}=k{i}" for i, k in enumerate(kwargs)])
    return eval(f"f({text})", {"f": f}, names)


PATHS = {
    "literal": call_literal,
    "star": lambda f, a, k: f(*a, **k),
    "dunder-call": lambda f, a, k: f.__call__(*a, **k),
    "partial": lambda f, a, k: functools.partial(f, *a[:1])(*a[1:], **k),
    "partial-kw": lambda f, a, k: functools.partial(f, **k)(*a),
}


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize(
    "clsname, name, through, args, kwargs, message",
    [e[1:] for e in ERRORS], ids=[e[0] for e in ERRORS],
)
def test_binding_errors(path, clsname, name, through, args, kwargs, message):
    f, args = target(clsname, name, through, args)
    with pytest.raises(TypeError) as info:
        PATHS[path](f, args, kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "clsname, name, args, keys",
    [("DateField", "to_db", (D,), {1: 2}), ("DateField", "to_db", (D,), {"encoder": None, 1: 2}),
     ("DateField", "to_display", (), {1: 2}), ("TimeField", "from_display", ("x",), {1: 2}),
     ("DateField", "from_db", (1,), {"decoder": None, 1: 2}),
     ("DateField", "__init__", (), {1: 2}), ("DateField", "__init__", (), {"tz": None, 1: 2}),
     ("Int64Field", "__init__", (), {"value_min": 0, 1: 2})],
)
def test_keywords_must_be_strings(clsname, name, args, keys):
    inst = blank(getattr(quorval, clsname))
    for call in (lambda: getattr(inst, name)(*args, **keys),
                 lambda: getattr(type(inst), name)(inst, *args, **keys),
                 lambda: functools.partial(getattr(inst, name), *args)(**keys)):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == "keywords must be strings"


# ---------------------------------------------------- what a successful binding hands on

CALLS = []


class DateRecorder(GeneralTimeField):
    def __init__(self, *args, **kwargs):
        CALLS.append((self, args, list(kwargs.items())))
        self.dt_format = args[0] if args else None

    def from_display(self, *args, **kwargs):
        CALLS.append((self, args, list(kwargs.items())))
        return datetime.fromtimestamp(args[0], timezone.utc)


class DateRec(quorval.DateField, DateRecorder):
    pass


class IntRecorder(IntField):
    def __init__(self, *args, **kwargs):
        CALLS.append((self, args, list(kwargs.items())))


def int_rec(name):
    return type(getattr(quorval, name))(name + "Rec", (getattr(quorval, name), IntRecorder), {})


@pytest.fixture(autouse=True)
def _clear():
    CALLS.clear()
    yield
    CALLS.clear()


ZONE = timezone(timedelta(hours=-3))
UTC = [("tz", timezone.utc)]


@pytest.mark.parametrize(
    "call, fmt, rest",
    [
        (lambda r: r.__init__(), "%Y%m%d", []),
        (lambda r: r.__init__("%d", ZONE, name=1), "%d", [("name", 1)]),
        (lambda r: quorval.DateField.__init__(r, b=1, tz=ZONE, a=2, dt_format="%j"),
         "%j", [("b", 1), ("a", 2)]),
        (lambda r: quorval.DateField.__init__(self=r, dt_format="%m", kwargs=3),
         "%m", [("kwargs", 3)]),
        (lambda r: functools.partial(quorval.DateField.__init__, r, "%y")(tz=ZONE, z=0),
         "%y", [("z", 0)]),
        (lambda r: quorval.DateField.__init__(*(r, "%H"), **{"tz": ZONE, "self2": 1}),
         "%H", [("self2", 1)]),
        (lambda r: r.__init__(**{"".join(["dt_", "format"]): "%M"}), "%M", []),
    ],
    ids=["bare", "positional-tz", "by-class-mixed", "self-and-kwargs-by-keyword", "partial",
         "tuple-dict", "non-interned-name"],
)
def test_date_init_binding(call, fmt, rest):
    r = blank(DateRec)
    assert call(r) is None
    [(who, args, kwargs)] = CALLS
    assert who is r and args == (fmt,) and kwargs == UTC + rest


def test_init_kwargs_is_a_new_dict():
    m = {"tz": ZONE, "name": "n", "dt_format": "%d"}
    before = list(m.items())
    DateRec(**m)
    assert list(m.items()) == before

    rec = int_rec("Int64Field")
    m = {"value_min": -(2 ** 70), "other": 1}
    before = list(m.items())
    rec(**m)
    assert list(m.items()) == before
    assert CALLS[-1][2] == [("value_min", -(2 ** 63)), ("other", 1), ("value_max", 2 ** 63 - 1)]


@pytest.mark.parametrize("name", ["Int64Field", "UInt64Field", "Int32Field", "UInt32Field"])
def test_int_init_binding(name):
    rec = int_rec(name)
    cls = getattr(quorval, name)
    r = blank(rec)
    # `self` by keyword binds self; `kwargs` is just another key.
    assert cls.__init__(self=r, b=1, value_max=3, kwargs=2) is None
    [(who, args, kwargs)] = CALLS
    assert who is r and args == ()
    keys = [k for k, _ in kwargs]
    assert keys[:3] == ["b", "value_max", "kwargs"] and dict(kwargs)["kwargs"] == 2
    assert sorted(keys[3:]) == ["value_min"]


def test_conversion_binding_paths():
    r = blank(DateRec)
    enc = "".join(["enc", "oder"])  # equal to the parameter name, not the same object

    class Name(str):
        pass

    results = [
        r.to_db(D, encoder=str),
        r.to_db(D, None, str),
        quorval.DateField.to_db(r, D, None, encoder=str),
        functools.partial(r.to_db, D)(encoder=str),
        functools.partial(quorval.DateField.to_db, encoder=str)(r, D),
        r.to_db(*(D,), **{enc: str}),
        r.to_db(D, **{Name("encoder"): str}),
        r.to_db.__call__(D, object(), encoder=str),
    ]
    assert results == ["1"] * len(results)
    bound = r.from_db
    assert bound(1) == bound(1, None) == bound(1, decoder=None) == date(1970, 1, 2)
    assert [args for _, args, _ in CALLS] == [(86400.0,)] * 3


def test_failed_binding_never_runs_the_body():
    r = blank(DateRec)
    for call in (lambda: r.__init__("a", "b", "c"), lambda: r.from_db(1, decoder=2, x=3),
                 lambda: r.from_db(1, 2, decoder=3), lambda: r.from_display(1.0, value=2)):
        with pytest.raises(TypeError):
            call()
    assert CALLS == []


# ------------------------------------------------------------- replaced __defaults__


class Name(str):
    """A keyword name that is not an exact str: binding takes its general path."""


def to_display(self, value, runtime_value=None, /):
    return value


def to_db(self, value, runtime_value=None, /, encoder=None):
    return encoder(value) if encoder else value


PLAIN = {"to_display": to_display, "to_db": to_db}

# (id, class, method, new __defaults__, through an instance?, args, kwargs): the
# values bound are those that a def of the same signature and defaults gets,
# which the plain function shows (neither method converts these values).
REPLACED_DEFAULTS = [
    ("longer", "DateField", "to_display", ("a", "b", "c", "d"), True, (), {}),
    ("longer-self", "DateField", "to_display", ("a", "b", "c", "d"), False, (), {}),
    ("one-longer", "DateField", "to_display", ("s", "v", None), False, (), {}),
    ("shorter", "DateField", "to_display", ("v", None), True, (), {}),
    ("longer-keyword", "TimeField", "to_db", ("z", 1, 2, 3, repr), True, (), {"encoder": ascii}),
    ("longer-general", "TimeField", "to_db", ("z", 1, 2, 3, repr), True, (),
     {Name("encoder"): ascii}),
    ("longer-all", "TimeField", "to_db", ("z", 1, 2, 3, repr), False, (), {}),
    ("longer-given", "TimeField", "to_db", ("z", 1, 2, 3, repr), True, ("x",), {}),
    ("empty", "DateField", "to_display", (), True, (1,), {}),
    ("none", "DateField", "to_display", None, True, (), {}),
    ("none-keyword", "TimeField", "to_db", None, True, (1,), {"encoder": repr}),
]


def outcome(f, args, kwargs):
    try:
        return "ok", f(*args, **kwargs)
    except TypeError as e:
        return "TypeError", str(e)


@pytest.fixture
def replace_defaults():
    """Sets a method's __defaults__ for the test and puts the old ones back."""
    saved = []

    def replace(func, defaults):
        saved.append((func, func.__defaults__))
        func.__defaults__ = defaults

    yield replace
    for func, defaults in reversed(saved):
        func.__defaults__ = defaults


@pytest.mark.parametrize("clsname, name, defaults, bound, args, kwargs",
                         [c[1:] for c in REPLACED_DEFAULTS], ids=[c[0] for c in REPLACED_DEFAULTS])
def test_replaced_defaults_bind_as_for_a_def(replace_defaults, clsname, name, defaults, bound,
                                             args, kwargs):
    # The last D values go to the last parameters; with more values than
    # parameters, the last ones serve.
    cls = getattr(quorval, clsname)
    func, plain = getattr(cls, name), PLAIN[name]
    replace_defaults(func, defaults)
    replace_defaults(plain, defaults)
    inst = blank(cls)
    if bound:
        func, plain = func.__get__(inst), plain.__get__(inst)
    expected = outcome(plain, args, kwargs)
    assert outcome(func, args, kwargs) == expected


@pytest.mark.parametrize("clsname, defaults, args, message", [
    ("DateField", ("a", "b", "c", "d"), (1, 2, 3),
     "to_display() takes from 0 to 3 positional arguments but 4 were given"),
    ("Int64Field", (1,), (1,), "__init__() takes from 0 to 1 positional argument but 2 were given"),
])
def test_replaced_defaults_surplus_text(replace_defaults, clsname, defaults, args, message):
    # The counts are those of the parameters that have a default.
    cls = getattr(quorval, clsname)
    func = cls.to_display if clsname == "DateField" else cls.__init__
    replace_defaults(func, defaults)
    with pytest.raises(TypeError) as info:
        func.__get__(blank(cls))(*args)
    assert str(info.value) == message


# ----------------------------------------------------------------- any object as `self`


def test_methods_without_cell_accept_any_self():
    DF = quorval.DateField
    stranger = object()
    s = "19700102"
    assert DF.to_display(stranger, s) is s
    assert DF.to_display(SimpleNamespace(dt_format="%d.%m.%Y"), D) == "02.01.1970"
    assert DF.to_db(SimpleNamespace(BASE=date(2000, 1, 1)), date(2000, 1, 11)) == 10
    with pytest.raises(AttributeError):
        DF.to_db(stranger, D)  # no BASE on it


def test_methods_with_cell_check_self_in_super():
    DF = quorval.DateField
    assert DF.from_display(object(), 5) == 5  # no super() for a pass-through value
    calls = [
        lambda o: DF.__init__(o),
        lambda o: DF.from_db(o, 1),
        lambda o: DF.from_display(o, "19700101"),
        lambda o: quorval.TimeField.__init__(o),
        lambda o: quorval.TimeField.from_display(o, "00:00:00"),
        lambda o: quorval.Int64Field.__init__(o),
        lambda o: quorval.UInt32Field.__init__(o, value_max=1),
        lambda o: DF.from_db(blank(quorval.TimeField), 1),  # a field, but not a DateField
    ]
    for call in calls:
        with pytest.raises(TypeError) as info:
            call(object())
        assert str(info.value) == SUPER_FOREIGN
    assert CALLS == []


def test_time_to_db_binding_accepts_any_self():
    # A value that is not a time goes to the encoder step; nothing is read from self.
    value = "x"
    assert quorval.TimeField.to_db(object(), value, None, repr) == "'x'"
    assert quorval.TimeField.to_db(object(), value) is value
