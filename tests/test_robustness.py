"""Hostile Python code gets an exception, never a crash: recursion through the
module's own methods is counted as Python frames are, objects that the
module borrows stay alive while code that could free them runs, and an import
source without a namespace gives the ImportError of a plain from-import.

Each scenario runs in a new interpreter, so that a crash fails the test with
the child's output instead of ending pytest. Under PYTHONMALLOC=debug (the
default here) freed memory is overwritten, so a use after free shows up as a
crash or a wrong result even without the sanitizer build.
"""
import os

import pytest

from conftest import ROOT

PEER = str(ROOT / "benchmarks")


def run(fresh, code, *paths):
    env = {"PYTHONMALLOC": os.environ.get("PYTHONMALLOC", "debug"), "PYTHONFAULTHANDLER": "1"}
    proc = fresh(code, *paths, check=False, env=env)
    assert proc.returncode == 0, f"child exited {proc.returncode}\n{proc.stdout}\n{proc.stderr}"
    return proc.stdout.strip().splitlines()


# ------------------------------------------------------------------ recursion

# Cycles that lead from a method of the module back into itself: through the
# base class's method that it calls with super(), through the constructor
# that it hands its keywords to, and through Python code in between.
CYCLES = {
    "super-method": """
        f.GeneralTimeField.from_display = m.DateField.from_display
        call = lambda: m.DateField().from_display("x")
    """,
    "super-init": """
        f.IntField.__init__ = m.Int64Field.__init__
        call = lambda: m.Int64Field()
    """,
    "init-chain": """
        f.IntField.__init__ = m.Int32Field.__init__
        call = lambda: m.Int32Field(value_min=1)
    """,
    "through-python": """
        def from_display(self, value, runtime_display=None):
            return m.TimeField.from_display(self, value)
        f.GeneralTimeField.from_display = from_display
        call = lambda: m.TimeField().from_display("x")
    """,
    "through-encoder": """
        field = m.TimeField()
        class Encoder:
            def __call__(self, value):
                return field.to_db(value, None, self)
        call = lambda: field.to_db("x", None, Encoder())
    """,
}


@pytest.mark.parametrize("limit", [None, 5000], ids=["default-limit", "raised-limit"])
@pytest.mark.parametrize("cycle", CYCLES)
def test_recursion_cycles_raise_recursion_error(fresh, cycle, limit):
    """Both the module and the plain-Python classes end such a cycle with
    RecursionError, at the default limit and at a raised one under which
    the plain-Python classes still do."""
    lines = run(fresh, f"""
        import sys, textwrap
        import qez_fields.fields as f
        import quorval, quorval_peer
        if {limit!r}:
            sys.setrecursionlimit({limit!r})
        originals = dict(vars(f.IntField)), dict(vars(f.GeneralTimeField))
        for m in (quorval, quorval_peer):
            exec(textwrap.dedent({CYCLES[cycle]!r}))
            try:
                call()
            except RecursionError as e:
                print(m.__name__, "RecursionError")
            finally:
                for cls, saved in zip((f.IntField, f.GeneralTimeField), originals):
                    for name in ("__init__", "from_display"):
                        if name in saved:
                            setattr(cls, name, saved[name])
                        elif name in vars(cls):
                            delattr(cls, name)
        # The interpreter is still usable afterwards.
        print(quorval.DateField().to_display(quorval.date(2020, 2, 29)))
    """, PEER)
    assert lines == ["quorval RecursionError", "quorval_peer RecursionError", "20200229"]


def test_each_method_call_counts_one_level(fresh):
    """The deepest stack of Python frames under which a call still succeeds is
    the same for the module's method as for plain Python code of the same
    shape: one frame for a body that calls nothing, and the plain-Python
    classes' depth for a body that calls on through super()."""
    lines = run(fresh, """
        import sys
        import quorval, quorval_peer

        def deepest(call):
            def probe(n):
                return probe(n - 1) if n else call()
            depth = 0
            while True:
                try:
                    probe(depth + 1)
                except RecursionError:
                    return depth
                depth += 1

        def plain(self, value, runtime_value=None, /):
            return value

        sys.setrecursionlimit(300)
        field = quorval.DateField()
        print(deepest(lambda: field.to_display("x")) == deepest(lambda: plain(field, "x")))
        for make in (lambda m: lambda: m.Int32Field(value_min=1),
                     lambda m: lambda f=m.DateField(): f.from_display("20200229")):
            print(deepest(make(quorval)) == deepest(make(quorval_peer)))
    """, PEER)
    assert lines == ["True", "True", "True"]


# ---------------------------------------- borrowed references across Python code

def test_keyword_value_replaced_by_its_own_key(fresh):
    """A keyword name whose __eq__, run while the constructor takes
    `dt_format` out of its keyword dictionary, puts a new value in its own
    entry: the dictionary is that value's only owner when the key is deleted,
    and the constructor must still hold it when it hands it on."""
    lines = run(fresh, """
        import gc
        import quorval

        class Fresh(str):
            pass

        class Key(str):
            __hash__ = str.__hash__
            def __eq__(self, other):
                for d in gc.get_referrers(self):
                    if isinstance(d, dict) and self in d.keys() and type(d[self]) is not Fresh:
                        dict.__setitem__(d, self, Fresh("%d.%m.%Y"))
                return str.__eq__(self, other)

        for cls in (quorval.DateField, quorval.TimeField):
            field = cls(**{Key("dt_format"): "%Y"})
            print(type(field.dt_format).__name__, field.dt_format)
    """)
    assert lines == ["Fresh %d.%m.%Y"] * 2


def test_current_namespace_released_during_a_global_lookup(fresh):
    """A key in the current namespace, probed before the global `date`, whose
    __eq__ loads the shared object under another name (a new current module)
    and collects garbage: the namespace being searched loses its last owner
    in the middle of the lookup."""
    lines = run(fresh, """
        import gc, importlib.machinery, importlib.util, sys
        import quorval

        def load_as(name):
            loader = importlib.machinery.ExtensionFileLoader(name, quorval.__file__)
            spec = importlib.util.spec_from_file_location(name, quorval.__file__, loader=loader)
            module = importlib.util.module_from_spec(spec)
            sys.modules.pop(name, None)
            return module

        class Key(str):
            armed = False
            def __hash__(self):
                return hash("date")
            def __eq__(self, other):
                if Key.armed:
                    Key.armed = False
                    load_as("third.quorval")
                    gc.collect()
                return False

        field = quorval.DateField()
        ns = vars(load_as("second.quorval"))  # the current module from here on
        date = ns.pop("date")
        ns[Key("x")] = 1  # takes the place that a lookup of "date" probes first
        ns["date"] = date
        del ns, date
        gc.collect()
        Key.armed = True
        print(field.to_display("passes through"))
        print(field.to_display(quorval.date(2020, 2, 29)))
    """)
    assert lines == ["passes through", "20200229"]


# ----------------------------------------------- import sources without a namespace

@pytest.mark.parametrize("source, names", [
    ("typing", "Any"),
    ("datetime", "datetime, timezone, date, time"),
    ("qez_fields.fields", "IntField, GeneralTimeField"),
], ids=["typing", "datetime", "qez_fields.fields"])
def test_source_module_without_namespace(fresh, source, names):
    """A module object whose initialisation never ran, put in sys.modules in
    place of an import source: the ImportError of a plain from-import."""
    lines = run(fresh, f"""
        import sys, types
        import datetime, typing, qez_fields.fields
        sys.modules[{source!r}] = types.ModuleType.__new__(types.ModuleType)

        def outcome(action):
            try:
                action()
            except ImportError as e:
                return (type(e).__name__, str(e), e.name, e.path)
            return "imported"

        def plain():
            exec("from {source} import {names}", {{}})

        print(outcome(plain) == outcome(lambda: __import__("quorval")), outcome(plain))
        print("quorval" in sys.modules)
    """)
    first = names.split(",")[0]
    assert lines == [
        f"True ('ImportError', \"cannot import name '{first}' from '<unknown module name>' "
        "(unknown location)\", None, None)",
        "False",
    ]
