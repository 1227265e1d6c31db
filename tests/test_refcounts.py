"""Reference and memory balance of every method.

Each scenario is one call of one of the fourteen methods: its main path, its
pass-through path where it has one, each kind of binding TypeError, and an
exception raised inside the body (by a base class, an `encoder`, a `strftime`
or a `__sub__`). `check_balanced` warms a scenario up, runs it many times, and
then requires that neither the reference count of any object the call touches
(the arguments, the field instance and its classes, the function object, its
`__defaults__` tuple and `__closure__` cells, and the module's own objects)
nor the interpreter's count of allocated memory blocks has moved.

The base-class exceptions come from mixins put between a quorval class and
its base in the MRO (class RDate(DateField, RaisingTimeBase)): zero-argument
super() in DateField's methods reaches the mixin, in this process.
"""
import gc
import itertools
import json
import sys
from datetime import date, time, timedelta, timezone

import pytest

import quorval
from qez_fields.fields import GeneralTimeField, IntField

WARMUP = 40
ROUNDS = 400

# sys.getallocatedblocks() counts the blocks in use in pymalloc, the host's
# small-object allocator. The host keeps freed objects for reuse in its free
# lists (frames, floats, tuples, lists, dicts) and one spare frame per Python
# code object; those stay allocated blocks, and how many of them are spare at a
# given moment depends on the order in which the last calls released their
# objects, so the count jitters by a few blocks from one run to the next
# without growing with the number of calls. A leak grows with it: one object
# per call is at least ROUNDS blocks. So the check allows BLOCK_SLACK blocks and
# takes the best of ATTEMPTS runs. The type attribute cache is a static array
# and holds no blocks (it holds references to attribute names, which is why no
# interned name is among the objects whose counts are compared).
# Under PYTHONMALLOC=malloc (the sanitizer run) pymalloc is off and the count
# is always 0: there only the reference counts are compared.
BLOCK_SLACK = 8
ATTEMPTS = 3


class Boom(Exception):
    """What the raising doubles raise."""


def module_objects():
    """The objects the module made and holds: classes, functions, their default
    tuples and cells, class attributes, and the globals the bodies read."""
    out = [
        quorval.datetime, quorval.timezone, quorval.date, quorval.time,
        quorval.Any, quorval.Union, quorval.IntField, quorval.GeneralTimeField,
        timezone.utc, GeneralTimeField.BASE,
    ]
    for name in ("Int64Field", "UInt64Field", "Int32Field", "UInt32Field",
                 "DateField", "TimeField", "TimestampField", "DateTimeField"):
        cls = getattr(quorval, name)
        out.append(cls)
        for attr, value in vars(cls).items():
            if attr.startswith("__") and attr != "__init__":
                continue
            out.append(value)
            if callable(value) and hasattr(value, "__code__"):
                out.extend(value.__defaults__ or ())
                out.append(value.__defaults__)
                out.extend(value.__closure__ or ())
    # The integer limits, as the constructors hand them on.
    for cls in (quorval.Int64Field, quorval.UInt64Field, quorval.Int32Field, quorval.UInt32Field):
        f = cls(value_min=-(10**40), value_max=10**40)
        out += [f.value_min, f.value_max]
    return out


def _countable(obj):
    # None, booleans, small ints and one-character strings are shared by the
    # whole host and move with anything: their counts say nothing about us.
    if obj is None or isinstance(obj, bool):
        return False
    if type(obj) is int and -5 <= obj <= 256:
        return False
    if type(obj) is str and len(obj) <= 1:
        return False
    return True


def _dedupe(objs):
    seen, out = set(), []
    for o in objs:
        if id(o) not in seen and _countable(o):
            seen.add(id(o))
            out.append(o)
    return out


def _run(call, times):
    for _ in itertools.repeat(None, times):  # no loop counter to allocate
        call()


def check_balanced(call, involved, *, rounds=ROUNDS):
    """Warm `call` up, run it `rounds` times, and fail if a reference count of
    `involved` changed or the allocated block count grew (beyond the jitter
    explained above, in each of ATTEMPTS runs)."""
    involved = _dedupe(list(involved) + module_objects())
    _run(call, WARMUP)
    growth = []
    for _ in range(ATTEMPTS):
        gc.collect()
        before = [sys.getrefcount(o) for o in involved]
        blocks = sys.getallocatedblocks()
        _run(call, rounds)
        gc.collect()
        growth.append(sys.getallocatedblocks() - blocks)
        after = [sys.getrefcount(o) for o in involved]
        moved = [(repr(o)[:60], b, a) for o, b, a in zip(involved, before, after) if a != b]
        assert not moved, f"reference counts moved (object, before, after): {moved}"
        if growth[-1] <= BLOCK_SLACK:
            return
    pytest.fail(f"allocated blocks grew by {growth} in {ATTEMPTS} runs of {rounds} calls")


def returning(func, args, kwargs, expected):
    """A scenario that must return `expected`, or a result for which the
    predicate `expected` holds (an identity test for a pass-through)."""

    def call():
        result = func(*args, **kwargs)
        if callable(expected):
            assert expected(result), result
        else:
            assert result == expected, (result, expected)

    return call


def raising(func, args, kwargs, exc_type, text):
    """A scenario that must raise `exc_type` whose message holds `text`."""

    def call():
        try:
            func(*args, **kwargs)
        except exc_type as exc:
            assert text in str(exc), str(exc)
        else:
            raise AssertionError(f"no {exc_type.__name__} from {func.__qualname__}")

    return call


# ---------------------------------------------------------------------------
# Doubles: base-class steps that raise, values whose protocol methods raise


class RaisingIntBase(IntField):
    def __init__(self, **kwargs):
        if kwargs.get("boom"):
            raise Boom("IntField.__init__")
        super().__init__(**kwargs)


class RaisingTimeBase(GeneralTimeField):
    """Raises from __init__ when given boom=True, and from from_display and
    parse_date on an instance whose `fail` is true."""

    fail = False

    def __init__(self, *args, **kwargs):
        if kwargs.pop("boom", False):
            raise Boom("GeneralTimeField.__init__")
        super().__init__(*args, **kwargs)

    def from_display(self, value, runtime_display=None):
        if self.fail:
            raise Boom("from_display")
        return super().from_display(value)

    def parse_date(self, value):
        if self.fail:
            raise Boom("parse_date")
        return super().parse_date(value)


class RInt64(quorval.Int64Field, RaisingIntBase):
    pass


class RUInt64(quorval.UInt64Field, RaisingIntBase):
    pass


class RInt32(quorval.Int32Field, RaisingIntBase):
    pass


class RUInt32(quorval.UInt32Field, RaisingIntBase):
    pass


class RDate(quorval.DateField, RaisingTimeBase):
    pass


class RTime(quorval.TimeField, RaisingTimeBase):
    pass


class RStamp(quorval.TimestampField, RaisingTimeBase):
    pass


class BadStrftime(date):
    def strftime(self, fmt):
        raise Boom("strftime")


class BadSub:
    def __sub__(self, other):
        raise Boom("__sub__")

    def __rsub__(self, other):
        raise Boom("__rsub__")


def bad_encoder(value):
    raise Boom("encoder")


def failing(cls, **kwargs):
    inst = cls(**kwargs)
    inst.fail = True
    return inst


# ---------------------------------------------------------------------------
# Scenarios

UTC = timezone.utc
DAY = date(2024, 2, 29)
DAYS = DAY - date(1970, 1, 1)
CLOCK = time(12, 34, 56, 500000)
CLOCK_SECONDS = 12 * 3600 + 34 * 60 + 56.5
STAMP = 1709210096.25
# Arguments made at run time, so that no code object's constants share them.
LO, HI = int("12345"), int("67890")
HUGE = 10**30
OTHER = object()


def _int_scenarios():
    out = []
    limits = {
        RInt64: (-(2**63), 2**63 - 1),
        RUInt64: (0, 2**64 - 1),
        RInt32: (-(2**31), 2**31 - 1),
        RUInt32: (0, 2**32 - 1),
    }
    for cls, (low, high) in limits.items():
        base = cls.__mro__[1]
        name = base.__name__
        out += [
            (f"{name}: bounds kept", cls,
             returning(cls, (), {"value_min": LO, "value_max": HI},
                       lambda f: f.value_min is LO and f.value_max is HI),
             [LO, HI]),
            (f"{name}: bounds limited", cls,
             returning(cls, (), {"value_min": -HUGE, "value_max": HUGE},
                       lambda f, lo=low, hi=high: (f.value_min, f.value_max) == (lo, hi)),
             [HUGE]),
            (f"{name}: base __init__ raises", cls,
             raising(cls, (), {"boom": True, "value_max": HI}, Boom, "IntField"), [HI]),
            (f"{name}: bound not comparable", cls,
             raising(cls, (), {"value_max": OTHER}, TypeError, "not supported"), [OTHER]),
        ]
    return out


def _time_scenarios():
    date_field = RDate()
    date_fail = failing(RDate)
    time_field = RTime()
    time_fail = failing(RTime)
    stamp = RStamp("%Y-%m-%d %H:%M:%S", tz=UTC)
    stamp_fail = failing(RStamp, dt_format="%Y", tz=UTC)
    stamp_badfmt = RStamp(42, tz=UTC)  # strftime rejects a format that is no str
    bad_base = RTime()
    bad_base.BASE = BadSub()
    day_text = "20240229"
    odd_day = BadStrftime(2024, 2, 29)
    minus = BadSub()
    plain = int("19782")
    zone = timezone(timedelta(hours=3))
    extra = " ".join(["field", "name"])
    fl = STAMP * 1.0
    return [
        # DateField.__init__
        ("DateField.__init__: defaults", RDate,
         returning(RDate, (), {}, lambda f: f.dt_format == "%Y%m%d" and f.tz is UTC), []),
        ("DateField.__init__: format, tz and keywords", RDate,
         returning(RDate, ("%d.%m.%Y", zone), {"name": extra},
                   lambda f: f.dt_format == "%d.%m.%Y" and f.name is extra), [zone, extra]),
        ("DateField.__init__: base raises", RDate,
         raising(RDate, (), {"boom": True, "name": extra}, Boom, "__init__"), [extra]),
        # DateField.from_db
        ("DateField.from_db: main", date_field,
         returning(date_field.from_db, (plain,), {}, DAY), [plain]),
        ("DateField.from_db: decoder ignored", date_field,
         returning(date_field.from_db, (plain, bad_encoder), {}, DAY), [plain, bad_encoder]),
        ("DateField.from_db: base raises", date_fail,
         raising(date_fail.from_db, (plain,), {}, Boom, "from_display"), [plain]),
        ("DateField.from_db: no product", date_field,
         raising(date_field.from_db, (OTHER,), {}, TypeError, "unsupported"), [OTHER]),
        # DateField.to_db
        ("DateField.to_db: main", date_field,
         returning(date_field.to_db, (DAY,), {}, DAYS.days), [DAY]),
        ("DateField.to_db: encoder", date_field,
         returning(date_field.to_db, (DAY, OTHER), {"encoder": str}, "19782"), [DAY, OTHER]),
        ("DateField.to_db: encoder raises", date_field,
         raising(date_field.to_db, (DAY, None, bad_encoder), {}, Boom, "encoder"),
         [DAY, bad_encoder]),
        ("DateField.to_db: __sub__ raises", date_field,
         raising(date_field.to_db, (minus,), {}, Boom, "__sub__"), [minus]),
        # DateField.from_display
        ("DateField.from_display: string", date_field,
         returning(date_field.from_display, (day_text,), {}, DAY), [day_text]),
        ("DateField.from_display: float", date_field,
         returning(date_field.from_display, (fl,), {}, DAY), [fl]),
        ("DateField.from_display: pass-through", date_field,
         returning(date_field.from_display, (plain, OTHER), {}, lambda r: r is plain),
         [plain, OTHER]),
        ("DateField.from_display: base raises", date_fail,
         raising(date_fail.from_display, (day_text,), {}, Boom, "from_display"), [day_text]),
        # DateField.to_display
        ("DateField.to_display: main", date_field,
         returning(date_field.to_display, (DAY,), {}, day_text), [DAY]),
        ("DateField.to_display: pass-through", date_field,
         returning(date_field.to_display, (plain,), {}, lambda r: r is plain), [plain]),
        ("DateField.to_display: strftime raises", date_field,
         raising(date_field.to_display, (odd_day,), {}, Boom, "strftime"), [odd_day]),
        # TimeField.__init__
        ("TimeField.__init__: defaults", RTime,
         returning(RTime, (), {}, lambda f: f.dt_format == "%H:%M:%S" and f.tz is None), []),
        ("TimeField.__init__: format, tz and keywords", RTime,
         returning(RTime, ("%H%M",), {"tz": zone, "name": extra},
                   lambda f: f.tz is zone and f.name is extra), [zone, extra]),
        ("TimeField.__init__: base raises", RTime,
         raising(RTime, (), {"boom": True, "tz": zone}, Boom, "__init__"), [zone]),
        # TimeField.from_display
        ("TimeField.from_display: main", time_field,
         returning(time_field.from_display, ("12:34:56",), {}, time(12, 34, 56)), []),
        ("TimeField.from_display: base raises", time_fail,
         raising(time_fail.from_display, (OTHER,), {}, Boom, "from_display"), [OTHER]),
        # TimeField.to_db
        ("TimeField.to_db: main", time_field,
         returning(time_field.to_db, (CLOCK,), {}, CLOCK_SECONDS), [CLOCK]),
        ("TimeField.to_db: encoder", time_field,
         returning(time_field.to_db, (CLOCK, None), {"encoder": str}, str(CLOCK_SECONDS)),
         [CLOCK]),
        ("TimeField.to_db: pass-through", time_field,
         returning(time_field.to_db, (plain,), {}, lambda r: r is plain), [plain]),
        ("TimeField.to_db: pass-through with encoder", time_field,
         returning(time_field.to_db, (plain, None, str), {}, "19782"), [plain]),
        ("TimeField.to_db: encoder raises", time_field,
         raising(time_field.to_db, (CLOCK,), {"encoder": bad_encoder}, Boom, "encoder"),
         [CLOCK, bad_encoder]),
        ("TimeField.to_db: encoder raises on pass-through", time_field,
         raising(time_field.to_db, (plain,), {"encoder": bad_encoder}, Boom, "encoder"),
         [plain, bad_encoder]),
        ("TimeField.to_db: __sub__ raises", bad_base,
         raising(bad_base.to_db, (CLOCK,), {}, Boom, "__rsub__"), [CLOCK, bad_base.BASE]),
        # TimestampField.from_display
        ("TimestampField.from_display: main", stamp,
         returning(stamp.from_display, ("2024-02-29 12:34:56",), {}, 1709210096.0), []),
        ("TimestampField.from_display: parse_date raises", stamp_fail,
         raising(stamp_fail.from_display, (fl, OTHER), {}, Boom, "parse_date"), [fl, OTHER]),
        # TimestampField.to_display
        ("TimestampField.to_display: main", stamp,
         returning(stamp.to_display, (fl,), {}, "2024-02-29 12:34:56"), [fl]),
        ("TimestampField.to_display: strftime raises", stamp_badfmt,
         raising(stamp_badfmt.to_display, (fl,), {}, TypeError, "strftime"), [fl]),
        ("TimestampField.to_display: fromtimestamp rejects", stamp,
         raising(stamp.to_display, (OTHER,), {}, TypeError, ""), [OTHER]),
    ]


def _involved_of(owner):
    """The instance (if any) and its classes (module_objects() adds the
    functions, defaults and cells)."""
    cls = owner if isinstance(owner, type) else type(owner)
    out = [] if owner is cls else [owner]
    return out + list(cls.__mro__[:-1])


BODY_SCENARIOS = _int_scenarios() + _time_scenarios()


@pytest.mark.parametrize("owner, call, extra",
                         [s[1:] for s in BODY_SCENARIOS], ids=[s[0] for s in BODY_SCENARIOS])
def test_calls_are_balanced(owner, call, extra):
    check_balanced(call, _involved_of(owner) + extra)


# ---------------------------------------------------------------------------
# Binding errors, derived from each method's own signature


def _binding_cases(func, owner, values):
    """(kind, args, kwargs, message part) for each binding error that `func`
    can raise. `values` are good arguments for the parameters after self."""
    code = func.__code__
    m, k = code.co_argcount, code.co_posonlyargcount
    names = code.co_varnames[:m]
    var_kw = bool(code.co_flags & 0x08)
    ndefaults = len(func.__defaults__ or ())
    required = values[: m - 1 - ndefaults]
    cases = [
        ("missing", (), {}, "missing"),
        ("surplus", (owner, *values, OTHER), {}, "positional argument"),
        ("non-string keyword", (owner, *required), {1: OTHER}, "keywords must be strings"),
    ]
    if m - 1 >= k:
        # The last parameter, which a keyword can name, given also by position.
        cases.append(("multiple values", (owner, *values[: m - 1]), {names[m - 1]: OTHER},
                      "multiple values"))
    if k >= 2:
        cases.append(("positional-only by keyword", (owner,), {names[1]: OTHER},
                      "positional-only"))
    if not var_kw:
        cases.append(("unexpected keyword", (owner, *required), {"bogus": OTHER},
                      "unexpected keyword"))
    return cases


def _binding_scenarios():
    date_field = quorval.DateField()
    time_field = quorval.TimeField()
    stamp = quorval.TimestampField()
    targets = [
        (quorval.Int64Field.__init__, quorval.Int64Field(), ()),
        (quorval.UInt64Field.__init__, quorval.UInt64Field(), ()),
        (quorval.Int32Field.__init__, quorval.Int32Field(), ()),
        (quorval.UInt32Field.__init__, quorval.UInt32Field(), ()),
        (quorval.DateField.__init__, date_field, ("%Y", None)),
        (quorval.DateField.from_db, date_field, (LO, None)),
        (quorval.DateField.to_db, date_field, (DAY, None, None)),
        (quorval.DateField.from_display, date_field, ("20240229", None)),
        (quorval.DateField.to_display, date_field, (DAY, None)),
        (quorval.TimeField.__init__, time_field, ("%H", None)),
        (quorval.TimeField.from_display, time_field, ("12:00:00", None)),
        (quorval.TimeField.to_db, time_field, (CLOCK, None, None)),
        (quorval.TimestampField.from_display, stamp, ("x", None)),
        (quorval.TimestampField.to_display, stamp, (STAMP, None)),
    ]
    out = []
    for func, owner, values in targets:
        for kind, args, kwargs, text in _binding_cases(func, owner, values):
            call = raising(func, args, kwargs, TypeError, text)
            extra = [func, func.__defaults__, *(func.__closure__ or ()), *values]
            out.append((f"{func.__qualname__}: {kind}", owner, call, extra))
    return out


BINDING_SCENARIOS = _binding_scenarios()


@pytest.mark.parametrize("owner, call, extra",
                         [s[1:] for s in BINDING_SCENARIOS],
                         ids=[s[0] for s in BINDING_SCENARIOS])
def test_binding_errors_are_balanced(owner, call, extra):
    check_balanced(call, _involved_of(owner) + extra)


def test_unpacked_mapping_is_balanced():
    # The integer constructors write the bounds into their own kwargs; the
    # caller's mapping and its values keep their counts.
    mapping = {"value_min": LO, "value_max": HUGE, "name": "".join(["bound", "ed"])}
    call = returning(quorval.Int32Field, (), mapping, lambda f: f.value_max == 2**31 - 1)
    check_balanced(call, [mapping, *mapping.values(), quorval.Int32Field])
    assert mapping == {"value_min": LO, "value_max": HUGE, "name": "bounded"}


# ---------------------------------------------------------------------------
# A failed import followed by a successful one, in a fresh interpreter

REIMPORT = r"""
import gc, itertools, json, sys
import qez_fields.fields as base

def growth(fn, rounds, slack):
    # Blocks gained by `rounds` calls of fn, run up to three times: the host's
    # free lists make one run jitter by a few blocks (see BLOCK_SLACK).
    seen = []
    for _ in range(3):
        gc.collect()
        blocks = sys.getallocatedblocks()
        for _ in itertools.repeat(None, rounds):
            fn()
        gc.collect()
        seen.append(sys.getallocatedblocks() - blocks)
        if seen[-1] <= slack:
            break
    return seen

def attempt():
    try:
        import quorval
    except RuntimeError:
        return
    raise SystemExit("the import should have failed")

def counts(objs):
    return [sys.getrefcount(o) for o in objs]

base.FAIL = True
for _ in range(3):
    attempt()
# What the first failed run left behind: the classes the double keeps, their
# functions, default tuples and cells.
leftovers = []
for cls in base.MADE:
    leftovers.append(cls)
    for value in list(vars(cls).values()):
        if hasattr(value, "__code__"):
            leftovers += [value, value.__defaults__, *(value.__closure__ or ())]
leftovers = [o for o in leftovers if o is not None]
gc.collect()
refs_failed = counts(leftovers)
failed_growth = growth(attempt, 20, SLACK)
refs_after_failures = counts(leftovers)

base.FAIL = False
import quorval
assert "quorval" in sys.modules

old_date = next(c for c in base.MADE if c.__name__ == "DateField")
old_time = next(c for c in base.MADE if c.__name__ == "TimeField")
fields = [
    (quorval.DateField(), old_date(), quorval.TimeField(), old_time(),
     quorval.TimestampField("%H:%M", tz=quorval.timezone.utc))
]
from datetime import date, time

def calls():
    for d_new, d_old, t_new, t_old, stamp in fields:
        for d in (d_new, d_old):
            assert d.to_db(d.from_db(19782)) == 19782
            assert d.to_display(d.from_display("20240229")) == "20240229"
            assert d.from_display(None) is None
        for t in (t_new, t_old):
            assert t.to_db(time(0, 2, 3)) == 123.0
            assert t.from_display("00:02:03") == time(0, 2, 3)
        assert stamp.to_display(123.0) == "00:02"
        quorval.Int32Field(value_min=-10**30)
        quorval.UInt32Field(value_max=10**30)

for _ in range(100):
    calls()
gc.collect()
refs_before_calls = counts(leftovers)
call_growth = growth(calls, 300, SLACK)
print(json.dumps({
    "failed_growth": failed_growth,
    "leftovers_through_failures": [refs_failed, refs_after_failures],
    "call_growth": call_growth,
    "leftovers_through_calls": [refs_before_calls, counts(leftovers)],
    "made_in_failed_runs": len(base.MADE),
}))
"""


def test_failed_then_successful_import_is_balanced(fresh):
    code = REIMPORT.replace("SLACK", str(BLOCK_SLACK))
    out = json.loads(fresh(code, "refs_reimport").stdout)
    # The double keeps the classes of the first failed run only.
    assert out["made_in_failed_runs"] == 7
    # A failed import leaves nothing behind that the next one adds to ...
    assert min(out["failed_growth"]) <= BLOCK_SLACK, out["failed_growth"]
    before, after = out["leftovers_through_failures"]
    assert before == after
    # ... and after the successful one, calls on its classes and on those of
    # the failed run neither allocate for good nor touch the leftovers.
    assert min(out["call_growth"]) <= BLOCK_SLACK, out["call_growth"]
    before, after = out["leftovers_through_calls"]
    assert before == after


# ---------------------------------------------------------------------------
# Defaults that a running call has bound

DEFAULTS_HELD = r"""
import os, sys
from datetime import date, datetime, time, timezone
import quorval

freed = []

class Encoder:
    def __call__(self, value):
        return ("encoded", value)
    def __del__(self):
        freed.append("encoder")

class Format(str):
    def __del__(self):
        freed.append("dt_format")

def check(what):
    # Called from inside the method body, after its defaults were replaced.
    if freed:
        print(what, "lost its bound default:", freed)
        sys.stdout.flush()
        os._exit(3)  # go no further: the call would use freed memory

def to_db_probe(cls, base, value):
    func = cls.to_db
    shared = func.__defaults__

    class Sub(cls):
        @property
        def BASE(self):
            func.__defaults__ = shared  # drops the tuple that held the encoder
            check(func.__qualname__)
            return base

    field = Sub()
    freed.clear()
    func.__defaults__ = (None, Encoder())
    result = field.to_db(value)
    return result, freed == ["encoder"]  # released once the call is over

def init_probe():
    func = quorval.DateField.__init__
    shared = func.__defaults__

    class Zones:
        @property
        def utc(self):
            func.__defaults__ = shared  # drops the tuple that held dt_format
            check(func.__qualname__)
            return timezone.utc

    freed.clear()
    func.__defaults__ = (Format("%d/%m/%Y"), None)
    quorval.timezone = Zones()
    try:
        return quorval.DateField().dt_format
    finally:
        quorval.timezone = timezone

print(repr(to_db_probe(quorval.DateField, date(1970, 1, 1), date(1970, 1, 2))))
print(repr(to_db_probe(quorval.TimeField, datetime(1970, 1, 1, tzinfo=timezone.utc),
                       time(0, 2, 3))))
print(repr(init_probe()))
"""


def test_bound_defaults_outlive_a_replacement_during_the_call(fresh):
    # A call holds on to the default values it bound, as a Python function's
    # frame does: the body may run code (a property, here) that replaces the
    # function's __defaults__, and the values must stay alive until it returns.
    proc = fresh(DEFAULTS_HELD, check=False)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert proc.stdout.splitlines() == [
        "(('encoded', 1), True)",
        "(('encoded', 123.0), True)",
        "'%d/%m/%Y'",
    ]
