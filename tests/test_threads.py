"""Several threads at once: calls of every method from many threads, and an
import of quorval that other threads race with calls.

The threads share the interpreter lock, so what these tests catch is state
that a call leaves between two of its own steps (the base classes are plain
Python, and the interpreter switches threads inside them) and an import that
hands out a class before it is ready. A very short switch interval makes the
threads change hands inside nearly every call.
"""
import json
import sys
import threading
from datetime import date, datetime, time, timedelta, timezone

import pytest

import quorval

THREADS = 8
ROUNDS = 150
TIMEOUT = 8.0  # seconds for the threads of one test to finish

UTC = timezone.utc
EPOCH = date(1970, 1, 1)
DATE_FORMATS = ["%Y%m%d", "%d.%m.%Y", "%Y-%m-%d", "%m/%d/%Y"]
TIME_FORMATS = ["%H:%M:%S", "%H%M%S"]
STAMP_FORMATS = ["%Y-%m-%d %H:%M:%S", "%d.%m.%Y %H:%M:%S"]
INT_LIMITS = {
    quorval.Int64Field: (-(2**63), 2**63 - 1),
    quorval.UInt64Field: (0, 2**64 - 1),
    quorval.Int32Field: (-(2**31), 2**31 - 1),
    quorval.UInt32Field: (0, 2**32 - 1),
}


@pytest.fixture
def busy_switching():
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(old)


def run_threads(target, count):
    """Run target(index) on `count` threads started together; return the
    failures they recorded, and fail if one does not finish in time."""
    errors = []
    start = threading.Barrier(count)

    def body(index):
        try:
            start.wait()
            target(index)
        except BaseException as exc:  # noqa: B902 - reported to the test
            errors.append(f"thread {index}: {type(exc).__name__}: {exc}")

    threads = [threading.Thread(target=body, args=(i,), daemon=True) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(TIMEOUT)
    assert not [t for t in threads if t.is_alive()], "threads still running"
    return errors


def exercise(index, k, shared):
    """One round of every method for thread `index`, round `k`: on the shared
    instances and on instances of the thread's own, with values that differ
    from thread to thread, each result compared with the expected one."""
    n = index * 1000 + k * 7 - 3000  # days since 1970-01-01, some negative
    day = EPOCH + timedelta(days=n)
    seconds = (index * 3607 + k * 61) % 86400
    clock = time(seconds // 3600, seconds // 60 % 60, seconds % 60)
    stamp = 1_000_000_000.0 + index * 86400 + k * 3.5

    # The four integer constructors, with bounds inside and beyond the limits.
    for cls, (low, high) in INT_LIMITS.items():
        inside_min, inside_max = low + index + k, high - index - k
        f = cls(value_min=inside_min, value_max=inside_max, name=index)
        assert (f.value_min, f.value_max, f.name) == (inside_min, inside_max, index)
        f = cls(value_min=low - 10**20 - k, value_max=high + index)
        assert (f.value_min, f.value_max) == (low, high)

    date_format = DATE_FORMATS[(index + k) % len(DATE_FORMATS)]
    time_format = TIME_FORMATS[(index + k) % len(TIME_FORMATS)]
    stamp_format = STAMP_FORMATS[(index + k) % len(STAMP_FORMATS)]
    own_date = quorval.DateField(date_format)
    own_time = quorval.TimeField(time_format, tz=UTC)
    own_stamp = quorval.TimestampField(stamp_format, tz=UTC)
    assert (own_date.dt_format, own_date.tz) == (date_format, UTC)
    assert (own_time.dt_format, own_time.tz) == (time_format, UTC)

    for field in (own_date, shared["date"]):
        text = day.strftime(field.dt_format)
        assert field.from_db(n) == day
        assert field.to_db(day) == n
        assert field.to_db(day, None, str) == str(n)
        assert field.to_display(day) == text
        assert field.from_display(text) == day
        assert field.from_display(n) is n
        assert field.to_display(text) is text

    for field in (own_time, shared["time"]):
        text = clock.strftime(field.dt_format)
        assert field.from_display(text) == clock
        assert field.to_db(clock) == float(seconds)
        assert field.to_db(clock, encoder=repr) == repr(float(seconds))
        assert field.to_db(text) is text

    for field in (own_stamp, shared["stamp"]):
        text = datetime.fromtimestamp(stamp, UTC).strftime(field.dt_format)
        assert field.to_display(stamp) == text
        assert field.from_display(text) == float(int(stamp))

    # Errors are per thread as well: each names this thread's own keyword.
    keyword = f"bogus_{index}_{k}"
    try:
        shared["date"].to_db(day, **{keyword: 1})
    except TypeError as exc:
        assert str(exc) == f"to_db() got an unexpected keyword argument '{keyword}'"
    else:
        raise AssertionError("no TypeError")
    try:
        shared["date"].from_db(day)  # a date has no product with a float
    except TypeError as exc:
        assert "unsupported operand" in str(exc)
    else:
        raise AssertionError("no TypeError")


def test_every_method_from_many_threads(busy_switching):
    shared = {
        "date": quorval.DateField("%Y-%m-%d"),
        "time": quorval.TimeField(),
        "stamp": quorval.TimestampField("%Y-%m-%d %H:%M:%S", tz=UTC),
    }

    def work(index):
        for k in range(ROUNDS):
            exercise(index, k, shared)

    assert run_threads(work, THREADS) == []


# ---------------------------------------------------------------------------
# An import racing calls, in a fresh interpreter

RACE = r"""
import json, sys, threading, time as clock
from datetime import time, timezone
import qez_fields.fields as base

base.FAIL_ONCE = FAIL_FIRST_IMPORT
sys.setswitchinterval(1e-5)
READERS = 7
NAMES = ["Int64Field", "UInt64Field", "Int32Field", "UInt32Field",
         "DateField", "TimeField", "TimestampField", "DateTimeField"]
LIMITS = {"Int64Field": (-2**63, 2**63 - 1), "UInt64Field": (0, 2**64 - 1),
          "Int32Field": (-2**31, 2**31 - 1), "UInt32Field": (0, 2**32 - 1)}
UTC = timezone.utc

def exercise(name, cls):
    if name in LIMITS:
        f = cls(value_min=-10**30, value_max=10**30)
        assert (f.value_min, f.value_max) == LIMITS[name], (f.value_min, f.value_max)
    elif name == "DateField":
        f = cls("%Y-%m-%d")
        assert f.to_db(f.from_db(19782)) == 19782
        assert f.to_display(f.from_display("2024-02-29")) == "2024-02-29"
    elif name == "TimeField":
        f = cls()
        assert f.to_db(time(0, 2, 3)) == 123.0
        assert f.from_display("00:02:03") == time(0, 2, 3)
    elif name == "TimestampField":
        f = cls("%Y-%m-%d %H:%M", tz=UTC)
        assert f.to_display(120.0) == "1970-01-01 00:02"
        assert f.from_display("1970-01-01 00:02") == 120.0
    else:
        assert cls("%Y", tz=UTC).dt_format == "%Y"

failures = []        # import attempts that raised, by whom
unexpected = []      # anything else that went wrong
lost_globals = []    # (module object, error) of NameErrors seen by readers
first_seen = {}      # class name -> whether it was first seen in a half-made module
start = threading.Barrier(READERS + 1)

def try_import(who):
    try:
        import quorval
        return quorval
    except RuntimeError as exc:
        failures.append((who, str(exc)))
        return None

def importer():
    start.wait()
    for _ in range(2):
        if try_import("importer") is not None:
            break

def reader(index):
    start.wait()
    deadline = clock.monotonic() + 6
    complete_rounds = 0
    while clock.monotonic() < deadline and complete_rounds < 3:
        # Half the readers ask the import system (which hands out a module
        # whose body still runs, as it is in sys.modules already, or runs the
        # import itself), half look into sys.modules.
        mod = try_import(index) if index % 2 else sys.modules.get("quorval")
        if mod is None:
            continue
        half_made = not hasattr(mod, "DateTimeField")  # the last class bound
        found = 0
        for name in NAMES:
            cls = getattr(mod, name, None)
            if cls is None:
                continue
            first_seen.setdefault(name, half_made)
            found += 1
            try:
                exercise(name, cls)
            except NameError as exc:
                lost_globals.append((mod, str(exc)))
            except BaseException as exc:
                unexpected.append(f"reader {index}, {name}: {type(exc).__name__}: {exc}")
        if found == len(NAMES):
            complete_rounds += 1

threads = [threading.Thread(target=importer, daemon=True)]
threads += [threading.Thread(target=reader, args=(i,), daemon=True) for i in range(READERS)]
for t in threads:
    t.start()
for t in threads:
    t.join(8)
final = sys.modules.get("quorval")
print(json.dumps({
    "alive": sum(t.is_alive() for t in threads),
    "failures": [str(msg) for _who, msg in failures],
    "unexpected": unexpected,
    "names": sorted(n for n in NAMES if hasattr(final, n)),
    "lost_globals_in_final_module": [msg for mod, msg in lost_globals if mod is final],
    "lost_globals": sorted({msg for _mod, msg in lost_globals}),
    "seen_half_made": sorted(n for n, early in first_seen.items() if early),
}))
"""


@pytest.mark.parametrize("fail_once", [False, True], ids=["import", "failed-then-successful import"])
def test_import_racing_calls(fresh, fail_once):
    out = json.loads(fresh(RACE.replace("FAIL_FIRST_IMPORT", str(fail_once)), "refs_threads_import").stdout)
    assert out["alive"] == 0
    assert out["unexpected"] == []
    # Exactly one initialisation failed when the double refused one, whichever
    # thread ran it; the module then stands complete.
    assert out["failures"] == (["refusing DateTimeField"] if fail_once else [])
    assert out["names"] == sorted(
        ["Int64Field", "UInt64Field", "Int32Field", "UInt32Field",
         "DateField", "TimeField", "TimestampField", "DateTimeField"])
    # The methods of every class read the globals of the module of the latest
    # initialisation; a class of the failed run, called while the second run
    # had not yet bound them, may meet a NameError. The final module's own
    # classes exist only once its globals are bound, so they never do.
    assert out["lost_globals_in_final_module"] == []
    assert all(msg.startswith("name '") and msg.endswith("' is not defined")
               for msg in out["lost_globals"]), out["lost_globals"]
    # The readers did use classes of a module whose body was still running.
    assert out["seen_half_made"], "no class was seen before the module was complete"
