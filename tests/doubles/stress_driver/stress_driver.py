"""Seeded random differential calls: quorval against the plain-Python peer.

Run in a child interpreter by tests/test_stress.py (a crash must not take pytest
down with it). Both `quorval` and `quorval_peer` are imported on the same base
classes (whatever `qez_fields.fields` the path gives), and every call is made
once on each side with the very same argument objects:

- each of the module's methods (and the inherited conversions), through an
  instance, through the class with any first argument, and the constructors
  through the class call; 0 to 6 positional arguments; keywords drawn from the
  parameter names, strangers, `kwargs`, `self`, `str` subclasses and non-string
  keys; values of many types, among them subclasses of `str`, `float`, `int`,
  `date`, `datetime` and `time`, and objects whose `__bool__`, comparisons,
  `__sub__`, `__mul__`, `__class__` or `strftime` raise;
- on subclasses that put a misbehaving class between the module's class and
  `GeneralTimeField` (its methods raise, or return objects without `date()`,
  `time()` or `timestamp()`), and, with the double `stress_bases`, on base
  classes that misbehave themselves;
- now and then with a module global (`datetime`, `date`, `time`, `timezone`)
  or `builtins.max`/`builtins.min` replaced or removed on both sides.

Outcomes are compared: the result (identity when the peer hands back one of
its arguments, else type and value), or the exception's type and text; for
`__init__` also what the instance holds afterwards. Where argument binding must
differ from what CPython 3.9 does for a plain `def`,
the module's TypeError is checked against `required_binding_error` and the
peer's against `plain_binding_error` instead of against each other; where the
keyword names are str subclasses, the module is checked against itself with
plain str keys.

Environment: QUORVAL_STRESS_SEED, QUORVAL_STRESS_COUNT, QUORVAL_STRESS_ONLY
(run just that call index), QUORVAL_STRESS_DESCRIBE (with ONLY: print the call
without running it), QUORVAL_STRESS_TRACE (a file that holds the index of the
call being made, so that a crash can be traced to its call).
Prints one JSON summary on stdout.
"""
import builtins
import copy
import gc
import json
import os
import random
import sys
from datetime import date, datetime, time, timedelta, timezone, tzinfo
from decimal import Decimal
from fractions import Fraction
from types import FunctionType, SimpleNamespace

import quorval
import quorval_peer
from qez_fields import fields as base_fields

DEFAULT_SEED = 20240229
DEFAULT_COUNT = 4000

CLASS_NAMES = ("Int64Field", "UInt64Field", "Int32Field", "UInt32Field",
               "DateField", "TimeField", "TimestampField", "DateTimeField")

# Binding of the module's methods. (positional parameters, how many of them are
# positional-only, how many have defaults, has **kwargs)
_INT_INIT = (("self",), 0, 0, True)
_CONV = {
    "from_display": (("self", "value", "runtime_display"), 3, 1, False),
    "to_display": (("self", "value", "runtime_value"), 3, 1, False),
    "to_db": (("self", "value", "runtime_value", "encoder"), 3, 2, False),
}
SIGNATURES = {
    "Int64Field.__init__": _INT_INIT,
    "UInt64Field.__init__": _INT_INIT,
    "Int32Field.__init__": _INT_INIT,
    "UInt32Field.__init__": _INT_INIT,
    "DateField.__init__": (("self", "dt_format", "tz"), 0, 2, True),
    "DateField.from_db": (("self", "value", "decoder"), 2, 1, False),
    "DateField.to_db": _CONV["to_db"],
    "DateField.from_display": _CONV["from_display"],
    "DateField.to_display": _CONV["to_display"],
    "TimeField.__init__": (("self", "dt_format", "tz"), 0, 2, True),
    "TimeField.from_display": _CONV["from_display"],
    "TimeField.to_db": _CONV["to_db"],
    "TimestampField.from_display": _CONV["from_display"],
    "TimestampField.to_display": _CONV["to_display"],
}

POSONLY = "{}() got some positional-only arguments passed as keyword arguments: '{}'"
UNEXPECTED = "{}() got an unexpected keyword argument '{}'"
MULTIPLE = "{}() got multiple values for argument '{}'"
KEYWORDS_STR = "keywords must be strings"

# Where binding must differ from CPython 3.9's for a plain def, the module is checked
# against required_binding_error and the peer against plain_binding_error; each such
# call is counted under a tag (tests/test_stress.py describes them):
# "first-failing-keyword", "keywords-before-positionals", "multiple-values-text"
# (difference_tag) and "keyword-name-equality" (str-subclass keyword names, in check).

# The outcome "the keyword's own __eq__ raised" (EqRaisingStr below).
KEYWORD_EQ = "<StressError: keyword __eq__>"


def _names(names):
    quoted = [repr(n) for n in names]
    if len(quoted) == 1:
        return quoted[0]
    if len(quoted) == 2:
        return f"{quoted[0]} and {quoted[1]}"
    return ", ".join(quoted[:-1]) + ", and " + quoted[-1]


def _count_errors(name, params, ndefaults, npos, bound):
    m = len(params)
    missing = [p for i, p in enumerate(params[:m - ndefaults]) if i >= npos and p not in bound]
    if missing:
        s = "" if len(missing) == 1 else "s"
        return f"{name}() missing {len(missing)} required positional argument{s}: {_names(missing)}"
    if npos > m:
        s = "" if m == 1 else "s"
        if ndefaults:
            return (f"{name}() takes from {m - ndefaults} to {m} positional argument{s} "
                    f"but {npos} were given")
        return f"{name}() takes {m} positional argument{s} but {npos} were given"
    return None


def required_binding_error(qualname, npos, keys):
    """The module's binding TypeError text for this call, or None."""
    params, k, d, varkw = SIGNATURES[qualname]
    name = qualname.rsplit(".", 1)[1]
    if any(not isinstance(key, str) for key in keys):
        # A call from Python code (f(**mapping), partial, type call) has the host
        # reject a non-string key before any callee binds, whatever its place.
        return KEYWORDS_STR
    values = [str.__str__(key) for key in keys]
    bound = set()
    if varkw:
        # keywords go into a new dict, which is then asked for each parameter's name:
        # the dict compares a str subclass key of that name with its own __eq__
        if any(isinstance(key, EqRaisingStr) and v in params for key, v in zip(keys, values)):
            return KEYWORD_EQ
        bound = {p for p in params if p in values}
    else:
        for key in values:
            if key in params[k:]:
                bound.add(key)
            elif key in params[:k]:
                return POSONLY.format(name, key)
            else:
                return UNEXPECTED.format(name, key)
    for p in params[:min(npos, len(params))]:
        if p in bound:
            return MULTIPLE.format(qualname, p)
    return _count_errors(name, params, d, npos, bound)


def plain_binding_error(qualname, npos, keys):
    """What CPython 3.9 says for a def with the same signature, or None."""
    params, k, d, varkw = SIGNATURES[qualname]
    name = qualname.rsplit(".", 1)[1]
    if any(not isinstance(key, str) for key in keys):
        return KEYWORDS_STR  # checked by the call itself, before the callee binds
    bound = set(params[:min(npos, len(params))])
    values = [str.__str__(key) for key in keys]
    for raw, key in zip(keys, values):
        if isinstance(raw, EqRaisingStr) and params[k:]:
            return KEYWORD_EQ  # compared with ==, the subclass's __eq__ first
        if key in params[k:]:
            if key in bound:
                return MULTIPLE.format(name, key)
            bound.add(key)
        elif not varkw:
            if k and any(isinstance(r, EqRaisingStr) for r in keys):
                return KEYWORD_EQ  # its positional-only check compares every keyword name
            posonly = [p for p in params[:k] if p in values]
            if posonly:
                return POSONLY.format(name, ", ".join(posonly))
            return UNEXPECTED.format(name, key)
    return _count_errors(name, params, d, npos, bound)


def difference_tag(required, plain):
    """The tag of the difference that explains a pair of differing texts."""
    if "multiple values" in required and "multiple values" in plain:
        return "multiple-values-text"
    if "multiple values" in plain:
        return "keywords-before-positionals"
    return "first-failing-keyword"


# ---------------------------------------------------------------- value objects

class StressError(Exception):
    """Raised on purpose by the misbehaving objects below."""


def _raiser(what):
    def method(*args, **kwargs):
        raise StressError(what)
    method.__name__ = what
    return method


class StrSub(str):
    def __repr__(self):
        return f"StrSub({str.__repr__(self)})"


class EqRaisingStr(str):
    """A keyword name whose == raises."""

    def __eq__(self, other):
        raise StressError("keyword __eq__")

    __ne__ = __eq__
    __hash__ = str.__hash__

    def __repr__(self):
        return f"EqRaisingStr({str.__repr__(self)})"


class FloatSub(float):
    def __repr__(self):
        return f"FloatSub({float.__repr__(self)})"


class IntSub(int):
    def __repr__(self):
        return f"IntSub({int.__repr__(self)})"


class DateSub(date):
    def __repr__(self):
        return "DateSub" + date.__repr__(self)[len("datetime.date"):]


class DatetimeSub(datetime):
    def __repr__(self):
        return "DatetimeSub" + datetime.__repr__(self)[len("datetime.datetime"):]


class TimeSub(time):
    def __repr__(self):
        return "TimeSub" + time.__repr__(self)[len("datetime.time"):]


class DateStrftimeRaises(date):
    strftime = _raiser("strftime")

    def __repr__(self):
        return "DateStrftimeRaises" + date.__repr__(self)[len("datetime.date"):]


class DateStrftimeInt(date):
    def strftime(self, fmt):
        return 42

    def __repr__(self):
        return "DateStrftimeInt" + date.__repr__(self)[len("datetime.date"):]


class DateSubRaises(date):
    __sub__ = _raiser("date __sub__")

    def __repr__(self):
        return "DateSubRaises" + date.__repr__(self)[len("datetime.date"):]


class DatetimeStrftimeRaises(datetime):
    strftime = _raiser("datetime strftime")

    def __repr__(self):
        return "DatetimeStrftimeRaises" + datetime.__repr__(self)[len("datetime.datetime"):]


class FloatMulRaises(float):
    __mul__ = _raiser("float __mul__")

    def __repr__(self):
        return f"FloatMulRaises({float.__repr__(self)})"


class Plain:
    """Base of the misbehaving plain objects: a stable repr."""

    def __repr__(self):
        return type(self).__name__ + "()"


class BoolRaises(Plain):
    __bool__ = _raiser("__bool__")


class CmpRaises(Plain):
    __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = _raiser("compare")
    __hash__ = object.__hash__


class SubRaises(Plain):
    __sub__ = __rsub__ = _raiser("__sub__")


class MulRaises(Plain):
    __mul__ = __rmul__ = _raiser("__mul__")


class MulGivesStr(Plain):
    def __mul__(self, other):
        return "19700102"


class SubGivesPlain(Plain):
    def __sub__(self, other):
        return Plain()


class SubGivesDays(Plain):
    def __sub__(self, other):
        return SimpleNamespace(days=StrSub("days"))


class ClassRaises(Plain):
    @property
    def __class__(self):
        raise StressError("__class__")


class NumberRaises(Plain):
    __float__ = __index__ = __int__ = _raiser("number")


class BadTZ(tzinfo):
    utcoffset = dst = tzname = _raiser("utcoffset")

    def __repr__(self):
        return "BadTZ()"


class WeirdTZ(tzinfo):
    def utcoffset(self, dt):
        return 5

    def __repr__(self):
        return "WeirdTZ()"


class Bare(Plain):
    """A parse result without date(), time() or timestamp()."""


class RaisingResult(Plain):
    date = time = timestamp = _raiser("result method")


class WeirdResult(Plain):
    def date(self):
        return 42

    def time(self):
        return "noon"

    def timestamp(self):
        return StrSub("ts")


class DeletingCallable(Plain):
    """Called: removes `victim` from `ns`, collects garbage, then calls `real`."""

    def __init__(self, ns, victim, real):
        self.ns, self.victim, self.real = ns, victim, real

    def __call__(self, *args, **kwargs):
        self.ns.pop(self.victim, None)
        gc.collect()
        return self.real(*args, **kwargs)


class DeletingAttrs(Plain):
    """Any attribute read: removes `victim` from `ns`, collects garbage, then reads
    the attribute from `real`."""

    def __init__(self, ns, victim, real):
        self.ns, self.victim, self.real = ns, victim, real

    def __getattr__(self, name):
        self.ns.pop(self.victim, None)
        gc.collect()
        return getattr(self.real, name)


def deleting_class(ns, victim, real):
    """A class whose instance test removes `victim` from `ns` (it may be the class's
    own only reference), collects garbage, then tests against `real`."""
    class DeletingMeta(type):
        def __instancecheck__(cls, instance):
            ns.pop(victim, None)
            gc.collect()
            return isinstance(instance, real)

    return DeletingMeta("Checker", (), {})


def encoder_raises(value):
    raise StressError("encoder")


def both_arguments(a, b):
    return (a, b)


def parse_fixed(value):
    return datetime(2001, 2, 3, 4, 5, 6, tzinfo=timezone.utc)


def _fs(text):
    """A new str object equal to `text` (never an interned constant)."""
    return "".join(list(text)) if len(text) > 1 else str(StrSub(text))


UTC1 = timezone(timedelta(hours=1))
UTC_5 = timezone(timedelta(hours=-5))

# Factories: every call gets new objects, so that identity checks mean something.
GENERAL = [
    lambda: None, lambda: True, lambda: False, lambda: 0, lambda: 1, lambda: -1,
    lambda: int("19782"), lambda: 2 ** 31, lambda: 2 ** 63, lambda: 2 ** 64,
    lambda: -2 ** 63 - 1, lambda: 10 ** 400, lambda: float("0.0"), lambda: float("-0.0"),
    lambda: float("1.5"), lambda: float("-86400.0"), lambda: float("86400.0"),
    lambda: float("1e30"), lambda: float("nan"), lambda: float("inf"), lambda: float("-inf"),
    lambda: float("253402300800.0"), lambda: _fs(""), lambda: _fs("20240229"),
    lambda: _fs("19700102"), lambda: _fs("00:02:03"), lambda: _fs("12:30"),
    lambda: _fs("1970-01-01 00:00:00"), lambda: _fs("garbage"), lambda: _fs("\ud800x"),
    lambda: _fs("%Y"), lambda: StrSub("20240229"), lambda: StrSub("00:02:03"),
    lambda: FloatSub(86400.0), lambda: IntSub(3), lambda: DateSub(1970, 1, 2),
    lambda: DatetimeSub(1970, 1, 2, 3, 4, 5, tzinfo=timezone.utc), lambda: TimeSub(0, 2, 3),
    lambda: date(1970, 1, 2), lambda: date(1969, 12, 31), lambda: date(1, 1, 1),
    lambda: date(9999, 12, 31), lambda: datetime(1970, 1, 2, 12),
    lambda: datetime(2024, 2, 29, 12, tzinfo=timezone.utc), lambda: datetime(2024, 2, 29, tzinfo=UTC_5),
    lambda: time(0, 2, 3), lambda: time(0, 0, 1, 500000), lambda: time(0, 2, 3, tzinfo=UTC1),
    lambda: time(23, 59, 59, 999999), lambda: timedelta(days=1), lambda: b"20240229",
    lambda: [], lambda: [1], lambda: {}, lambda: (), lambda: object.__new__(Plain),
    lambda: SimpleNamespace(), lambda: complex(1, 2), lambda: Fraction(1, 2),
    lambda: Decimal("1.5"), lambda: Decimal("NaN"), lambda: BoolRaises(), lambda: CmpRaises(),
    lambda: SubRaises(), lambda: MulRaises(), lambda: MulGivesStr(), lambda: SubGivesPlain(),
    lambda: SubGivesDays(), lambda: ClassRaises(), lambda: NumberRaises(),
    lambda: FloatMulRaises(2.0), lambda: DateStrftimeRaises(1970, 1, 2),
    lambda: DateStrftimeInt(1970, 1, 2), lambda: DateSubRaises(1970, 1, 2),
    lambda: DatetimeStrftimeRaises(1970, 1, 2, tzinfo=timezone.utc), lambda: timezone.utc,
    lambda: UTC1, lambda: BadTZ(), lambda: WeirdTZ(), lambda: str, lambda: int, lambda: repr,
    lambda: encoder_raises, lambda: len,
]
DB_VALUES = [
    lambda: 0, lambda: 1, lambda: -1, lambda: int("19782"), lambda: 2 ** 63, lambda: 10 ** 400,
    lambda: float("0.5"), lambda: float("-1.25"), lambda: float("nan"), lambda: float("inf"),
    lambda: FloatSub(2.0), lambda: IntSub(3), lambda: True, lambda: Fraction(1, 2),
    lambda: Decimal("2"), lambda: MulRaises(), lambda: MulGivesStr(), lambda: FloatMulRaises(2.0),
    lambda: NumberRaises(), lambda: None, lambda: _fs("19700102"), lambda: date(1970, 1, 2),
]
INTERNAL = [
    lambda: date(1970, 1, 2), lambda: date(1969, 12, 31), lambda: date(2024, 2, 29),
    lambda: date(1, 1, 1), lambda: date(9999, 12, 31), lambda: DateSub(2000, 1, 1),
    lambda: datetime(1970, 1, 2, 12), lambda: datetime(1970, 1, 2, tzinfo=timezone.utc),
    lambda: DatetimeSub(2024, 2, 29, 23, 59, tzinfo=UTC1), lambda: time(0, 0),
    lambda: time(0, 2, 3), lambda: time(0, 0, 1, 500000), lambda: time(0, 2, 3, tzinfo=UTC1),
    lambda: TimeSub(12, 30), lambda: DateStrftimeRaises(1970, 1, 2),
    lambda: DateStrftimeInt(1970, 1, 2), lambda: DateSubRaises(1970, 1, 2),
    lambda: DatetimeStrftimeRaises(1970, 1, 2, tzinfo=timezone.utc), lambda: SubRaises(),
    lambda: SubGivesPlain(), lambda: SubGivesDays(), lambda: ClassRaises(), lambda: 0,
    lambda: float("1.5"), lambda: float("-1e12"), lambda: float("1e20"), lambda: None,
    lambda: _fs("x"), lambda: NumberRaises(),
]
DISPLAY = [
    lambda: _fs("20240229"), lambda: _fs("19700102"), lambda: _fs("00:02:03"),
    lambda: _fs("23:59:59"), lambda: _fs("2024-02-29 12:00:00"), lambda: _fs(""),
    lambda: _fs("garbage"), lambda: StrSub("19700101"), lambda: StrSub("00:00:01"),
    lambda: float("0.0"), lambda: float("86400.5"), lambda: float("-1.5"), lambda: float("nan"),
    lambda: float("1e20"), lambda: FloatSub(86400.0), lambda: 0, lambda: 19782, lambda: True,
    lambda: None, lambda: date(1970, 1, 2), lambda: datetime(1970, 1, 2, tzinfo=timezone.utc),
    lambda: b"20240229", lambda: ClassRaises(), lambda: FloatMulRaises(3.0),
]
ENCODERS = [
    lambda: None, lambda: False, lambda: 0, lambda: _fs(""), lambda: [], lambda: str,
    lambda: repr, lambda: float, lambda: int, lambda: encoder_raises, lambda: BoolRaises(),
    lambda: 1, lambda: _fs("not callable"), lambda: len, lambda: StrSub,
]
FORMATS = [
    lambda: _fs("%Y%m%d"), lambda: _fs("%H:%M:%S"), lambda: _fs("%Y-%m-%d %H:%M:%S"),
    lambda: _fs("%d/%m/%Y"), lambda: _fs(""), lambda: StrSub("%Y"), lambda: _fs("%"),
    lambda: _fs("%\ud800"), lambda: 5, lambda: None, lambda: b"%Y", lambda: _fs("%H%M%S.%f%z"),
]
TZS = [
    lambda: None, lambda: timezone.utc, lambda: UTC1, lambda: UTC_5, lambda: BadTZ(),
    lambda: WeirdTZ(), lambda: _fs("UTC"), lambda: 0, lambda: BoolRaises(),
]
BOUNDS = [
    lambda: 0, lambda: 5, lambda: -1, lambda: 10, lambda: int("-9223372036854775808"),
    lambda: int("9223372036854775807"), lambda: 2 ** 63, lambda: -2 ** 63 - 1, lambda: 2 ** 64,
    lambda: 2 ** 64 - 1, lambda: -2 ** 31, lambda: 2 ** 31 - 1, lambda: 2 ** 32 - 1,
    lambda: 2 ** 32, lambda: float("10.5"), lambda: float("1e30"), lambda: float("-1e30"),
    lambda: float("-2147483648.0"), lambda: float("nan"), lambda: float("inf"), lambda: None,
    lambda: _fs("x"), lambda: [], lambda: CmpRaises(), lambda: IntSub(7), lambda: FloatSub(-3.5),
    lambda: True, lambda: Fraction(7, 2), lambda: Decimal("NaN"), lambda: Decimal("1e40"),
]
POOLS = {"value_db": DB_VALUES, "value_internal": INTERNAL, "value_display": DISPLAY,
         "encoder": ENCODERS, "dt_format": FORMATS, "tz": TZS, "bound": BOUNDS,
         "general": GENERAL}

# Keyword names besides the method's own parameters.
STRANGERS = ["x", "name", "encoding", "value_min", "value_max", "kwargs", "self", "dt_format",
             "tz", "value", "runtime_value", "runtime_display", "encoder", "decoder"]
ODD_KEYS = [1, None, (1,), b"tz", 2.5]


# ------------------------------------------- misbehaving classes in the MRO

# Behaviour of the class that sits between a module class and its base, and of
# the stress_bases double's own base classes; set per call, the same on both sides.
KNOB = {"init": "pass", "parse": "pass", "int_init": "pass"}
KNOB_CHOICES = {
    "init": ["pass"] * 6 + ["raise", "return"],
    "parse": ["pass"] * 6 + ["raise", "none", "bare", "raising", "weird", "echo"],
    "int_init": ["pass"] * 6 + ["raise", "strict"],
}


def misparse(mode, value, normal):
    if mode == "raise":
        raise StressError("parse")
    if mode == "none":
        return None
    if mode == "bare":
        return Bare()
    if mode == "raising":
        return RaisingResult()
    if mode == "weird":
        return WeirdResult()
    if mode == "echo":
        return value
    return normal(value)


class StressMixin(base_fields.GeneralTimeField):
    """Goes between a module class and GeneralTimeField in test subclasses."""

    def __init__(self, *args, **kwargs):
        if KNOB["init"] == "raise":
            raise StressError("mixin __init__")
        super().__init__(*args, **kwargs)
        if KNOB["init"] == "return":
            return 5  # dropped by the caller's super().__init__() call

    def from_display(self, value, runtime_display=None):
        return misparse(KNOB["parse"], value, super().from_display)

    def parse_date(self, value):
        return misparse(KNOB["parse"], value, super().parse_date)


class IntStressMixin(base_fields.IntField):
    def __init__(self, **kwargs):
        mode = KNOB["int_init"]
        if mode == "raise":
            raise StressError("int mixin __init__")
        if mode == "strict":
            unknown = sorted(set(kwargs) - {"value_min", "value_max", "name"}, key=repr)
            if unknown:
                raise TypeError(f"unknown bound keywords {unknown!r}")
        super().__init__(**kwargs)


def override_from_display(self, value, runtime_display=None):
    return ("override", value)


class Side:
    """One module's classes, and subclasses of them made the same way on each side."""

    def __init__(self, module):
        self.module = module
        c = {name: getattr(module, name) for name in CLASS_NAMES}

        def sub(name, bases, **attrs):
            attrs["__module__"] = __name__
            attrs["__qualname__"] = name
            return type(bases[0])(name, bases, attrs)

        c["SubDate"] = sub("SubDate", (c["DateField"],), BASE=date(2000, 1, 1))
        c["SubDateMix"] = sub("SubDateMix", (c["DateField"], StressMixin))
        c["SubDateOverride"] = sub("SubDateOverride", (c["DateField"],),
                                   from_display=override_from_display)
        c["SubTimeMix"] = sub("SubTimeMix", (c["TimeField"], StressMixin))
        c["SubTimeNaive"] = sub("SubTimeNaive", (c["TimeField"],), BASE=datetime(1970, 1, 1))
        c["SubStampMix"] = sub("SubStampMix", (c["TimestampField"], StressMixin))
        c["SubInt32Mix"] = sub("SubInt32Mix", (c["Int32Field"], IntStressMixin))
        c["SubUInt32"] = sub("SubUInt32", (c["UInt32Field"],))
        self.classes = c


FAMILY = {  # class key -> the module class it comes from
    "SubDate": "DateField", "SubDateMix": "DateField", "SubDateOverride": "DateField",
    "SubTimeMix": "TimeField", "SubTimeNaive": "TimeField", "SubStampMix": "TimestampField",
    "SubInt32Mix": "Int32Field", "SubUInt32": "UInt32Field",
}
for _n in CLASS_NAMES:
    FAMILY[_n] = _n
CLASS_KEYS = list(FAMILY)
OWN_METHODS = {
    "DateField": ["__init__", "from_db", "to_db", "from_display", "to_display"],
    "TimeField": ["__init__", "from_display", "to_db"],
    "TimestampField": ["from_display", "to_display"],
    "DateTimeField": [],
}
INHERITED = {
    "TimeField": ["from_db", "to_display"],
    "TimestampField": ["from_db", "to_db"],
    "DateTimeField": ["from_db", "to_db", "from_display", "to_display"],
}
INT_CLASSES = ("Int64Field", "UInt64Field", "Int32Field", "UInt32Field")

# Objects other than the side's own instances that go first in a call through the class.
FOREIGN_SELF = [
    lambda: None, lambda: 5, lambda: _fs("self"), lambda: object.__new__(Plain),
    lambda: base_fields.GeneralTimeField(), lambda: base_fields.IntField(),
    lambda: SimpleNamespace(BASE=date(2000, 1, 1), dt_format="%Y", tz=None, parse_date=parse_fixed),
    lambda: SimpleNamespace(BASE=datetime(1970, 1, 1, tzinfo=UTC1), dt_format="%H", tz=UTC1),
    lambda: SimpleNamespace(),
]


# ----------------------------------------------------------------- the plan

def _key_text(key):
    if isinstance(key, str):
        return str.__str__(key)
    return key.decode("latin-1") if isinstance(key, bytes) else None


def same_key(a, b):
    """Keyword-name equality that never calls a str subclass's __eq__; bytes count
    as their text, since an ASCII str and its bytes hash alike (a dict would
    compare them)."""
    ta, tb = _key_text(a), _key_text(b)
    if ta is not None or tb is not None:
        return ta == tb
    return a == b


class Plan:
    """One call, told without reference to either side, so both make the same call."""

    def __init__(self, index, seed):
        rng = random.Random(f"{seed}/{index}")
        self.index = index
        self.key = rng.choice(CLASS_KEYS)
        family = FAMILY[self.key]
        if family in INT_CLASSES:
            methods = ["__init__"]
        else:
            methods = OWN_METHODS[family] * 3 + INHERITED.get(family, [])
        form = rng.choice(["inst", "inst", "cls", "cls", "new"])
        if form == "new" or not methods:
            self.form, self.method = "new", "__init__"
        else:
            self.form, self.method = form, rng.choice(methods)
        self.receiver = self._instance_spec(rng, self.key) if self.form == "inst" else None
        params, posonly, ndefaults = self._shape(family)
        varkw = self.method == "__init__"
        offset = 0 if self.form == "cls" else 1  # an instance or the class call gives `self`
        self.args, self.kwargs = [], []
        if rng.random() < 0.6:
            # A call that fits the signature: only the values can make it fail.
            total = rng.randint(max(len(params) - ndefaults, offset), len(params))
            for pos in range(offset, total):
                self.args.append(self._arg(rng, family, pos, params))
            for pname in params[max(total, posonly):]:
                if rng.random() < 0.35:
                    self.kwargs.append((pname, ("v", self._value(rng, family, pname))))
            if varkw:
                extra = (["value_min", "value_max", "value_min", "value_max", "name", "x"]
                         if family in INT_CLASSES else ["name", "x", "value_min", "kwargs"])
                for key in rng.sample(extra, rng.choice([0, 1, 1, 2, 3])):
                    if not any(same_key(key, k) for k, _ in self.kwargs):
                        self.kwargs.append((key, ("v", self._value(rng, family, key))))
        else:
            # Anything: 0 to 6 positional arguments, keywords from every source.
            for pos in range(offset, offset + rng.choice([0, 1, 1, 2, 2, 2, 3, 3, 4, 5, 6])):
                self.args.append(self._arg(rng, family, pos, params))
            names = list(params) + ([] if family in INT_CLASSES else ["kwargs"])
            for _ in range(rng.choice([0, 0, 1, 1, 2, 3])):
                r = rng.random()
                if r < 0.5:
                    key = rng.choice(names)
                elif r < 0.88:
                    key = rng.choice(STRANGERS)
                elif r < 0.93:
                    key = StrSub(rng.choice(names))
                elif r < 0.97:
                    key = EqRaisingStr(rng.choice(names + ["x"]))
                else:
                    key = rng.choice(ODD_KEYS)
                if any(same_key(key, k) for k, _ in self.kwargs):
                    continue
                name = str.__str__(key) if isinstance(key, str) else key
                if name == "self" and rng.random() < 0.5:
                    self.kwargs.append((key, self._self_spec(rng)))
                else:
                    self.kwargs.append((key, ("v", self._value(rng, family, name))))
        self.knob = {k: rng.choice(v) for k, v in KNOB_CHOICES.items()}
        if rng.random() < 0.25:
            self.knob = {k: "pass" for k in KNOB_CHOICES}
        self.mutation = self._mutation(rng) if rng.random() < 0.06 else None

    def _shape(self, family):
        """Positional parameters, how many are positional-only, how many have defaults."""
        if self.method == "__init__":
            return (("self",), 0, 0) if family in INT_CLASSES else (("self", "dt_format", "tz"), 0, 2)
        own = family in OWN_METHODS and self.method in OWN_METHODS[family]
        params, posonly, ndefaults = {
            "from_db": (("self", "value", "decoder"), 2, 1),
            "to_db": (("self", "value", "runtime_value", "encoder"), 3, 2),
            "from_display": (("self", "value", "runtime_display"), 3, 1),
            "to_display": (("self", "value", "runtime_value"), 3, 1)}[self.method]
        return params, (posonly if own else 0), ndefaults

    def _arg(self, rng, family, pos, params):
        if pos == 0:
            return self._self_spec(rng)
        pname = params[pos] if pos < len(params) else "extra"
        return ("v", self._value(rng, family, pname))

    def _value(self, rng, family, pname):
        if rng.random() < 0.2:
            pool = "general"
        elif family in INT_CLASSES or pname in ("value_min", "value_max"):
            pool = "bound"
        elif pname == "value":
            pool = {"from_db": "value_db", "from_display": "value_display"}.get(
                self.method, "value_internal")
            if family == "TimestampField" and self.method == "to_display":
                pool = rng.choice(["value_db", "value_internal"])
        elif pname in ("encoder", "dt_format", "tz"):
            pool = pname
        else:
            pool = "general"
        return rng.choice(POOLS[pool])()

    def _instance_spec(self, rng, key):
        family = FAMILY[key]
        args, kwargs = [], {}
        if family in INT_CLASSES:
            for bound in ("value_min", "value_max"):
                if rng.random() < 0.4:
                    kwargs[bound] = rng.choice([0, 5, -3, 2 ** 40, 10.5])
        else:
            fmt = rng.choice(["%Y%m%d", "%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%d.%m.%Y %H%M", None])
            tz = rng.choice([None, timezone.utc, UTC1, UTC_5])
            if fmt is not None:
                if rng.random() < 0.5:
                    args.append(fmt)
                else:
                    kwargs["dt_format"] = fmt
            if rng.random() < 0.5:
                kwargs["tz"] = tz
            if rng.random() < 0.3:
                kwargs["name"] = "f"
        return ("inst", key, tuple(args), kwargs)

    def _self_spec(self, rng):
        r = rng.random()
        if r < 0.45:
            return self._instance_spec(rng, self.key)
        if r < 0.65:
            return self._instance_spec(rng, rng.choice(CLASS_KEYS))
        if r < 0.7:
            return ("class", rng.choice([self.key, FAMILY[self.key]]))
        return ("make", rng.choice(FOREIGN_SELF))

    def _mutation(self, rng):
        if rng.random() < 0.4:
            # A global whose own call, attribute read or instance test removes a
            # global (perhaps itself, perhaps its only reference) mid-call.
            return ("callback",) + rng.choice(CALLBACKS)
        if rng.random() < 0.15:
            # Gone from the module, bound in builtins instead.
            name = rng.choice(["datetime", "date", "time", "timezone"])
            return ("to-builtins", name, rng.choice([DateSub, TimeSub, datetime, date, time,
                                                     SimpleNamespace(utc=UTC1)]))
        name = rng.choice(["datetime", "date", "time", "timezone", "max", "min"])
        if name in ("max", "min"):
            return ("builtin", name, rng.choice([_raiser("builtin " + name), both_arguments,
                                                 max if name == "min" else min]))
        choices = {
            "datetime": [DatetimeSub, SimpleNamespace(fromtimestamp=_raiser("fromtimestamp"),
                                                     combine=_raiser("combine")), 5],
            "date": [DateSub, (date, time), 5, datetime],
            "time": [TimeSub, datetime, 5, (time, date)],
            "timezone": [SimpleNamespace(utc=UTC1), SimpleNamespace(), None],
        }[name]
        return ("global", name, rng.choice(choices + [DELETE]))

    def with_plain_keys(self):
        """The same call with every str-subclass keyword name made a plain str."""
        twin = copy.copy(self)
        twin.kwargs = [(str.__str__(k) if isinstance(k, str) else k, v) for k, v in self.kwargs]
        return twin

    def describe(self):
        def spec(s):
            if s[0] == "v":
                return _safe_repr(s[1])
            if s[0] == "inst":
                return f"<{s[1]}(*{s[2]!r}, **{s[3]!r})>"
            if s[0] == "class":
                return f"<class {s[1]}>"
            return f"<fresh {_safe_repr(s[1]())}>"
        args = ", ".join(spec(a) for a in self.args)
        kwargs = ", ".join(f"{k!r}: {spec(v)}" for k, v in self.kwargs)
        if self.form == "inst":
            call = f"{spec(self.receiver)}.{self.method}(*[{args}], **{{{kwargs}}})"
        elif self.form == "cls":
            call = f"{self.key}.{self.method}(*[{args}], **{{{kwargs}}})"
        else:
            call = f"{self.key}(*[{args}], **{{{kwargs}}})"
        extra = []
        if any(v != "pass" for v in self.knob.values()):
            extra.append(f"knob={self.knob}")
        if self.mutation and self.mutation[0] == "callback":
            _, name, how, victim = self.mutation
            extra.append(f"global {name}: its {how} removes {victim}")
        elif self.mutation:
            m = self.mutation
            extra.append(f"{m[0]} {m[1]} = {'<deleted>' if m[2] is DELETE else _safe_repr(m[2])}")
        return call + ("  [" + "; ".join(extra) + "]" if extra else "")


# (global, how it misbehaves, the global it removes); "max"/"min" live in builtins.
CALLBACKS = [
    ("date", "call", "timezone"), ("date", "call", "date"), ("date", "check", "date"),
    ("date", "check", "datetime"), ("time", "check", "time"), ("time", "check", "datetime"),
    ("time", "check", "date"), ("datetime", "attrs", "date"), ("datetime", "attrs", "datetime"),
    ("datetime", "attrs", "timezone"), ("timezone", "attrs", "timezone"),
    ("timezone", "attrs", "datetime"), ("max", "call", "max"), ("min", "call", "min"),
    ("max", "call", "min"),
]
REAL = {"date": date, "time": time, "datetime": datetime, "timezone": timezone,
        "max": max, "min": min}
RESTORED = ("datetime", "date", "time", "timezone")


class _Delete:
    def __repr__(self):
        return "<deleted>"


DELETE = _Delete()


def _safe_repr(obj):
    if type(obj) is FunctionType:
        return f"<function {obj.__qualname__}>"
    try:
        text = repr(obj)
    except Exception as exc:  # pragma: no cover - every test object has a repr
        text = f"<repr failed: {exc!r}>"
    return text if len(text) < 200 else text[:200] + "..."


# ----------------------------------------------------------------- running

def materialise(side, plan, spec):
    kind = spec[0]
    if kind == "v":
        return spec[1]
    if kind == "class":
        return side.classes[spec[1]]
    if kind == "make":
        return spec[1]()
    _, key, args, kwargs = spec
    return side.classes[key](*args, **kwargs)


def prepare(side, plan):
    """The callable, positional and keyword arguments, every input object in a
    fixed order, and the object whose state an __init__ call changes."""
    saved = dict(KNOB)
    KNOB.update({k: "pass" for k in KNOB})
    try:
        receiver = materialise(side, plan, plan.receiver) if plan.receiver else None
        args = [materialise(side, plan, s) for s in plan.args]
        kwargs = {k: materialise(side, plan, s) for k, s in plan.kwargs}
    finally:
        KNOB.update(saved)
    cls = side.classes[plan.key]
    if plan.form == "inst":
        func = getattr(receiver, plan.method)
    elif plan.form == "cls":
        func = getattr(cls, plan.method)
    else:
        func = cls
    inputs = [receiver] + args + list(kwargs.values())
    subject = None
    if plan.method == "__init__" and plan.form == "inst":
        subject = receiver
    elif plan.method == "__init__" and plan.form == "cls" and args \
            and not isinstance(args[0], type):
        subject = args[0]
    return func, args, kwargs, inputs, subject


def target_function(func, plan, side):
    """The function whose binding the call goes through."""
    if plan.form == "new":
        return getattr(side.classes[plan.key], "__init__", None)
    return getattr(func, "__func__", func)


def apply_mutation(side, plan):
    """Change globals as the plan says; returns what undo_mutation needs."""
    m = plan.mutation
    if m is None:
        return None
    module_ns, builtin_ns = side.module.__dict__, builtins.__dict__
    saved = [(module_ns, {n: module_ns.get(n, DELETE) for n in RESTORED}),
             (builtin_ns, {n: builtin_ns.get(n, DELETE) for n in RESTORED + ("max", "min")})]
    kind, name, value = m[:3]
    if kind == "callback":
        how, victim = m[2], m[3]
        home = builtin_ns if name in ("max", "min") else module_ns
        victim_ns = builtin_ns if victim in ("max", "min") else module_ns
        make = {"call": DeletingCallable, "attrs": DeletingAttrs, "check": deleting_class}[how]
        home[name] = make(victim_ns, victim, REAL[name])
        return saved
    if kind == "to-builtins":
        module_ns.pop(name, None)
        builtin_ns[name] = value
        return saved
    ns = builtin_ns if kind == "builtin" else module_ns
    if value is DELETE:
        ns.pop(name, None)
    else:
        ns[name] = value
    return saved


def undo_mutation(saved):
    if saved is None:
        return
    for ns, values in saved:
        for name, old in values.items():
            if old is DELETE:
                ns.pop(name, None)
            else:
                ns[name] = old


def set_knob(knob):
    KNOB.update(knob)
    double = getattr(base_fields, "KNOB", None)
    if double is not None:
        double.update(knob)


def reset_knob():
    set_knob({k: "pass" for k in KNOB})


def call(side, plan):
    func, args, kwargs, inputs, subject = prepare(side, plan)
    target = target_function(func, plan, side)
    saved = apply_mutation(side, plan)
    set_knob(plan.knob)
    try:
        result = func(*args, **kwargs)
        outcome = ("ok", result)
    except BaseException as exc:  # noqa: B902 - every outcome is compared
        outcome = ("exc", type(exc), str(exc))
    finally:
        reset_knob()
        undo_mutation(saved)
    npos = len(args) + (1 if plan.form in ("inst", "new") else 0)
    if plan.form == "new" and outcome[0] == "ok":
        subject = outcome[1]
    state = snapshot(subject) if subject is not None else None
    return outcome, inputs, target, npos, list(kwargs), state


def snapshot(obj):
    try:
        return sorted(vars(obj).items())
    except TypeError:
        return None


def _same_float(a, b):
    return repr(a) == repr(b)


def same_value(p, q, p_inputs, q_inputs, depth=0):
    """Whether the peer's value p and the module's value q agree."""
    for i, x in enumerate(p_inputs):
        if p is x:
            return q is q_inputs[i]
    if depth > 12:
        return False
    if type(p).__name__ != type(q).__name__:
        return False
    if type(p) is not type(q):
        # A side's own class (instances made by a constructor call): compare state.
        if type(p).__qualname__ == type(q).__qualname__ and type(p).__module__ in (
                "quorval_peer", __name__) and type(q).__module__ in ("quorval", __name__):
            return same_value(snapshot(p), snapshot(q), p_inputs, q_inputs, depth + 1)
        return False
    if isinstance(p, float):
        return _same_float(p, q)
    if type(p).__eq__ is object.__eq__ and not getattr(p, "__dict__", None) \
            and not getattr(q, "__dict__", None):
        return True  # stateless test objects, made anew on each side
    if isinstance(p, (list, tuple)):
        return len(p) == len(q) and all(
            same_value(a, b, p_inputs, q_inputs, depth + 1) for a, b in zip(p, q))
    if isinstance(p, dict):
        return len(p) == len(q) and all(
            type(a) is type(b) and same_key(a, b)
            and same_value(p[a], q[b], p_inputs, q_inputs, depth + 1)
            for a, b in zip(p, q))
    if p is q:
        return True
    try:
        return bool(p == q)
    except Exception:
        return False


def show(outcome):
    if outcome[0] == "ok":
        return f"returned {_safe_repr(outcome[1])} ({type(outcome[1]).__name__})"
    return f"raised {outcome[1].__name__}: {outcome[2]}"


def same_outcome(p, q, p_inputs, q_inputs):
    if p[0] != q[0]:
        return False
    if p[0] == "exc":
        return p[1] is q[1] and p[2] == q[2]
    return same_value(p[1], q[1], p_inputs, q_inputs)


def is_expected(outcome, expected):
    """Whether an outcome is the binding failure an oracle computed."""
    if expected == KEYWORD_EQ:
        return outcome[:1] == ("exc",) and outcome[1] is StressError \
            and outcome[2] == "keyword __eq__"
    return outcome[:1] == ("exc",) and outcome[1] is TypeError and outcome[2] == expected


def expected_text(expected):
    return expected if expected == KEYWORD_EQ else f"TypeError: {expected}"


def check(plan, peer, module, stats):
    """None when the call agrees, else a description of the mismatch."""
    q_out, q_in, q_target, npos, keys, q_state = call(module, plan)
    p_out, p_in, p_target, _, _, p_state = call(peer, plan)
    problems = []
    for label, out in (("quorval", q_out), ("peer", p_out)):
        if out[0] == "exc" and issubclass(out[1], SystemError):
            problems.append(f"{label} raised SystemError")
            stats["system_errors"] += 1
    qualname = getattr(q_target, "__qualname__", None)
    module_binding = (getattr(q_target, "__module__", None) == "quorval"
                      and qualname in SIGNATURES)
    compare_peer = True
    if module_binding:
        required = required_binding_error(qualname, npos, keys)
        plain = plain_binding_error(qualname, npos, keys)
        if required is None:
            entry = stats["bodies"].setdefault(qualname, [0, 0])
            entry[0 if q_out[0] == "ok" else 1] += 1
        else:
            stats["binding_errors"] += 1
            if not is_expected(q_out, required):
                problems.append(f"module binding: expected {expected_text(required)}")
        if required != plain:
            if plain == KEYWORD_EQ:
                tag = "keyword-name-equality"
                compare_peer = False
                if required is None:
                    # As with plain str keys; an __init__ hands the keys on in kwargs,
                    # where whatever compares one (a dict, the base's binding) raises.
                    twin = call(module, plan.with_plain_keys())
                    if not (same_outcome(twin[0], q_out, twin[1], q_in) or (
                            SIGNATURES[qualname][3] and is_expected(q_out, KEYWORD_EQ))):
                        problems.append(f"plain str keys give {show(twin[0])}")
            elif (required is None) != (plain is None):
                problems.append(f"oracles disagree: required {required!r}, plain {plain!r}")
                tag = "oracles"
            else:
                compare_peer = False
                tag = difference_tag(required, plain)
            stats["differences"][tag] = stats["differences"].get(tag, 0) + 1
            if plain is not None and not is_expected(p_out, plain):
                problems.append(f"peer binding: expected {expected_text(plain)}")
    if compare_peer:
        if not same_outcome(p_out, q_out, p_in, q_in):
            problems.append("outcomes differ")
        elif q_state is not None or p_state is not None:
            if q_state is None or p_state is None or not same_value(p_state, q_state, p_in, q_in):
                problems.append(f"instance state differs: peer {_safe_repr(p_state)}, "
                                f"quorval {_safe_repr(q_state)}")
    name = f"{plan.key}.{plan.method}/{plan.form}"
    entry = stats["calls"].setdefault(name, [0, 0])
    entry[0 if q_out[0] == "ok" else 1] += 1
    if not problems:
        return None
    return {"index": plan.index, "call": plan.describe(), "problems": problems,
            "quorval": show(q_out), "peer": show(p_out)}


def run_side_only(side, plans):
    for plan in plans:
        call(side, plan)


def leak_check(peer, module, plans):
    """Allocated blocks left behind by running the same calls again, per side."""
    result = {}
    for label, side in (("peer", peer), ("quorval", module)):
        run_side_only(side, plans)  # warm caches (strptime's, typing's)
        gc.collect()
        before = sys.getallocatedblocks()
        run_side_only(side, plans)
        run_side_only(side, plans)
        gc.collect()
        result[label] = sys.getallocatedblocks() - before
    return result


def main():
    seed = int(os.environ.get("QUORVAL_STRESS_SEED", DEFAULT_SEED))
    count = int(os.environ.get("QUORVAL_STRESS_COUNT", DEFAULT_COUNT))
    only = os.environ.get("QUORVAL_STRESS_ONLY")
    if only is not None and os.environ.get("QUORVAL_STRESS_DESCRIBE"):
        print(Plan(int(only), seed).describe())
        return
    trace_path = os.environ.get("QUORVAL_STRESS_TRACE")
    trace = open(trace_path, "w") if trace_path else None
    peer, module = Side(quorval_peer), Side(quorval)
    stats = {"seed": seed, "count": count, "bases": base_fields.__file__, "calls": {},
             "differences": {}, "binding_errors": 0, "system_errors": 0, "peer_deviations": 0, "mismatches": [], "problem_kinds": {}, "bodies": {},
             "mismatch_count": 0}
    indices = [int(only)] if only is not None else range(count)
    for index in indices:
        if trace:
            trace.seek(0)
            trace.write(f"{index}\n")
            trace.truncate()
            trace.flush()
        plan = Plan(index, seed)
        mismatch = check(plan, peer, module, stats)
        if mismatch:
            stats["mismatch_count"] += 1
            for problem in mismatch["problems"]:
                kind = problem.split(":")[0]
                stats["problem_kinds"][kind] = stats["problem_kinds"].get(kind, 0) + 1
            if len(stats["mismatches"]) < 25:
                stats["mismatches"].append(mismatch)
        if index % 500 == 499:
            gc.collect()
    if only is None and count >= 500:
        stats["leaked_blocks"] = leak_check(peer, module, [Plan(i, seed) for i in range(500)])
    if trace:
        trace.close()
        os.unlink(trace_path)
    print(json.dumps(stats))


if __name__ == "__main__":
    main()
