"""Stress tests: seeded random calls against the plain-Python peer (among them
calls with objects that fight back), class statements that fail at every step,
and `sys.modules` changed while the module is imported. Everything runs in
child interpreters, so that a crash is reported as a failure (with the seed and
the call) instead of taking pytest down.

QUORVAL_STRESS_SEED (default 20240229) and QUORVAL_STRESS_COUNT (default 4000
calls per set of base classes) choose the random calls; QUORVAL_STRESS_ONLY=N
replays call N alone. A failure gives the seed, the call and both outcomes.
"""
import json
import os

import pytest

from conftest import ROOT, run_fresh

DEFAULT_COUNT = 4000
SEED = int(os.environ.get("QUORVAL_STRESS_SEED", "20240229"))
COUNT = int(os.environ.get("QUORVAL_STRESS_COUNT", str(DEFAULT_COUNT)))
ONLY = os.environ.get("QUORVAL_STRESS_ONLY")
PEER = str(ROOT / "benchmarks")

CLASSES = ["Int64Field", "UInt64Field", "Int32Field", "UInt32Field",
           "DateField", "TimeField", "TimestampField", "DateTimeField"]
IMPORTED = ["Any", "Union", "datetime", "timezone", "date", "time", "IntField",
            "GeneralTimeField"]
METHODS = ["Int64Field.__init__", "UInt64Field.__init__", "Int32Field.__init__",
           "UInt32Field.__init__", "DateField.__init__", "DateField.from_db", "DateField.to_db",
           "DateField.from_display", "DateField.to_display", "TimeField.__init__",
           "TimeField.from_display", "TimeField.to_db", "TimestampField.from_display",
           "TimestampField.to_display"]
FREE_CELL = "free variable '__class__' referenced before assignment in enclosing scope"

# Where binding must differ from what CPython 3.9 does for a plain def; the random calls
# check the module against its own oracle there, and the peer against 3.9's:
PLAIN_PYTHON_DIFFERENCES = {
    "first-failing-keyword": "keywords are checked one at a time in the caller's order and the first that fails decides (3.9 reports any positional-only keyword first, listing all)",
    "keywords-before-positionals": "every keyword is bound before the positional arguments (3.9 binds positionals first, so a colliding keyword fails before a later stranger)",
    "multiple-values-text": "'got multiple values' names the __qualname__ and the first colliding parameter in parameter order (3.9: the bare name, the first colliding keyword)",
    "keyword-name-equality": "a conversion method matches keyword names as strings (3.9 calls a str subclass's __eq__, which may raise)",
    "surplus-range-text": "a surplus positional argument's 'takes from N to M' counts the parameters that have a default and says 'argument' when M is 1 (3.9 subtracts the whole __defaults__, negative when it is longer than the parameters, and always says 'arguments')",
    "keyword-dict-mutation": "a **kwargs method takes its parameters out of its own keyword dict, whose lookup runs a str subclass key's __eq__ there: a key that changes the dict it sits in changes what the parameter gets (3.9 only compares the key with the parameter names); checked against the same call with the change made beforehand",
}
# Besides, a RecursionError is compared by type only: its text names where the
# limit was hit ("... while calling a Python object", "... in comparison").

# The kinds of random calls with objects that fight back (the driver's
# Plan.kinds); each call has at most one family of them.
HOSTILE_KINDS = {
    "mutating-keys": "keyword names whose __eq__ or __hash__ replace, delete or add entries of, or clear, the dictionaries holding them",
    "kwargs-entry-replaced": "such a key naming a parameter of a **kwargs method replaces its own value in the method's keyword dict",
    "lent-kwargs": "such a key's __hash__ changes the keyword dict of an __init__ while the dict's items are passed on to the next __init__",
    "colliding-globals": "a key in the namespace the methods read, hashing like datetime, date, time or timezone, whose __eq__ deletes or rebinds a global or collects garbage",
    "namespace-reinit": "such a key whose __eq__ runs the module's initialisation again (a new namespace becomes the one read) and collects garbage",
    "hostile-values": "values whose comparisons, __bool__, __index__, __float__, __sub__, __mul__, strftime or utcoffset collect garbage, delete or rebind globals, replace __defaults__ or make the call again",
    "defaults-replaced": "the called function's __defaults__ replaced (None, (), shorter, longer, new objects) before or during the call",
    "overlong-defaults": "__defaults__ replaced by more values than the function has positional parameters",
    "added-defaults": "__defaults__ given to an integer field's __init__, which has none",
    "reentry": "the call made again from inside itself (values, encoders, base classes), within a budget",
    "base-callbacks": "mixins and base classes calling the module's methods back on the instance",
    "callback-encoders": "encoders and decoders calling the module's methods back",
    "recursion-cycle": "a method of the module bound on a base class or mixin under its class, so that the call comes back to itself: RecursionError on both sides",
}



def child_env(**extra):
    env = {"PYTHONFAULTHANDLER": "1"}
    env.update({k: str(v) for k, v in extra.items()})
    return env


def assert_clean_exit(proc, what):
    """The child ran to its end: no crash, no SystemError anywhere."""
    assert proc.returncode == 0 and "SystemError" not in proc.stdout + proc.stderr, (
        f"{what}: child exited {proc.returncode}\n--- stdout\n{proc.stdout[-3000:]}"
        f"\n--- stderr\n{proc.stderr[-3000:]}")


def last_json(proc):
    return json.loads(proc.stdout.strip().splitlines()[-1])


# ------------------------------------------------ random differential calls

def run_driver(paths, replay, tmp_path, **extra):
    """Runs the stress driver in a child on `paths`; fails with the seed, the call
    and a replay command on a crash or a mismatch. Gives the driver's summary."""
    trace = tmp_path / "current-call"
    env = child_env(QUORVAL_STRESS_SEED=SEED, QUORVAL_STRESS_COUNT=COUNT,
                    QUORVAL_STRESS_TRACE=trace,
                    PYTHONMALLOC=os.environ.get("PYTHONMALLOC", "debug"), **extra)
    proc = run_fresh("import stress_driver; stress_driver.main()", *paths, check=False, env=env)
    if proc.returncode != 0 or not proc.stdout.strip():
        index = trace.read_text().strip() if trace.exists() else "?"
        described = run_fresh("import stress_driver; stress_driver.main()", *paths, check=False,
                              env=child_env(QUORVAL_STRESS_SEED=SEED, QUORVAL_STRESS_ONLY=index,
                                            QUORVAL_STRESS_DESCRIBE=1)).stdout.strip()
        pytest.fail(f"child exited {proc.returncode} (seed {SEED}, count {COUNT}) in call "
                    f"{index}: {described}\nreplay: {replay.format(index)}\n--- stderr\n"
                    f"{proc.stderr[-4000:]}")
    assert_clean_exit(proc, f"seed {SEED}")
    summary = last_json(proc)
    assert summary["system_errors"] == 0
    report = [f"seed {SEED}: {summary['mismatch_count']} of {summary['run']} calls disagree "
              f"({summary['problem_kinds']}); the first ones:"]
    for m in summary["mismatches"]:
        report.append(f"- call {m['index']}: {m['call']}\n    quorval: {m['quorval']}\n"
                      f"    peer:    {m['peer']}\n    problems: {'; '.join(m['problems'])}\n"
                      f"    replay: {replay.format(m['index'])}")
    assert summary["mismatch_count"] == 0, "\n".join(report)
    return summary


def replay_command(selector):
    return (f"QUORVAL_STRESS_SEED={SEED} QUORVAL_STRESS_ONLY={{}} "
            f"python -m pytest tests/test_stress.py -k '{selector}'")


@pytest.mark.parametrize("bases", ["standin", "stress_bases", "stress_callback_bases"])
def test_random_calls_agree_with_peer(bases, tmp_path):
    """Random calls of every method give the peer's outcome (or, where binding
    must differ from plain Python, the required TypeError), never a crash or a
    SystemError, and leave no allocated blocks behind; so do the calls with
    objects that fight back."""
    paths = ["stress_driver"] + ([bases] if bases != "standin" else []) + [PEER]
    summary = run_driver(paths, replay_command(f"random and {bases}"), tmp_path)
    if ONLY is None and COUNT >= DEFAULT_COUNT:
        # The generator reaches every body with both outcomes, each binding
        # difference and each kind of hostile call.
        assert {q for q, (ok, failed) in summary["bodies"].items() if ok and failed} == set(METHODS)
        assert set(summary["differences"]) == set(PLAIN_PYTHON_DIFFERENCES)
        assert set(summary["kinds"]) == set(HOSTILE_KINDS)
        leaked = summary["leaked_blocks"]
        assert leaked["quorval"] < 50, f"1000 repeated calls left blocks behind: {leaked}"


@pytest.mark.parametrize("kind", list(HOSTILE_KINDS))
def test_each_hostile_kind_alone(kind, tmp_path):
    """The random calls of one hostile kind alone, on base classes that call
    back, agree with the peer without a crash."""
    paths = ["stress_driver", "stress_callback_bases", PEER]
    summary = run_driver(paths, replay_command(f"alone and {kind}"), tmp_path,
                         QUORVAL_STRESS_FOCUS=kind)
    if ONLY is None:
        assert summary["run"] > 0 and set(summary["kinds"]) >= {kind}


# ------------------------------------------- class statements failing at each step

# Each class statement's namespace stores, in order, with the class-body name
# lookups (item accesses) made just before each store.
_HEAD = [("__module__", []), ("__doc__", []), ("__qualname__", [])]
ENTRIES = {name: _HEAD + [("__init__", [])] for name in CLASSES[:4]}
ENTRIES.update({
    "DateField": _HEAD + [
        ("BASE", ["datetime", "timezone"]), ("db_form", ["int"]), ("internal_form", ["date"]),
        ("display_form", ["str"]), ("__init__", ["str"]),
        ("from_db", ["Union", "date", "int", "callable"]), ("to_db", ["Any", "Any", "callable"]),
        ("from_display", ["Any", "Any"]), ("to_display", ["Any", "Any"])],
    "TimeField": _HEAD + [
        ("db_form", ["float"]), ("internal_form", ["time"]), ("display_form", ["str"]),
        ("_guess_with_length", []), ("_guess_with_length_tz", []), ("__init__", ["str"]),
        ("from_display", ["Any", "Any"]), ("to_db", ["Any", "Any", "callable"])],
    "TimestampField": _HEAD + [
        ("db_form", ["float"]), ("internal_form", ["float"]), ("display_form", ["str"]),
        ("from_display", ["Any", "Any"]), ("to_display", ["Any", "Any"])],
    "DateTimeField": list(_HEAD),
})
SETS = {name: [key for key, _ in entries] for name, entries in ENTRIES.items()}
GETS = {name: [g for _, gets in entries for g in gets] for name, entries in ENTRIES.items()}


def failing_plans():
    """(plan, expected exception, classes bound in the half-built module)."""
    for i, name in enumerate(CLASSES):
        before = CLASSES[:i]
        yield [[name, "prepare", "raise"]], ["StressError", f"prepare {name}"], before
        yield ([[name, "prepare", "int"]],
               ["TypeError", "StressMeta.__prepare__() must return a mapping, not int"], before)
        # sys.modules["quorval"] removed, or replaced, before the failure
        yield [[name, "prepare", "del-raise"]], ["StressError", f"prepare {name}"], before
        yield [[name, "prepare", "swap-raise"]], ["StressError", f"prepare {name}"], before
        for n, key in enumerate(SETS[name]):
            yield [[name, "set", n]], ["StressError", f"set {name} #{n} {key}"], before
        for n, key in enumerate(GETS[name]):
            yield [[name, "get", n]], ["StressError", f"get {name} #{n} {key}"], before
        yield [[name, "new", "raise"]], ["StressError", f"new {name}"], before
        yield [[name, "init", "raise"]], ["StressError", f"init {name}"], before
    # A metaclass call that returns no class: bound as the base of the 32-bit class,
    # whose statement then calls the object's type as its metaclass.
    yield ([["Int64Field", "new", "nonclass"]], ["TypeError", "NonClass() takes no arguments"],
           CLASSES[:2])
    yield ([["UInt64Field", "new", "nonclass"]], ["TypeError", "NonClass() takes no arguments"],
           CLASSES[:3])


def entries_plans():
    """The metaclass call of Int64Field returns a base that is no class, resolved
    through __mro_entries__ by the Int32Field statement: (plan, expected exception,
    classes bound, what Int32Field came out as: metaclass, bases, __orig_bases__)."""
    first = CLASSES[:2]
    for mode, error in [
            ("raise", ["StressError", "__mro_entries__"]),
            ("not-iterable", ["TypeError", "'int' object is not iterable"]),
            ("iter-raises", ["StressError", "entries iteration"]),
            # the resolved bases are compared with the declared ones
            ("eq-raises", ["StressError", "bases eq"]),
            # a failing lookup counts as absence: the object itself is the base, and
            # its type the metaclass, called with name, bases and namespace
            ("lookup-raises",
             ["TypeError", "__init__() takes 3 positional arguments but 4 were given"])]:
        yield [["Int64Field", "new", "entries:" + mode]], error, first, None
    last = [["DateTimeField", "prepare", "raise"]]
    error = ["StressError", "prepare DateTimeField"]
    yield ([["Int64Field", "new", "entries:list"]] + last, error, CLASSES[:-1],
           ["StressMeta", ["Int64Field"], "(Entries(list),)"])
    yield ([["Int64Field", "new", "entries:empty"]] + last, error, CLASSES[:-1],
           ["type", ["object"], "(Entries(empty),)"])


def missing_plans():
    """A KeyError subclass from the namespace counts as a missing name; the import is
    then made to fail at the last statement, so that the next plan can run."""
    for name in ("DateField", "TimeField", "TimestampField"):
        for n in range(len(GETS[name])):
            yield name, [[name, "get-missing", n], ["DateTimeField", "prepare", "raise"]]


FINAL_PLAN = [["*", "calls", None], ["Int32Field", "prepare", "swap"],
              ["DateTimeField", "new", "nonclass"]]

CLASS_STATEMENT_CHILD = """
import json, sys
import qez_fields.fields as F

CLASSES = %(classes)r
NAMES = %(names)r

def digest(cls):
    out = {}
    for key, value in vars(cls).items():
        if hasattr(value, "__code__"):
            value = [value.__qualname__, value.__defaults__, value.__annotations__]
        out[key] = repr(value)
    return out

def attempt(plan):
    F.PLAN[:] = [tuple(step) for step in plan]
    F.MODULES.clear()
    del F.LOG[:], F.CALLS[:]
    try:
        import quorval
    except Exception as exc:
        half = list(F.MODULES.values())[-1]
        ns = vars(half)
        made = ns.get("Int32Field")
        result = {"error": [type(exc).__name__, str(exc)], "in_modules": "quorval" in sys.modules,
                  "int32": [type(made).__name__, [b.__name__ for b in made.__bases__],
                            repr(vars(made).get("__orig_bases__"))]
                           if isinstance(made, type) else None,
                  "classes": [n for n in CLASSES if n in ns],
                  "names": [n for n in NAMES if n in ns],
                  "digests": {n: digest(ns[n]) for n in CLASSES if isinstance(ns.get(n), type)}}
        sys.modules.pop("quorval", None)
        return result
    return {"error": None, "entry_is_module": sys.modules.get("quorval") is quorval,
            "nonclass": quorval.DateTimeField is F.NONCLASS,
            "classes": [n for n in CLASSES if n in vars(quorval)], "calls": F.CALLS,
            "log": [entry for entry in F.LOG if entry[0] in CLASSES],
            "digests": {n: digest(getattr(quorval, n)) for n in CLASSES[:-1]}}

results = [attempt(plan) for plan in %(plans)r]
print(json.dumps(results))
"""


@pytest.fixture(scope="module")
def class_statement_run():
    failing = list(failing_plans())
    entries = list(entries_plans())
    missing = list(missing_plans())
    plans = ([p for p, _, _ in failing] + [p[0] for p in entries] + [p for _, p in missing]
             + [FINAL_PLAN])
    code = CLASS_STATEMENT_CHILD % {"classes": CLASSES, "names": IMPORTED, "plans": plans}
    proc = run_fresh(code, "stress_meta", check=False, env=child_env())
    assert_clean_exit(proc, "class statements")
    results = last_json(proc)
    n, m = len(failing), len(failing) + len(entries)
    return {"failing": list(zip(failing, results[:n])), "entries": list(zip(entries, results[n:m])),
            "missing": list(zip(missing, results[m:-1])), "final": results[-1]}


def test_each_failing_step_raises_its_own_exception(class_statement_run):
    """~170 imports in one process, each failing at another step of another class
    statement: the step's own exception reaches the importer, sys.modules keeps no
    quorval entry (also when it was removed or replaced meanwhile), and the half-built
    module holds the imported names and exactly the classes made before."""
    wrong = []
    for (plan, error, before), got in class_statement_run["failing"]:
        expected = {"error": error, "in_modules": False, "classes": before, "names": IMPORTED}
        seen = {k: got.get(k) for k in expected}
        if seen != expected:
            wrong.append(f"{plan}: expected {expected}, got {seen}")
    assert not wrong, "\n".join(wrong)


def test_bases_resolved_through_mro_entries(class_statement_run):
    """A base that is no class, whose __mro_entries__ (or its lookup, or its result's
    iteration or comparison) misbehaves: the expected exception, or the class made on
    the resolved bases with __orig_bases__."""
    for (plan, error, before, int32), got in class_statement_run["entries"]:
        seen = [got["error"], got["in_modules"], got["classes"], got["int32"]]
        assert seen == [error, False, before, int32], plan


def test_missing_key_subclass_counts_as_absent(class_statement_run):
    """A class-body name whose lookup raises a KeyError subclass is taken from the
    module globals: the class comes out as it does from a plain namespace."""
    final = class_statement_run["final"]["digests"]
    for (name, plan), got in class_statement_run["missing"]:
        assert got["error"] == ["StressError", "prepare DateTimeField"], plan
        assert got["classes"] == CLASSES[:-1], plan
        assert got["digests"][name] == final[name], plan


def test_successful_import_after_many_failures(class_statement_run):
    """After all those failed imports the next one succeeds; the namespace saw its
    stores and lookups in order; methods called inside the metaclass call meet an
    empty class cell; a swapped sys.modules entry is replaced by the module; a
    metaclass result that is no class is bound as it is."""
    final = class_statement_run["final"]
    assert final["error"] is None
    assert final["entry_is_module"] and final["nonclass"]
    assert final["classes"] == CLASSES
    expected_log = [[name, kind, key]
                    for name in CLASSES for stored, gets in ENTRIES[name]
                    for kind, key in [("get", g) for g in gets] + [("set", stored)]]
    assert final["log"] == expected_log
    cell = ["NameError", FREE_CELL]
    assert final["calls"] == [
        ["Int64Field", "__init__"] + cell, ["UInt64Field", "__init__"] + cell,
        ["Int32Field", "__init__"] + cell, ["UInt32Field", "__init__"] + cell,
        ["DateField", "__init__"] + cell, ["DateField", "from_db"] + cell,
        ["DateField", "to_db", "ok", "2"], ["DateField", "from_display"] + cell,
        ["DateField", "from_display", "ok", "5"],
        ["DateField", "to_display", "AttributeError",
         "'DateField' object has no attribute 'dt_format'"],
        ["DateField", "to_display", "ok", "'x'"],
        ["TimeField", "__init__"] + cell, ["TimeField", "from_display"] + cell,
        ["TimeField", "to_db", "ok", "123.0"],
        ["TimestampField", "from_display", "ok", "0.0"],
        ["TimestampField", "to_display", "AttributeError",
         "'TimestampField' object has no attribute 'tz'"],
    ]


# ---------------------------------------------- sys.modules changed during the import

SYSMOD_CHILD = """
import json, sys
CLASSES = %(classes)r
try:
    mod = __import__(%(target)r)
except Exception as exc:
    out = {"error": [type(exc).__name__, str(exc)], "in_modules": %(target)r in sys.modules}
else:
    out = {"error": None, "entry_is_module": sys.modules.get(%(target)r) is mod,
           "classes": [n for n in CLASSES if n in vars(mod)]}
print(json.dumps(out))
"""
FIELDS_FILE = str(ROOT / "tests" / "doubles" / "stress_sysmod" / "qez_fields" / "fields.py")
NO_GTF = ["ImportError",
          f"cannot import name 'GeneralTimeField' from 'qez_fields.fields' ({FIELDS_FILE})"]
OK = {"error": None, "entry_is_module": True, "classes": CLASSES}
LOST = {"in_modules": False}

# (actions of the double's module body, expected outcome, whether plain Python agrees)
SYSMOD_CASES = [
    ("del-quorval", OK, False),
    ("swap-quorval", OK, False),
    ("del-quorval,no-gtf", dict(LOST, error=NO_GTF), False),
    ("swap-quorval,no-gtf", dict(LOST, error=NO_GTF), False),
    ("del-self", dict(LOST, error=["KeyError", "'qez_fields.fields'"]), True),
    ("self-namespace", OK, True),
    ("self-empty", dict(LOST, error=["ImportError", "cannot import name 'IntField' from "
                                     "'<unknown module name>' (unknown location)"]), True),
    ("self-module", dict(LOST, error=["ImportError", "cannot import name 'IntField' from "
                                      "'fake' (unknown location)"]), True),
    # The module takes names by its own from-import algorithm, which reads __package__.
    ("self-badpackage", dict(LOST, error=["TypeError", "package must be a string"]), False),
    ("clear", dict(LOST, error=["KeyError", "'qez_fields.fields'"]), True),
]


@pytest.mark.parametrize("actions, expected, plain_agrees", SYSMOD_CASES,
                         ids=[c[0] for c in SYSMOD_CASES])
def test_sys_modules_changed_by_base_module(actions, expected, plain_agrees):
    """`qez_fields.fields` changes sys.modules while quorval imports it."""
    env = child_env(QZ_STRESS_SYSMOD=actions)
    proc = run_fresh(SYSMOD_CHILD % {"classes": CLASSES, "target": "quorval"}, "stress_sysmod",
                     check=False, env=env)
    assert_clean_exit(proc, actions)
    got = last_json(proc)
    assert {k: got.get(k) for k in expected} == expected
    if plain_agrees:
        proc = run_fresh(SYSMOD_CHILD % {"classes": CLASSES, "target": "quorval_peer"},
                         "stress_sysmod", PEER, check=False, env=env)
        assert_clean_exit(proc, actions + " (peer)")
        assert last_json(proc)["error"] == got["error"]


HOOK_CHILD = """
import builtins, json, sys, types
CLASSES = %(classes)r
NAMES = %(names)r
real_import = builtins.__import__
plan = %(plan)r
saved, last = {}, {}
S1 = types.SimpleNamespace(marker="S1")
KEEP = {"datetime": ("datetime", "timezone"), "qez_fields.fields": ("IntField", "GeneralTimeField")}

class StressError(Exception):
    pass

def act(action, name, args):
    if action == "raise":
        raise StressError("import " + name)
    if action in ("del-quorval", "del-quorval-raise"):
        sys.modules.pop("quorval", None)
    if action == "swap-quorval-raise":
        sys.modules["quorval"] = types.SimpleNamespace(swapped=True)
    if action.endswith("-raise"):
        raise StressError("import " + name)
    if action == "getattr-raises":
        fake = types.ModuleType(name)
        def __getattr__(attr):
            raise StressError("getattr " + attr)
        fake.__getattr__ = __getattr__
        return fake
    result = real_import(name, *args)
    if action == "namespace":
        return types.SimpleNamespace(**{n: getattr(result, n) for n in KEEP[name]})
    if action == "drop-entry":
        sys.modules.pop(name)
    if action == "other-return":
        return types.SimpleNamespace(Any="other", Union="other")
    if action == "swap-entry":
        saved[name] = sys.modules[name]
        sys.modules[name] = types.SimpleNamespace(Any=S1, Union=result.Union)
    return result

def hook(name, *args):
    if name in ("typing", "datetime", "qez_fields.fields"):
        last["module"] = sys.modules.get(%(target)r)
    for step in plan:
        if step[0] == name and len(step) == 2:
            step.append("done")
            return act(step[1], name, args)
    return real_import(name, *args)

def attempt():
    try:
        mod = __import__(%(target)r)
    except Exception as exc:
        ns = vars(last.get("module") or types.ModuleType("none"))
        out = {"error": [type(exc).__name__, str(exc)], "in_modules": %(target)r in sys.modules,
               "names": [n for n in NAMES + CLASSES if n in ns]}
        sys.modules.pop(%(target)r, None)
        return out
    real_any = getattr(sys.modules.get("typing"), "Any", None)
    return {"error": None, "entry_is_module": sys.modules.get(%(target)r) is mod,
            "classes": [n for n in CLASSES if n in vars(mod)],
            "Any": "S1" if mod.Any is S1 else "typing.Any" if mod.Any is real_any else repr(mod.Any)}

builtins.__import__ = hook
results = [attempt()]
sys.modules.update(saved)
results.append(attempt())
print(json.dumps(results))
"""

TYPING_OK = {"error": None, "entry_is_module": True, "classes": CLASSES, "Any": "typing.Any"}
# (plan of builtins.__import__ calls, first attempt, second attempt, whether plain Python agrees)
HOOK_CASES = [
    ("typing-raises", [["typing", "raise"]],
     {"error": ["StressError", "import typing"], "in_modules": False, "names": []},
     TYPING_OK, False),
    # typing comes from sys.modules after __import__ ran, as PyImport_ImportModule does
    ("typing-entry-dropped", [["typing", "drop-entry"]],
     {"error": ["KeyError", "'typing'"], "in_modules": False}, TYPING_OK, False),
    ("typing-import-returns-other", [["typing", "other-return"]], TYPING_OK, None, False),
    # the typing module of the first run is used by every later run
    ("typing-entry-swapped-then-fail", [["typing", "swap-entry"], ["qez_fields.fields", "raise"]],
     {"error": ["StressError", "import qez_fields.fields"], "in_modules": False,
      "names": IMPORTED[:6]}, dict(TYPING_OK, Any="S1"), False),
    ("datetime-raises", [["datetime", "raise"]],
     {"error": ["StressError", "import datetime"], "in_modules": False, "names": IMPORTED[:2]},
     None, True),
    ("datetime-namespace-without-date", [["datetime", "namespace"]],
     {"error": ["ImportError", "cannot import name 'date' from '<unknown module name>' "
                "(unknown location)"], "in_modules": False, "names": IMPORTED[:4]}, None, True),
    ("datetime-removes-quorval", [["datetime", "del-quorval"]], TYPING_OK, None, False),
    ("fields-swaps-quorval-and-raises", [["qez_fields.fields", "swap-quorval-raise"]],
     {"error": ["StressError", "import qez_fields.fields"], "in_modules": False}, None, False),
    ("fields-removes-quorval-and-raises", [["qez_fields.fields", "del-quorval-raise"]],
     {"error": ["StressError", "import qez_fields.fields"], "in_modules": False}, None, False),
    ("fields-getattr-raises", [["qez_fields.fields", "getattr-raises"]],
     {"error": ["StressError", "getattr IntField"], "in_modules": False,
      "names": IMPORTED[:6]}, None, True),
    ("fields-namespace", [["qez_fields.fields", "namespace"]], TYPING_OK, None, True),
]


@pytest.mark.parametrize("plan, first, second, plain_agrees", [c[1:] for c in HOOK_CASES],
                         ids=[c[0] for c in HOOK_CASES])
def test_sys_modules_changed_by_import_hook(plan, first, second, plain_agrees):
    """A `builtins.__import__` that raises, returns something else, or changes
    sys.modules at one of the module's imports; then a second import."""
    code = HOOK_CHILD % {"classes": CLASSES, "names": IMPORTED, "plan": plan, "target": "quorval"}
    proc = run_fresh(code, check=False, env=child_env())
    assert_clean_exit(proc, str(plan))
    got = last_json(proc)
    assert {k: got[0].get(k) for k in first} == first
    if second is not None:
        assert got[1] == second
    if plain_agrees:
        code = HOOK_CHILD % {"classes": CLASSES, "names": IMPORTED, "plan": plan,
                             "target": "quorval_peer"}
        proc = run_fresh(code, PEER, check=False, env=child_env())
        assert_clean_exit(proc, f"{plan} (peer)")
        assert last_json(proc)[0]["error"] == got[0]["error"]
