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
  or `builtins.max`/`builtins.min` replaced or removed on both sides;
- with objects that fight back while the call runs (each call has at most one
  such family, so that what it does stays predictable on both sides):
  keyword names (MutatingKey) whose `__eq__` or `__hash__` replace, delete or
  add entries of the dictionaries holding them; keys planted in the namespace
  the methods read (CollidingKey) whose hash is that of `datetime`, `date`,
  `time` or `timezone` and whose `__eq__` deletes or rebinds a global, collects
  garbage or runs the module's initialisation again; values whose comparisons,
  `__bool__`, `__index__`, `__float__`, `__sub__`, `__mul__`, `strftime` or
  `utcoffset` collect garbage, delete or rebind globals, replace the called
  function's `__defaults__` or make the call again (within a budget); base
  classes (the mixins, and the double `stress_callback_bases`) and encoders or
  decoders that call methods of the module back, the running one included;
  the method's `__defaults__` replaced before the call; and cycles made by
  binding a method of the module on a base class (RecursionError on both sides).

Every change a call makes (globals, builtins, `__defaults__`, base-class
attributes, planted keys) is undone after it, so that calls stay independent.

Outcomes are compared: the result (identity when the peer hands back one of
its arguments, else type and value), or the exception's type and text (only the
type for RecursionError, whose text names where the limit was hit); for
`__init__` also what the instance holds afterwards; and what the hostile
objects logged (the outcomes of the calls they made back). Where argument binding must
differ from what CPython 3.9 does for a plain `def`,
the module's TypeError is checked against `required_binding_error` and the
peer's against `plain_binding_error` instead of against each other; where the
keyword names are str subclasses, the module is checked against itself with
plain str keys; where a MutatingKey names a parameter of a `**kwargs` method,
the module is checked against itself with the key's effect made beforehand
(Plan.effect_twin), and that call against the peer.

Every call has a set of kinds (Plan.kinds, described in tests/test_stress.py).
Environment: QUORVAL_STRESS_SEED, QUORVAL_STRESS_COUNT, QUORVAL_STRESS_ONLY
(run just that call index, whatever its kinds), QUORVAL_STRESS_DESCRIBE (with
ONLY: print the call without running it), QUORVAL_STRESS_SKIP (comma-separated
kinds whose calls are left out), QUORVAL_STRESS_FOCUS (a kind: only its calls
among the first COUNT run), QUORVAL_STRESS_TRACE (a file that holds the index of
the call being made, so that a crash can be traced to its call).
Prints one JSON summary on stdout.
"""
import builtins
import copy
import ctypes
import functools
import gc
import json
import os
import random
import sys
import weakref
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
# "first-failing-keyword", "keywords-before-positionals", "multiple-values-text",
# "surplus-range-text" (difference_tag) and "keyword-name-equality" (str-subclass
# keyword names, in check).

# The outcome "the keyword's own __eq__ raised" (EqRaisingStr below).
KEYWORD_EQ = "<StressError: keyword __eq__>"


def _names(names):
    quoted = [repr(n) for n in names]
    if len(quoted) == 1:
        return quoted[0]
    if len(quoted) == 2:
        return f"{quoted[0]} and {quoted[1]}"
    return ", ".join(quoted[:-1]) + ", and " + quoted[-1]


def _count_errors(name, params, ndefaults, npos, bound, plain):
    """The missing or surplus text; `ndefaults` is the length of __defaults__,
    which may exceed the parameters: none is missing then. The surplus range
    counts, for the module, the parameters that have a default and says
    'argument' for one parameter; 3.9 (`plain`) subtracts the whole length, a
    negative lower bound when it is longer, and always says 'arguments'."""
    m = len(params)
    missing = [p for i, p in enumerate(params[:max(m - ndefaults, 0)])
               if i >= npos and p not in bound]
    if missing:
        s = "" if len(missing) == 1 else "s"
        return f"{name}() missing {len(missing)} required positional argument{s}: {_names(missing)}"
    if npos > m:
        s = "" if m == 1 else "s"
        if ndefaults and plain:
            return (f"{name}() takes from {m - ndefaults} to {m} positional arguments "
                    f"but {npos} were given")
        if ndefaults:
            return (f"{name}() takes from {m - min(ndefaults, m)} to {m} positional "
                    f"argument{s} but {npos} were given")
        return f"{name}() takes {m} positional argument{s} but {npos} were given"
    return None


def required_binding_error(qualname, npos, keys, ndefaults=None):
    """The module's binding TypeError text for this call, or None; `ndefaults` is
    the length of the function's __defaults__ at the call (the signature's own
    count when not given)."""
    params, k, d, varkw = SIGNATURES[qualname]
    d = d if ndefaults is None else ndefaults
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
    return _count_errors(name, params, d, npos, bound, plain=False)


def plain_binding_error(qualname, npos, keys, ndefaults=None):
    """What CPython 3.9 says for a def with the same signature, or None."""
    params, k, d, varkw = SIGNATURES[qualname]
    d = d if ndefaults is None else ndefaults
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
    return _count_errors(name, params, d, npos, bound, plain=True)


def difference_tag(required, plain):
    """The tag of the difference that explains a pair of differing texts."""
    if "multiple values" in required and "multiple values" in plain:
        return "multiple-values-text"
    if "multiple values" in plain:
        return "keywords-before-positionals"
    if "takes from" in required and "takes from" in plain:
        return "surplus-range-text"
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


# ------------------------------------------------ objects that fight back
#
# They act only while a call is being made (CTX.armed), on that call's side: the
# namespace its methods read, its function objects, the call itself. Outside a
# call (while arguments are made, described or compared) they are inert.

# How many times, in all, the objects of one call may make a call back (the call
# itself again, or another method): bounded, so that re-entry ends.
REENTRY_BUDGET = 3


class CallContext:
    """The call being made, as the hostile objects see it."""

    def __init__(self):
        self.armed = False
        self.busy = False  # a MutatingKey is changing dictionaries: keys stay quiet
        self.side = self.func = self.target = None
        self.args, self.kwargs, self.events = (), {}, []
        self.budget = 0

    def start(self, side, func, args, kwargs, target):
        self.side, self.func, self.args, self.kwargs, self.target = (
            side, func, args, kwargs, target)
        self.budget = REENTRY_BUDGET
        self.events = []
        self.busy = False
        self.armed = True

    def stop(self):
        """Ends the call; gives what its objects logged."""
        self.armed = False
        events = self.events
        self.side = self.func = self.target = None
        self.args, self.kwargs, self.events = (), {}, []
        return events


CTX = CallContext()

_BRIEF_TYPES = (bool, int, float, str, bytes, type(None), date, datetime, time, timedelta)


def brief(outcome):
    """An outcome as text that both sides can give alike (no addresses)."""
    if outcome[0] == "ok":
        value = outcome[1]
        if type(value) in _BRIEF_TYPES:
            return f"{type(value).__name__} {value!r}"
        return type(value).__name__
    if outcome[1] is RecursionError:
        return "RecursionError"  # its text says where the limit was hit
    return f"{outcome[1].__name__}: {outcome[2]}"


def _logged_call(where, what, thunk):
    """Calls thunk(), logs its outcome under `where`; never raises. (A thunk, so
    that no keyword of the call passes through a Python signature on the way: a
    str subclass key would be compared with its parameter names.)"""
    try:
        outcome = ("ok", thunk())
    except Exception as exc:  # noqa: B902 - the outcome is logged and compared
        outcome = ("exc", type(exc), str(exc))
    CTX.events.append(f"{where}: {what} -> {brief(outcome)}")


def reenter(where):
    """Makes the call in progress again, with the same arguments, while the
    budget lasts."""
    if not CTX.armed or CTX.budget <= 0:
        return
    CTX.budget -= 1
    func, args, kwargs = CTX.func, CTX.args, CTX.kwargs
    _logged_call(where, "again", lambda: func(*args, **kwargs))


def call_back(where, obj):
    """What a base class or mixin does first in each of its methods, by
    KNOB["callback"]: nothing ("pass"), the call in progress again ("reenter"),
    a method of another class of the side on `obj` ("cross"), or one of `obj`'s
    own methods ("self")."""
    mode = KNOB["callback"]
    if mode == "pass" or not CTX.armed:
        return
    if mode == "reenter":
        reenter(where)
        return
    if CTX.budget <= 0:
        return
    CTX.budget -= 1
    classes = CTX.side.classes
    ints = isinstance(obj, base_fields.IntField)
    if mode == "cross" and ints:
        _logged_call(where, mode, lambda: classes["Int64Field"].__init__(obj, value_max=5))
    elif mode == "cross":
        _logged_call(where, mode,
                     lambda: classes["DateField"].to_display(obj, date(1970, 1, 2)))
    elif ints:
        _logged_call(where, mode, lambda: type(obj).__init__(obj))
    else:
        _logged_call(where, mode, lambda: obj.to_display(date(1970, 1, 2)))


# ---- what hostile values do

DEFAULT_KINDS = ("none", "empty", "shorter", "longer", "overlong", "fresh")


class Falsy(Plain):
    """A fresh stand-in for a None default: false, and nothing else."""

    def __bool__(self):
        return False


def defaults_for(kind, original):
    """A replacement for a function's __defaults__ `original`: None, (), one value
    fewer, one more, more values than there are parameters ("overlong"), or new
    objects in place of the old ones ("fresh"; the old tuple may then be freed)."""
    values = tuple(original or ())
    if kind == "none":
        return None
    if kind == "empty":
        return ()
    if kind == "shorter":
        return values[1:]
    fresh = tuple(Falsy() if v is None else _fs(v) for v in values)
    if kind == "longer":
        return (_fs("surplus"),) + fresh
    if kind == "overlong":
        return (_fs("surplus"),) * 5 + fresh
    return fresh


def replace_defaults(kind):
    """Replaces the __defaults__ of the function the call goes through, when it is
    one of the side's own (the base classes' functions are shared by both sides)."""
    own = CTX.side.defaults.get(id(CTX.target))
    if own is not None and own[0] is CTX.target:
        CTX.target.__defaults__ = defaults_for(kind, own[1])


def _home(name):
    return builtins.__dict__ if name in ("max", "min") else CTX.side.globals()


def act(actions, where):
    """Does the actions of a hostile value, in order, while a call is made."""
    if not CTX.armed or CTX.busy:
        return
    for action in actions:
        kind = action[0]
        if kind == "collect":
            gc.collect()
        elif kind == "del-global":
            _home(action[1]).pop(action[1], None)
        elif kind == "rebind-global":
            _home(action[1])[action[1]] = action[2]
        elif kind == "defaults":
            replace_defaults(action[1])
        elif kind == "reenter":
            reenter(where)


def _name_of(obj):
    return getattr(obj, "__name__", None) or _safe_repr(obj)


def actions_text(actions):
    return "; ".join(" ".join(_name_of(a) if i else a for i, a in enumerate(action))
                     for action in actions)


# What a hostile value may do when the module touches it (one to three of these,
# in order; re-entry is the likeliest).
ACTIONS = [
    ("collect",), ("del-global", "datetime"), ("del-global", "date"), ("del-global", "time"),
    ("del-global", "timezone"), ("del-global", "max"), ("rebind-global", "date", DateSub),
    ("rebind-global", "time", datetime), ("rebind-global", "datetime", DatetimeSub),
    ("rebind-global", "timezone", SimpleNamespace(utc=UTC1)),
] + [("defaults", kind) for kind in DEFAULT_KINDS] + [("reenter",)] * 4


class Hostile(Plain):
    """Base of the plain hostile values: `actions` run in each hooked method."""

    def __init__(self, actions):
        self.actions = actions

    def __repr__(self):
        return f"{type(self).__name__}({actions_text(self.actions)})"


class HostileCount(Hostile):
    """Seconds or days: __index__, __float__ and __mul__ act, then answer."""

    def __index__(self):
        act(self.actions, "__index__")
        return 86400

    def __float__(self):
        act(self.actions, "__float__")
        return 86400.5

    def __mul__(self, other):
        act(self.actions, "__mul__")
        return 172800.0

    __rmul__ = __mul__


class HostileSpan(Hostile):
    """Subtracted from BASE or BASE from it: acts, then is seven days."""

    def __sub__(self, other):
        act(self.actions, "__sub__")
        return timedelta(days=7)

    __rsub__ = __sub__


class HostileFlag(Hostile):
    """An encoder or decoder: its truth and its call act first."""

    def __init__(self, actions, truth=True):
        super().__init__(actions)
        self.truth = truth

    def __bool__(self):
        act(self.actions, "__bool__")
        return self.truth

    def __call__(self, value):
        act(self.actions, "__call__")
        return value

    def __repr__(self):
        return f"HostileFlag({actions_text(self.actions)}, truth={self.truth})"


class HostileCmp(Hostile):
    """Comparisons act, then give NotImplemented."""

    def _compare(self, other):
        act(self.actions, "compare")
        return NotImplemented

    __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = _compare
    __hash__ = object.__hash__


def _acting(name, base_method):
    def method(self, *args):
        act(self.actions, name)
        return base_method(self, *args)
    method.__name__ = name
    return method


def hostile_number(name, base, hooked, doc):
    """A subclass of the number type `base` whose methods named in `hooked` act
    first; its instances are made as name(value, actions)."""
    def __new__(cls, value, actions):
        self = base.__new__(cls, value)
        self.actions = actions
        return self

    def __repr__(self):
        return f"{name}({base.__repr__(self)}; {actions_text(self.actions)})"

    namespace = {"__doc__": doc, "__new__": __new__, "__repr__": __repr__,
                 "__hash__": base.__hash__}
    namespace.update({method: _acting(method, getattr(base, method)) for method in hooked})
    return type(name, (base,), namespace)


_COMPARED = ("__lt__", "__le__", "__gt__", "__ge__", "__bool__", "__mul__", "__rmul__")
HostileInt = hostile_number(
    "HostileInt", int, _COMPARED,
    "A bound or a day count whose comparisons, __bool__ and __mul__ act first.")
HostileFloat = hostile_number(
    "HostileFloat", float, _COMPARED + ("__sub__", "__rsub__"),
    "A float whose comparisons, __bool__, __sub__ and __mul__ act first.")


class HostileDate(date):
    """A date whose strftime and __sub__ act first."""

    def __new__(cls, y, m, d, actions):
        self = date.__new__(cls, y, m, d)
        self.actions = actions
        return self

    strftime = _acting("strftime", date.strftime)
    __sub__ = _acting("__sub__", date.__sub__)

    def __repr__(self):
        return f"HostileDate({self.year}, {self.month}, {self.day}; {actions_text(self.actions)})"


class HostileDatetime(datetime):
    """An aware datetime whose strftime and __sub__ act first."""

    def __new__(cls, actions):
        self = datetime.__new__(cls, 1970, 1, 2, 3, 4, 5, tzinfo=timezone.utc)
        self.actions = actions
        return self

    strftime = _acting("strftime", datetime.strftime)
    __sub__ = _acting("__sub__", datetime.__sub__)

    def __repr__(self):
        return f"HostileDatetime(1970-01-02 03:04:05 UTC; {actions_text(self.actions)})"


class HostileTZ(tzinfo):
    """A zone whose utcoffset acts first; two hours east."""

    def __init__(self, actions):
        self.actions = actions

    def utcoffset(self, dt):
        act(self.actions, "utcoffset")
        return timedelta(hours=2)

    def dst(self, dt):
        return None

    def tzname(self, dt):
        return "HTZ"

    def __repr__(self):
        return f"HostileTZ({actions_text(self.actions)})"


HOSTILE_TYPES = (Hostile, HostileInt, HostileFloat, HostileDate, HostileDatetime, HostileTZ)

# For each pool, what a hostile value of it is made from (given its actions).
_HOSTILE_NUMBERS = [HostileCount, functools.partial(HostileInt, 3),
                    functools.partial(HostileFloat, 0.5)]
HOSTILE_MAKERS = {
    "value_db": _HOSTILE_NUMBERS,
    "value_internal": [functools.partial(HostileDate, 1970, 1, 2), HostileDatetime, HostileSpan,
                       HostileCount, functools.partial(HostileFloat, 1.5)],
    "value_display": [functools.partial(HostileFloat, 86400.0), HostileCount,
                      functools.partial(HostileDate, 1970, 1, 2)],
    "encoder": [HostileFlag, functools.partial(HostileFlag, truth=False)],
    "bound": [functools.partial(HostileInt, 5), functools.partial(HostileInt, -1),
              functools.partial(HostileFloat, 10.5), HostileCmp],
    "tz": [HostileTZ],
    "dt_format": [functools.partial(HostileDate, 2000, 1, 1)],
}
HOSTILE_MAKERS["general"] = [m for makers in HOSTILE_MAKERS.values() for m in makers]


# ---- encoders and decoders that call back

# A method of a class of the side, called back on a new instance with one argument.
CROSS = {
    "date-display": ("DateField", "to_display", lambda: date(1970, 1, 2)),
    "time-db": ("TimeField", "to_db", lambda: time(0, 2, 3)),
    "stamp-display": ("TimestampField", "to_display", lambda: 86400.0),
    "date-from-db": ("DateField", "from_db", lambda: 3),
}


class CallbackEncoder(Plain):
    """An encoder or decoder that makes the call in progress again ("reenter") and
    returns its argument, or calls another method of the side and returns both."""

    def __init__(self, mode):
        self.mode = mode

    def __call__(self, value):
        if not CTX.armed:
            return value
        if self.mode == "reenter":
            reenter("encoder")
            return value
        cls_name, method, arg = CROSS[self.mode]
        cls = CTX.side.classes[cls_name]
        return (value, getattr(cls(), method)(arg()))

    def __repr__(self):
        return f"CallbackEncoder({self.mode})"


# ---- keyword names that change the dictionaries holding them

def made_quietly(factory):
    """factory(), as arguments are made: the knobs at "pass", nothing armed (a
    factory may construct a field, whose base classes would misbehave)."""
    knob, armed = dict(KNOB), CTX.armed
    reset_knob()
    CTX.armed = False
    try:
        return factory()
    finally:
        set_knob(knob)
        CTX.armed = armed


def _holders(key, done):
    """The dictionaries that hold `key` as a key, except the caller's own and
    those in `done`."""
    return [r for r in gc.get_referrers(key)
            if type(r) is dict and r is not CTX.kwargs and not any(r is d for d in done)
            and any(k is key for k in list(r))]


class MutatingKey(str):
    """A keyword name that changes the dictionaries it sits in (other than the
    caller's own), each dictionary once per trigger: when it is compared equal to
    a string (on_eq), and when it is hashed (on_hash; the dictionary it is being
    put in does not hold it yet). A call `f(**d)` passes a copy of d, which is
    changed like any other; only the callee's dictionaries matter.

    Effects: ("replace", factory) its own value by a new object; ("delete",)
    itself; ("add", name, factory) another entry; ("clear",) every entry;
    ("collect",) a garbage collection."""

    def __new__(cls, text, on_eq=None, on_hash=None):
        self = str.__new__(cls, text)
        self.on_eq, self.on_hash = on_eq, on_hash
        self.done = {"eq": [], "hash": []}  # the dictionaries changed, per trigger
        return self

    def fresh(self):
        """A new key like this one, for one call: what a call's key holds must not
        be reached from another call (the other side's result holds its keys)."""
        return MutatingKey(str.__str__(self), self.on_eq, self.on_hash)

    def __eq__(self, other):
        equal = str.__eq__(self, other)
        if equal is True and self.on_eq is not None:
            self._fire("eq", self.on_eq)
        return equal

    def __ne__(self, other):
        return str.__ne__(self, other)

    def __hash__(self):
        if self.on_hash is not None:
            self._fire("hash", self.on_hash)
        return str.__hash__(self)

    def _fire(self, trigger, effect):
        if not CTX.armed or CTX.busy:
            return
        CTX.busy = True
        try:
            done = self.done[trigger]
            holders = _holders(self, done)
            if not holders:
                return
            done.extend(holders)
            kind = effect[0]
            if kind == "collect":
                gc.collect()
            for d in holders:
                if kind == "replace":
                    d[self] = made_quietly(effect[1])  # a new object that d alone holds
                elif kind == "delete":
                    d.pop(self, None)
                elif kind == "add":
                    d[effect[1]] = made_quietly(effect[2])
                elif kind == "clear":
                    d.clear()
            del holders
        finally:
            CTX.busy = False

    def __repr__(self):
        parts = [str.__repr__(self)]
        for label, effect in (("eq", self.on_eq), ("hash", self.on_hash)):
            if effect is not None:
                parts.append(f"{label}={effect_text(effect)}")
        return f"MutatingKey({', '.join(parts)})"


def effect_text(effect):
    if effect[0] == "replace":
        return f"replace by {_safe_repr(made_quietly(effect[1]))}"
    if effect[0] == "add":
        return f"add {effect[1]}={_safe_repr(made_quietly(effect[2]))}"
    return effect[0]


# ---- keys planted in the namespace the methods read

class CollidingKey(str):
    """A key of a module namespace whose hash is that of the global `target`, put
    before it in the namespace's probe order, so that a lookup of the global
    compares it first. Its first comparison while a call of its side is made does
    `action`: ("delete", name) or ("rebind", name, value) a global, ("collect",),
    or ("reinit",) run the module's initialisation again (on the module's side;
    the peer only collects) and collect garbage."""

    def __new__(cls, side, target, action):
        self = str.__new__(cls, f"\0collides with {target}")
        self.side, self.target, self.action, self.fired = side, target, action, False
        return self

    def __hash__(self):
        return hash(self.target)

    def __eq__(self, other):
        if CTX.armed and not CTX.busy and not self.fired and CTX.side is self.side:
            self.fired = True
            kind = self.action[0]
            if kind == "delete":
                self.side.globals().pop(self.action[1], None)
            elif kind == "rebind":
                self.side.globals()[self.action[1]] = self.action[2]
            else:
                if kind == "reinit" and self.side.module is quorval:
                    self.side.reinit()
                gc.collect()
        return False

    def __ne__(self, other):
        return True

    __repr__ = str.__repr__


def plant_colliding_key(side, target, action):
    """Puts a CollidingKey for `target` into the side's namespace: the global is
    taken out and put back after it, so that the key comes first in the probe
    order of the global's hash."""
    ns = side.globals()
    key = CollidingKey(side, target, action)
    old = ns.pop(target, DELETE)
    ns[key] = None
    if old is not DELETE:
        ns[target] = old
    return key


# The shared object's entry point, for another initialisation of the module in
# this process (as a load of the same file under another name would run).
_PYINIT = []


def initialise_again():
    """A new module made by the module's initialisation; sys.modules keeps its
    entry. The new module becomes the one whose namespace the methods read."""
    if not _PYINIT:
        init = ctypes.PyDLL(quorval.__file__).PyInit_quorval
        init.restype, init.argtypes = ctypes.py_object, []
        _PYINIT.append(init)
    entry = sys.modules.get("quorval")
    try:
        return _PYINIT[0]()
    finally:
        if entry is None:
            sys.modules.pop("quorval", None)
        else:
            sys.modules["quorval"] = entry


# ------------------------------------------- misbehaving classes in the MRO

# Behaviour of the class that sits between a module class and its base, and of
# the stress_bases double's own base classes; set per call, the same on both sides.
# "callback" (see call_back) is drawn only for the calls whose hostile family is
# "callbacks".
KNOB = {"init": "pass", "parse": "pass", "int_init": "pass", "callback": "pass"}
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
        call_back("StressMixin.__init__", self)
        if KNOB["init"] == "raise":
            raise StressError("mixin __init__")
        super().__init__(*args, **kwargs)
        if KNOB["init"] == "return":
            return 5  # dropped by the caller's super().__init__() call

    def from_display(self, value, runtime_display=None):
        call_back("StressMixin.from_display", self)
        return misparse(KNOB["parse"], value, super().from_display)

    def parse_date(self, value):
        call_back("StressMixin.parse_date", self)
        return misparse(KNOB["parse"], value, super().parse_date)


class IntStressMixin(base_fields.IntField):
    def __init__(self, **kwargs):
        call_back("IntStressMixin.__init__", self)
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
        # The side's own functions and their __defaults__, restored after each call.
        self.defaults = {}
        for name in CLASS_NAMES:
            for method in OWN_METHODS.get(name, ["__init__"]):
                func = vars(c[name])[method]
                self.defaults[id(func)] = (func, func.__defaults__)
        # After another initialisation of the module, a class of the newest module,
        # held weakly: its namespace may be freed once it is no longer the newest.
        self.newest = None

    def globals(self):
        """The namespace the side's methods read their globals from: the module's,
        or for quorval the newest module's after another initialisation."""
        cls = self.newest() if self.newest is not None else None
        if cls is None:
            return vars(self.module)
        return vars(cls)["__init__"].__globals__

    def reinit(self):
        """Runs the module's initialisation again; keeps no reference to the
        namespace that was read until now."""
        self.newest = weakref.ref(initialise_again().DateField)

    def restore_defaults(self):
        for func, defaults in self.defaults.values():
            if func.__defaults__ is not defaults:
                func.__defaults__ = defaults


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

# The factories of a pool that make a new object at every call (not a cached small
# int, None or a shared constant): what a key's effect puts in a dict is then
# referenced by that dict alone.
FRESH = {name: [f for f in pool if f() is not f()]
         for name, pool in dict(POOLS, self=FOREIGN_SELF).items()}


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
        self.knob["callback"] = "pass"
        self.mutation = self._mutation(rng) if rng.random() < 0.06 else None
        # Keyword entries that the call leaves out, and those whose values are made
        # by a key's effect rather than given (see effect_twin).
        self.kw_omit = self.kw_made = frozenset()
        # At most one family of objects that fight back per call: keys, values,
        # callbacks, or one of the mutations below.
        r = rng.random()
        if r < 0.05:
            self._hostile_keys(rng, family, params, varkw)
        elif r < 0.10:
            self._hostile_values(rng, family, params, offset)
        elif r < 0.14:
            self._callbacks(rng, family, params, offset)
        elif self.mutation is None:
            # Colliding keys mostly where the method reads that global.
            reads = READS.get(f"{family}.{self.method}", ())
            r = rng.random()
            if r < (0.1 if reads else 0.01):
                name = rng.choice(reads if reads and rng.random() < 0.9 else RESTORED)
                self.mutation = ("collide", name, self._colliding_action(rng))
            elif rng.random() < (0.04 if (family, self.method) in CYCLES_THROUGH else 0.005):
                # Mostly a cycle that the call goes through.
                through = CYCLES_THROUGH.get((family, self.method))
                self.mutation = ("cycle",) + rng.choice(
                    through if through and rng.random() < 0.9 else CYCLES)
            elif rng.random() < 0.03:
                kind = rng.choice(DEFAULT_KINDS)
                self.mutation = ("defaults", kind)
                if rng.random() < (0.8 if kind in ("longer", "overlong") else 0.3):
                    # One positional argument too many: the surplus text counts
                    # the defaults the function holds now.
                    while offset + len(self.args) <= len(params):
                        self.args.append(("v", self._value(rng, family, "extra")))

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
        return rng.choice(POOLS[self._pool(rng, family, pname)])()

    def _pool(self, rng, family, pname):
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
        return pool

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

    # ---- the hostile families

    def _actions(self, rng):
        actions = tuple(rng.sample(ACTIONS, rng.choice([1, 1, 2, 3])))
        if ("reenter",) not in actions and rng.random() < 0.3:
            actions += (("reenter",),)
        return actions

    def _hostile_value(self, rng, family, pname):
        pool = self._pool(rng, family, pname)
        makers = HOSTILE_MAKERS.get(pool) or HOSTILE_MAKERS["general"]
        return rng.choice(makers)(self._actions(rng))

    def _hostile_values(self, rng, family, params, offset):
        """Some arguments (and perhaps the receiver's zone) become hostile values."""
        slots = [("arg", j) for j in range(len(self.args)) if offset + j > 0]
        slots += [("kw", j) for j, (k, s) in enumerate(self.kwargs)
                  if s[0] == "v" and _key_text(k) != "self"]
        chosen = [slot for slot in slots if rng.random() < 0.5]
        if slots and not chosen:
            chosen = [rng.choice(slots)]
        for where, j in chosen:
            if where == "arg":
                pos = offset + j
                pname = params[pos] if pos < len(params) else "extra"
                self.args[j] = ("v", self._hostile_value(rng, family, pname))
            else:
                key = self.kwargs[j][0]
                pname = _key_text(key) if isinstance(key, str) else "extra"
                self.kwargs[j] = (key, ("v", self._hostile_value(rng, family, pname)))
        receiver = self.receiver
        if receiver and receiver[0] == "inst" and FAMILY[receiver[1]] not in INT_CLASSES \
                and rng.random() < 0.4:
            kwargs = dict(receiver[3], tz=HostileTZ(self._actions(rng)))
            self.receiver = ("inst", receiver[1], receiver[2], kwargs)

    def _callbacks(self, rng, family, params, offset):
        """Mixins and base classes call back; encoders and decoders call back."""
        self.knob["callback"] = rng.choice(["reenter", "cross", "self", "pass"])
        modes = ["reenter"] + list(CROSS)
        for j in range(len(self.args)):
            pos = offset + j
            if pos < len(params) and params[pos] in ("encoder", "decoder") and rng.random() < 0.7:
                self.args[j] = ("v", CallbackEncoder(rng.choice(modes)))
        for j, (key, spec) in enumerate(self.kwargs):
            if _key_text(key) in ("encoder", "decoder") and rng.random() < 0.7:
                self.kwargs[j] = (key, ("v", CallbackEncoder(rng.choice(modes))))
        # one more, by keyword, where the call leaves the parameter to its default
        taken = {_key_text(k) for k, _ in self.kwargs}
        by_keyword = params[max(len(self.args) + offset, self._shape(family)[1]):]
        for name in ("encoder", "decoder"):
            if name in by_keyword and name not in taken and rng.random() < 0.6:
                self.kwargs.append((name, ("v", CallbackEncoder(rng.choice(modes)))))

    def _hostile_keys(self, rng, family, params, varkw):
        """Keyword names become MutatingKeys; a `**kwargs` method may get one more,
        perhaps one that names its own parameter."""
        keys = [k for k, _ in self.kwargs]
        texts = {_key_text(k) for k in keys if isinstance(k, str)}
        if varkw and rng.random() < 0.7:
            # Mostly a parameter whose value the body uses (a "self" key mostly
            # ends in "multiple values for argument 'self'").
            extra = (["self"] + (["value_min", "value_max"] if family in INT_CLASSES
                                 else ["dt_format", "tz"] * 3) + ["name", "x"])
            name = rng.choice([n for n in extra if n not in texts] or ["x_extra"])
            if name not in texts:
                value = (self._self_spec(rng) if name == "self"
                         else ("v", self._value(rng, family, name)))
                self.kwargs.append((name, value))
                texts.add(name)
        if varkw and family in INT_CLASSES and rng.random() < 0.4:
            # A bound whose value the body replaces by a new object (the keyword dict
            # holds the only reference), then a hash that changes the dict while the
            # body hands its items on to the next __init__.
            name = rng.choice([n for n in ("value_min", "value_max") if n not in texts]
                              or ["x_extra"])
            if name not in texts:
                texts.add(name)
                key = MutatingKey(name, self._key_effect(rng, name, texts, ["replace"]),
                                  self._key_effect(rng, name, texts, ["clear", "delete",
                                                                      "replace"]))
                self.kwargs.append((key, ("v", self._value(rng, family, name))))
        entries = []
        for key, spec in self.kwargs:
            if type(key) in (str, StrSub, EqRaisingStr) and (
                    type(key) is EqRaisingStr or rng.random() < 0.7):
                key = self._mutating_key(rng, str.__str__(key), texts)
            entries.append((key, spec))
        self.kwargs = entries

    def _mutating_key(self, rng, text, texts):
        on_eq = self._key_effect(rng, text, texts) if rng.random() < 0.8 else None
        on_hash = self._key_effect(rng, text, texts) if rng.random() < 0.4 else None
        if on_eq is None and on_hash is None:
            on_eq = ("collect",)
        return MutatingKey(text, on_eq, on_hash)

    def _key_effect(self, rng, text, texts, kinds=("replace", "replace", "delete", "add",
                                                     "clear", "collect")):
        kind = rng.choice(kinds)
        pool = {"dt_format": "dt_format", "tz": "tz", "value_min": "bound",
                "value_max": "bound", "self": "self"}.get(text, "general")
        if kind == "replace":
            return ("replace", rng.choice(FRESH[pool]))
        if kind == "add":
            # never a parameter's name, nor a name the call passes
            names = [n for n in ("name", "x_added", "value_max", "encoding") if n not in texts]
            if names:
                name = rng.choice(names)
                texts.add(name)
                return ("add", name, rng.choice(FRESH["bound" if name == "value_max"
                                                     else "general"]))
            kind = "delete"
        return (kind,)

    def _colliding_action(self, rng):
        r = rng.random()
        if r < 0.35:
            return ("delete", rng.choice(RESTORED))
        if r < 0.6:
            victim = rng.choice(RESTORED)
            return ("rebind", victim, rng.choice(GLOBAL_VALUES[victim]))
        if r < 0.8:
            return ("collect",)
        return ("reinit",)

    # ---- what the call is

    def hostile_values(self):
        """The hostile values and callback encoders among the call's arguments
        and the receiver's."""
        found = []

        def visit(obj):
            if issubclass(type(obj), HOSTILE_TYPES + (CallbackEncoder,)):
                found.append(obj)
        specs = list(self.args) + [s for _, s in self.kwargs]
        if self.receiver and self.receiver[0] == "inst":
            for v in list(self.receiver[2]) + list(self.receiver[3].values()):
                visit(v)
        for spec in specs:
            if spec[0] == "v":
                visit(spec[1])
        return found

    def kinds(self):
        """The kinds of this call (tests/test_stress.py says what each is)."""
        kinds = set()
        init_target = self.method == "__init__" and FAMILY[self.key] in SIGNATURE_FAMILIES
        for key, _ in self.kwargs:
            if not isinstance(key, MutatingKey):
                continue
            kinds.add("mutating-keys")
            if init_target and key.on_hash and key.on_hash[0] in ("replace", "delete", "clear"):
                kinds.add("lent-kwargs")
        qualname = f"{FAMILY[self.key]}.__init__"
        if init_target:
            for i in self.fires_in_binding(qualname):
                if self.kwargs[i][0].on_eq[0] == "replace":
                    kinds.add("kwargs-entry-replaced")
        actions = []
        for value in self.hostile_values():
            if isinstance(value, CallbackEncoder):
                kinds.add("callback-encoders")
                if value.mode == "reenter":
                    kinds.add("reentry")
            else:
                kinds.add("hostile-values")
                actions.extend(value.actions)
        # the integer fields' __init__ has no __defaults__ of its own
        gains = self.method == "__init__" and FAMILY[self.key] in INT_CLASSES
        for action in actions:
            if action[0] == "defaults":
                kinds.add("defaults-replaced")
                if action[1] == "overlong":
                    kinds.add("overlong-defaults")
                if gains and action[1] in ("longer", "overlong"):
                    kinds.add("added-defaults")
            if action[0] == "reenter":
                kinds.add("reentry")
        if self.knob["callback"] != "pass":
            kinds.add("base-callbacks")
            if self.knob["callback"] == "reenter":
                kinds.add("reentry")
        m = self.mutation
        if m and m[0] == "collide":
            kinds.add("colliding-globals")
            if m[2][0] == "reinit":
                kinds.add("namespace-reinit")
        elif m and m[0] == "cycle":
            kinds.add("recursion-cycle")
        elif m and m[0] == "defaults":
            kinds.add("defaults-replaced")
            if m[1] == "overlong":
                kinds.add("overlong-defaults")
            if gains and m[1] in ("longer", "overlong"):
                kinds.add("added-defaults")
        return kinds

    def fires_in_binding(self, qualname):
        """The entries whose MutatingKey (with an on_eq effect) names a positional
        parameter of the module's `**kwargs` method `qualname`: the method takes
        that parameter out of its own keyword dict by a lookup, whose comparison
        runs the effect there."""
        if qualname not in SIGNATURES or not SIGNATURES[qualname][3]:
            return []
        if any(not isinstance(k, str) for i, (k, _) in enumerate(self.kwargs)
               if i not in self.kw_omit):
            return []  # the host rejects the call before the method binds anything
        params = SIGNATURES[qualname][0]
        return [i for i, (k, _) in enumerate(self.kwargs) if i not in self.kw_omit
                and isinstance(k, MutatingKey) and k.on_eq and str.__str__(k) in params]

    def effect_twin(self, qualname):
        """The same call with the effects of the keys that fire in the binding of
        `qualname` made beforehand, in parameter order, and those keys plain: a
        replaced value given as the new object, a deleted entry left out, an added
        one passed at the end, a cleared dict leaving only what earlier parameters
        took."""
        params = SIGNATURES[qualname][0]
        entries = [[k, s] for k, s in self.kwargs]
        omit, made = set(self.kw_omit), set(self.kw_made)
        firing = set(self.fires_in_binding(qualname))
        for i, param in enumerate(params):
            for j in sorted(firing):
                key = entries[j][0]
                if j in omit or str.__str__(key) != param:
                    continue
                effect = key.on_eq
                entries[j][0] = str.__str__(key)
                if effect[0] == "replace":
                    entries[j][1] = ("make", effect[1])
                    made.add(j)
                elif effect[0] == "delete":
                    omit.add(j)
                elif effect[0] == "add":
                    for n, entry in enumerate(entries):
                        if n not in omit and _key_text(entry[0]) == effect[1]:
                            entry[1] = ("make", effect[2])
                            made.add(n)
                            break
                    else:
                        entries.append([effect[1], ("make", effect[2])])
                        made.add(len(entries) - 1)
                elif effect[0] == "clear":
                    omit.update(n for n, entry in enumerate(entries)
                                if _key_text(entry[0]) not in params[:i])
        twin = copy.copy(self)
        twin.kwargs = [tuple(entry) for entry in entries]
        twin.kw_omit, twin.kw_made = frozenset(omit), frozenset(made)
        return twin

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
        m = self.mutation
        if m and m[0] == "callback":
            _, name, how, victim = m
            extra.append(f"global {name}: its {how} removes {victim}")
        elif m and m[0] == "collide":
            action = " ".join(_name_of(a) if i else a for i, a in enumerate(m[2]))
            extra.append(f"key colliding with global {m[1]}: its __eq__ does {action}")
        elif m and m[0] == "cycle":
            extra.append(f"{m[1]}.{m[2]} = {m[3]}.{m[4]} of the side")
        elif m and m[0] == "defaults":
            extra.append(f"the called function's __defaults__ made {m[1]}")
        elif m:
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
# The globals that each method reads at call time.
READS = {"DateField.__init__": ("timezone",), "DateField.to_display": ("date",),
         "TimeField.to_db": ("time", "datetime", "date", "timezone"),
         "TimestampField.to_display": ("datetime", "timezone")}
# What a CollidingKey may rebind a global to.
GLOBAL_VALUES = {"datetime": [DatetimeSub, 5], "date": [DateSub, datetime, 5],
                 "time": [TimeSub, datetime], "timezone": [SimpleNamespace(utc=UTC1), None]}
# The families whose __init__ is one of the module's `**kwargs` methods.
SIGNATURE_FAMILIES = INT_CLASSES + ("DateField", "TimeField")
# (owner, attribute, family, method): the side's method bound on a base class or
# mixin below it; a call through it comes back to the method itself.
CYCLES = [
    ("GeneralTimeField", "from_display", "DateField", "from_display"),
    ("GeneralTimeField", "from_display", "DateField", "from_db"),
    ("GeneralTimeField", "from_display", "TimeField", "from_display"),
    ("GeneralTimeField", "parse_date", "TimestampField", "from_display"),
    ("GeneralTimeField", "__init__", "DateField", "__init__"),
    ("GeneralTimeField", "__init__", "TimeField", "__init__"),
    ("IntField", "__init__", "Int64Field", "__init__"),
    ("IntField", "__init__", "UInt64Field", "__init__"),
    ("IntField", "__init__", "UInt32Field", "__init__"),
    ("StressMixin", "from_display", "DateField", "from_display"),
    ("IntStressMixin", "__init__", "Int32Field", "__init__"),
]
# The cycles that a call of (family, method) goes through.
CYCLES_THROUGH = {
    ("DateField", "from_display"): [CYCLES[0], CYCLES[9]],
    ("DateField", "from_db"): [CYCLES[1]],
    ("TimeField", "from_display"): [CYCLES[2]],
    ("TimestampField", "from_display"): [CYCLES[3]],
    ("DateField", "__init__"): [CYCLES[4]],
    ("TimeField", "__init__"): [CYCLES[5]],
    ("Int64Field", "__init__"): [CYCLES[6]],
    ("Int32Field", "__init__"): [CYCLES[6], CYCLES[10]],
    ("UInt64Field", "__init__"): [CYCLES[7]],
    ("UInt32Field", "__init__"): [CYCLES[7], CYCLES[8]],
}
CYCLE_OWNERS = {"GeneralTimeField": base_fields.GeneralTimeField,
                "IntField": base_fields.IntField, "StressMixin": StressMixin,
                "IntStressMixin": IntStressMixin}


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


NOT_AN_INPUT = object()  # in an inputs list: a value the caller did not give


def prepare(side, plan):
    """The callable, positional and keyword arguments, every input object in a
    fixed order, and the object whose state an __init__ call changes."""
    saved = dict(KNOB)
    KNOB.update({k: "pass" for k in KNOB})
    try:
        receiver = materialise(side, plan, plan.receiver) if plan.receiver else None
        args = [materialise(side, plan, s) for s in plan.args]
        kwargs, kw_inputs = {}, []
        for i, (k, s) in enumerate(plan.kwargs):
            if i in plan.kw_omit:
                kw_inputs.append(NOT_AN_INPUT)
                continue
            if isinstance(k, MutatingKey):
                k = k.fresh()
            kwargs[k] = value = materialise(side, plan, s)
            kw_inputs.append(NOT_AN_INPUT if i in plan.kw_made else value)
    finally:
        KNOB.update(saved)
    cls = side.classes[plan.key]
    if plan.form == "inst":
        func = getattr(receiver, plan.method)
    elif plan.form == "cls":
        func = getattr(cls, plan.method)
    else:
        func = cls
    inputs = [receiver] + args + kw_inputs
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


def save_globals(side):
    """The globals and builtins that calls may change, as they are now. Only the
    values are kept: the namespace is found again when they are put back (it may
    have been replaced meanwhile, and must not be held while the call runs)."""
    ns = side.globals()
    return ({n: ns.get(n, DELETE) for n in RESTORED},
            {n: builtins.__dict__.get(n, DELETE) for n in RESTORED + ("max", "min")})


def restore_globals(side, saved):
    for ns, values in ((side.globals(), saved[0]), (builtins.__dict__, saved[1])):
        for name, old in values.items():
            if ns.get(name, DELETE) is old:
                continue
            if old is DELETE:
                ns.pop(name, None)
            else:
                ns[name] = old


def apply_mutation(side, plan, target):
    """Change globals, base classes or defaults as the plan says; returns what
    undo_mutation needs besides the saved globals."""
    m = plan.mutation
    if m is None:
        return None
    builtin_ns = builtins.__dict__
    kind, name, value = (m + (None,))[:3]
    if kind == "collide":
        if value[0] == "reinit" and side.module is quorval:
            # The namespace the methods read is then one that only the module
            # holds, which the key's own initialisation may leave to be freed.
            side.reinit()
        return ("collide", plant_colliding_key(side, name, value))
    if kind == "cycle":
        owner = CYCLE_OWNERS[m[1]]
        old = vars(owner).get(m[2], DELETE)
        setattr(owner, m[2], vars(side.classes[m[3]])[m[4]])
        return ("cycle", owner, m[2], old)
    if kind == "defaults":
        own = side.defaults.get(id(target))
        if own is not None and own[0] is target:
            target.__defaults__ = defaults_for(m[1], own[1])
        return None
    module_ns = side.globals()
    if kind == "callback":
        how, victim = m[2], m[3]
        home = builtin_ns if name in ("max", "min") else module_ns
        victim_ns = builtin_ns if victim in ("max", "min") else module_ns
        make = {"call": DeletingCallable, "attrs": DeletingAttrs, "check": deleting_class}[how]
        home[name] = make(victim_ns, victim, REAL[name])
        return None
    if kind == "to-builtins":
        module_ns.pop(name, None)
        builtin_ns[name] = value
        return None
    ns = builtin_ns if kind == "builtin" else module_ns
    if value is DELETE:
        ns.pop(name, None)
    else:
        ns[name] = value
    return None


def undo_mutation(side, undo):
    if undo is None:
        return
    if undo[0] == "collide":
        side.globals().pop(undo[1], None)
    elif undo[0] == "cycle":
        _, owner, attr, old = undo
        if old is DELETE:
            delattr(owner, attr)
        else:
            setattr(owner, attr, old)


def set_knob(knob):
    KNOB.update(knob)
    double = getattr(base_fields, "KNOB", None)
    if double is not None:
        double.update(knob)


def reset_knob():
    set_knob({k: "pass" for k in KNOB})


class Made(SimpleNamespace):
    """One call made on one side: its outcome, its inputs, the function it bound
    through, its positional count and keyword names, the length of that
    function's __defaults__ when it was made, the subject's state afterwards,
    and what the hostile objects logged."""


def saved_attributes(values):
    """The attribute dictionaries of the objects among `values` that have one,
    with their contents: a call may set attributes on an argument (a base
    class's __init__ that gets it as `self`), and the other side, which is
    given the same objects, must find them as they were."""
    saved = []
    for value in values:
        attributes = getattr(value, "__dict__", None)
        if type(attributes) is dict:
            saved.append((attributes, dict(attributes)))
    return saved


def restore_attributes(saved):
    for attributes, items in saved:
        attributes.clear()
        attributes.update(items)


def call(side, plan):
    func, args, kwargs, inputs, subject = prepare(side, plan)
    saved_args = saved_attributes(list(args) + list(kwargs.values()))
    target = target_function(func, plan, side)
    saved = save_globals(side)
    undo = apply_mutation(side, plan, target)
    set_knob(plan.knob)
    defaults = getattr(target, "__defaults__", None) if isinstance(target, FunctionType) else None
    CTX.start(side, func, args, kwargs, target)
    try:
        result = func(*args, **kwargs)
        outcome = ("ok", result)
    except BaseException as exc:  # noqa: B902 - every outcome is compared
        outcome = ("exc", type(exc), str(exc))
    finally:
        events = CTX.stop()
        reset_knob()
        undo_mutation(side, undo)
        restore_globals(side, saved)
        side.restore_defaults()
    npos = len(args) + (1 if plan.form in ("inst", "new") else 0)
    if plan.form == "new" and outcome[0] == "ok":
        subject = outcome[1]
    state = snapshot(subject) if subject is not None else None
    restore_attributes(saved_args)
    return Made(out=outcome, inputs=inputs, target=target, npos=npos, keys=list(kwargs),
                ndefaults=len(defaults or ()), state=state, events=events)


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
    if issubclass(type(p), (float, Decimal)):
        return _same_float(p, q)  # NaN equals itself here
    if issubclass(type(p), Hostile):
        return p.actions == q.actions  # made anew with the same actions
    if p is not q and issubclass(type(p), (base_fields.IntField, base_fields.GeneralTimeField)):
        # Two instances of one class (a call and its twin on one side): their state.
        return same_value(snapshot(p), snapshot(q), p_inputs, q_inputs, depth + 1)
    if (type(p).__eq__ is object.__eq__ or issubclass(type(p), Plain)) \
            and not getattr(p, "__dict__", None) and not getattr(q, "__dict__", None):
        return True  # stateless test objects, made anew on each side
    if issubclass(type(p), (list, tuple)):
        return len(p) == len(q) and all(
            same_value(a, b, p_inputs, q_inputs, depth + 1) for a, b in zip(p, q))
    if issubclass(type(p), dict):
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
    if p[0] == "exc" and p[1] is RecursionError:
        # Its text names where the limit was hit ("... while calling a Python
        # object", "... in comparison"), which differs between the sides.
        return q[1] is RecursionError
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


def same_state(p, q):
    """Whether two calls (Made) left their subjects in the same state."""
    if p.state is None and q.state is None:
        return True
    return p.state is not None and q.state is not None and same_value(
        p.state, q.state, p.inputs, q.inputs)


def compare(plan, peer, module, stats):
    """The problems of one call: the module against the peer, or against the
    module's own oracle where the two must differ. Gives (problems, module's
    outcome, peer's outcome)."""
    q = call(module, plan)
    p = call(peer, plan)
    problems = []
    for label, made in (("quorval", q), ("peer", p)):
        if made.out[0] == "exc" and issubclass(made.out[1], SystemError) \
                or any("SystemError" in event for event in made.events):
            problems.append(f"{label} raised SystemError")
            stats["system_errors"] += 1
    qualname = getattr(q.target, "__qualname__", None)
    module_binding = (getattr(q.target, "__module__", None) == "quorval"
                      and qualname in SIGNATURES)
    compare_peer = True
    if module_binding and plan.fires_in_binding(qualname):
        # The module takes these parameters out of its own keyword dict, where the
        # key's effect happens; 3.9 only compares the key with the parameter names.
        tag = "keyword-dict-mutation"
        stats["differences"][tag] = stats["differences"].get(tag, 0) + 1
        compare_peer = False
        twin = plan.effect_twin(qualname)
        t = call(module, twin)
        if not same_outcome(t.out, q.out, t.inputs, q.inputs):
            problems.append(f"with the keys' effects made beforehand the module {show(t.out)}")
        elif not same_state(t, q):
            problems.append(f"with the keys' effects made beforehand the module leaves "
                            f"{_safe_repr(t.state)}, not {_safe_repr(q.state)}")
        elif t.events != q.events:
            problems.append(f"with the keys' effects made beforehand the module logs "
                            f"{t.events}, not {q.events}")
        twin_problems, _, _ = compare(twin, peer, module, stats)
        problems.extend(f"twin: {problem} (in {twin.describe()})" for problem in twin_problems)
    elif module_binding:
        required = required_binding_error(qualname, q.npos, q.keys, q.ndefaults)
        plain = plain_binding_error(qualname, q.npos, q.keys, q.ndefaults)
        if required is None:
            entry = stats["bodies"].setdefault(qualname, [0, 0])
            entry[0 if q.out[0] == "ok" else 1] += 1
        else:
            stats["binding_errors"] += 1
            if not is_expected(q.out, required):
                problems.append(f"module binding: expected {expected_text(required)}")
        if required != plain:
            if plain == KEYWORD_EQ:
                tag = "keyword-name-equality"
                compare_peer = False
                if required is None:
                    # As with plain str keys; an __init__ hands the keys on in kwargs,
                    # where whatever compares one (a dict, the base's binding) raises.
                    twin = call(module, plan.with_plain_keys())
                    if not (same_outcome(twin.out, q.out, twin.inputs, q.inputs) or (
                            SIGNATURES[qualname][3] and is_expected(q.out, KEYWORD_EQ))):
                        problems.append(f"plain str keys give {show(twin.out)}")
            elif (required is None) != (plain is None):
                problems.append(f"oracles disagree: required {required!r}, plain {plain!r}")
                tag = "oracles"
            else:
                compare_peer = False
                tag = difference_tag(required, plain)
            stats["differences"][tag] = stats["differences"].get(tag, 0) + 1
            if plain is not None and not is_expected(p.out, plain):
                problems.append(f"peer binding: expected {expected_text(plain)}")
    if compare_peer:
        if not same_outcome(p.out, q.out, p.inputs, q.inputs):
            problems.append("outcomes differ")
        elif not same_state(p, q):
            problems.append(f"instance state differs: peer {_safe_repr(p.state)}, "
                            f"quorval {_safe_repr(q.state)}")
        elif p.events != q.events:
            problems.append(f"calls made back differ: peer {p.events}, quorval {q.events}")
    name = f"{plan.key}.{plan.method}/{plan.form}"
    entry = stats["calls"].setdefault(name, [0, 0])
    entry[0 if q.out[0] == "ok" else 1] += 1
    return problems, q, p


def check(plan, peer, module, stats):
    """None when the call agrees, else a description of the mismatch."""
    problems, q, p = compare(plan, peer, module, stats)
    if not problems:
        return None
    return {"index": plan.index, "call": plan.describe(), "problems": problems,
            "quorval": show(q.out), "peer": show(p.out)}


def run_side_only(side, plans):
    for plan in plans:
        call(side, plan)


def selected(kinds, skip, focus):
    """Whether a call of these kinds runs: none of them is left out, and one is
    the focus."""
    return not kinds & skip and (focus is None or focus in kinds)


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
    skip = set(filter(None, os.environ.get("QUORVAL_STRESS_SKIP", "").split(",")))
    focus = os.environ.get("QUORVAL_STRESS_FOCUS") or None
    if only is not None:
        skip, focus = set(), None  # a replay runs its call whatever its kinds
    trace_path = os.environ.get("QUORVAL_STRESS_TRACE")
    trace = open(trace_path, "w") if trace_path else None
    peer, module = Side(quorval_peer), Side(quorval)
    if hasattr(base_fields, "CALLBACK"):
        base_fields.CALLBACK = call_back  # the double's base classes call back
    stats = {"seed": seed, "count": count, "bases": base_fields.__file__, "calls": {},
             "differences": {}, "binding_errors": 0, "system_errors": 0, "peer_deviations": 0, "mismatches": [], "problem_kinds": {}, "bodies": {},
             "mismatch_count": 0, "kinds": {}, "skipped": {}, "run": 0}
    indices = [int(only)] if only is not None else range(count)
    for index in indices:
        plan = Plan(index, seed)
        kinds = plan.kinds()
        if not selected(kinds, skip, focus):
            for kind in kinds & skip:
                stats["skipped"][kind] = stats["skipped"].get(kind, 0) + 1
            continue
        if trace:
            trace.seek(0)
            trace.write(f"{index}\n")
            trace.truncate()
            trace.flush()
        stats["run"] += 1
        for kind in kinds:
            stats["kinds"][kind] = stats["kinds"].get(kind, 0) + 1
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
    if only is None and focus is None and count >= 500:
        plans = [plan for plan in map(lambda i: Plan(i, seed), range(500))
                 if selected(plan.kinds(), skip, None)]
        stats["leaked_blocks"] = leak_check(peer, module, plans)
    if trace:
        trace.close()
        os.unlink(trace_path)
    print(json.dumps(stats))


if __name__ == "__main__":
    main()
