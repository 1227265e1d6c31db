"""Base classes whose metaclass, `__prepare__` and namespace fail on request.

Set `PLAN` before an import of quorval to make steps of class statements fail
(or misbehave); a failed import can be repeated, since the module is then
initialised again. PLAN is a list of (class name, step, argument):

  ("C", "prepare", "raise")         __prepare__ raises StressError("prepare C")
  ("C", "prepare", "int")           __prepare__ returns 5 (no mapping)
  ("C", "prepare", "del-raise")     deletes sys.modules["quorval"], then raises
  ("C", "prepare", "swap-raise")    puts another object there, then raises
  ("C", "prepare", "del")           deletes sys.modules["quorval"], goes on
  ("C", "prepare", "swap")          puts another object there, goes on
  ("C", "set", i)                   the i-th item assignment raises
                                    StressError("set C #i KEY")
  ("C", "get", j)                   the j-th item access raises
                                    StressError("get C #j KEY")
  ("C", "get-missing", j)           the j-th item access raises a KeyError
                                    subclass: the name counts as missing
  ("C", "new", "raise")             the metaclass's __new__ raises StressError("new C")
  ("C", "init", "raise")            the metaclass's __init__ raises StressError("init C")
  ("C", "new", "nonclass")          the metaclass's __new__ returns NONCLASS
  ("C", "new", "entries:MODE")      it returns Entries(class, MODE), no class but a
                                    base with __mro_entries__ (see Entries)
  ("*", "calls", None)              inside every metaclass call, each method of the
                                    class under construction is called; CALLS
                                    records the outcomes

LOG records (class name, "set" or "get", key) for every namespace access;
MODULES maps a class name to sys.modules.get("quorval") as its __prepare__ saw it.
"""
import sys
from datetime import date, datetime, time, timezone

PLAN = []
LOG = []
MODULES = {}
CALLS = []
NONCLASS = type("NonClass", (), {"__repr__": lambda self: "NONCLASS"})()
SWAPPED = type("Swapped", (), {"__repr__": lambda self: "SWAPPED"})()


class StressError(Exception):
    pass


class MissingKey(KeyError):
    pass


def _step(name, step):
    for who, what, arg in PLAN:
        if who in (name, "*") and what == step:
            return arg
    return None


class Namespace(dict):
    """Class namespace: a dict (the metaclass needs one) that sees every access."""

    def __init__(self, name):
        super().__init__()
        self.name = name
        self.sets = 0
        self.gets = 0

    def __setitem__(self, key, value):
        index, self.sets = self.sets, self.sets + 1
        LOG.append((self.name, "set", key))
        if (self.name, "set", index) in PLAN:
            raise StressError(f"set {self.name} #{index} {key}")
        super().__setitem__(key, value)

    def __getitem__(self, key):
        index, self.gets = self.gets, self.gets + 1
        LOG.append((self.name, "get", key))
        if (self.name, "get", index) in PLAN:
            raise StressError(f"get {self.name} #{index} {key}")
        if (self.name, "get-missing", index) in PLAN:
            raise MissingKey(key)
        return super().__getitem__(key)


class EqRaisingMeta(type):
    def __eq__(cls, other):
        raise StressError("bases eq")

    __hash__ = type.__hash__


EqRaising = EqRaisingMeta("EqRaising", (), {})


def _entries_then_raise(real):
    yield real
    raise StressError("entries iteration")


class Entries:
    """A base that is no class. MODE: its __mro_entries__ raises ("raise"), or its
    lookup raises ("lookup-raises"), or it returns a list ("list"), 5
    ("not-iterable"), an iterator that raises after one item ("iter-raises"), ()
    ("empty"), or a class whose comparison raises ("eq-raises")."""

    def __init__(self, real, mode):
        self.real, self.mode = real, mode

    def __repr__(self):
        return f"Entries({self.mode})"

    @property
    def __mro_entries__(self):
        mode, real = self.mode, self.real
        if mode == "lookup-raises":
            raise StressError("lookup __mro_entries__")

        def entries(bases):
            if mode == "raise":
                raise StressError("__mro_entries__")
            return {"list": lambda: [real], "not-iterable": lambda: 5,
                    "iter-raises": lambda: _entries_then_raise(real), "empty": lambda: (),
                    "eq-raises": lambda: (EqRaising,)}[mode]()
        return entries


# Calls made inside the metaclass call for ("*", "calls"): (method, arguments after
# self), on a bare instance of the class under construction, whose cell is empty.
_INT = [("__init__", ())]
PROBES = {
    "Int64Field": _INT, "UInt64Field": _INT, "Int32Field": _INT, "UInt32Field": _INT,
    "DateField": [("__init__", ()), ("from_db", (1,)), ("to_db", (date(1970, 1, 3),)),
                  ("from_display", (1.5,)), ("from_display", (5,)),
                  ("to_display", (date(1970, 1, 2),)), ("to_display", ("x",))],
    "TimeField": [("__init__", ()), ("from_display", ("00:00:00",)),
                  ("to_db", (time(0, 2, 3),))],
    "TimestampField": [("from_display", (0.0,)), ("to_display", (0.0,))],
    "DateTimeField": [],
}


class StressMeta(type):
    @classmethod
    def __prepare__(mcls, name, bases, **kwargs):
        MODULES[name] = sys.modules.get("quorval")
        act = _step(name, "prepare")
        if act in ("del", "del-raise"):
            sys.modules.pop("quorval", None)
        if act in ("swap", "swap-raise"):
            sys.modules["quorval"] = SWAPPED
        if act in ("raise", "del-raise", "swap-raise"):
            raise StressError(f"prepare {name}")
        if act == "int":
            return 5
        return Namespace(name)

    def __new__(mcls, name, bases, namespace, **kwargs):
        if _step(name, "new") == "raise":
            raise StressError(f"new {name}")
        if _step(name, "new") == "nonclass":
            return NONCLASS
        cls = super().__new__(mcls, name, bases, dict(namespace))
        entries = _step(name, "new")
        if isinstance(entries, str) and entries.startswith("entries:"):
            return Entries(cls, entries.split(":", 1)[1])
        if any(who in (name, "*") and what == "calls" for who, what, _ in PLAN):
            for method, args in PROBES.get(name, []):
                func = dict.get(namespace, method)
                try:
                    result = func(object.__new__(cls), *args)
                    CALLS.append([name, method, "ok", repr(result)])
                except Exception as exc:
                    CALLS.append([name, method, type(exc).__name__, str(exc)])
        return cls

    def __init__(cls, name, bases, namespace, **kwargs):
        if _step(name, "init") == "raise":
            raise StressError(f"init {name}")
        super().__init__(name, bases, namespace)


class IntField(metaclass=StressMeta):
    def __init__(self, **kwargs):
        self.kwargs = kwargs


class GeneralTimeField(metaclass=StressMeta):
    BASE = datetime(1970, 1, 1, tzinfo=timezone.utc)

    def __init__(self, dt_format="%Y-%m-%d %H:%M:%S", tz=None, **kwargs):
        self.dt_format = dt_format
        self.tz = tz

    def parse_date(self, value):
        return datetime.fromtimestamp(value, tz=timezone.utc)

    def from_display(self, value, runtime_display=None):
        return self.parse_date(value)


del LOG[:]
MODULES.clear()
