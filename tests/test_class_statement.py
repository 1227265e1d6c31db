"""How the module's eight class statements make their classes: the base looked
up by name, `__mro_entries__`, the choice of metaclass, `__prepare__` and the
order in which the namespace is filled and read, `__orig_bases__`, the metaclass
call, the `__class__` cell and the module binding.

Every scenario runs in a new interpreter on tests/doubles/classstmt_meta, whose
metaclass logs each `__prepare__` call, each item access and assignment on the
namespace it hands out, and each metaclass call (see its fields.py).
"""
import json
import textwrap

import pytest

CLASSES = ["Int64Field", "UInt64Field", "Int32Field", "UInt32Field",
           "DateField", "TimeField", "TimestampField", "DateTimeField"]
BASES = {"Int64Field": "IntField", "UInt64Field": "IntField",
         "Int32Field": "Int64Field", "UInt32Field": "UInt64Field"}

# What each class body stores ("set") and reads by name ("get"), in order,
# after __module__, __doc__ and __qualname__.
BODY = {
    "Int64Field": "set __init__",
    "UInt64Field": "set __init__",
    "Int32Field": "set __init__",
    "UInt32Field": "set __init__",
    "DateField": "get datetime, get timezone, set BASE, get int, set db_form, get date, "
                 "set internal_form, get str, set display_form, get str, set __init__, "
                 "get Union, get date, get int, get callable, set from_db, "
                 "get Any, get Any, get callable, set to_db, get Any, get Any, set from_display, "
                 "get Any, get Any, set to_display",
    "TimeField": "get float, set db_form, get time, set internal_form, get str, set display_form, "
                 "set _guess_with_length, set _guess_with_length_tz, get str, set __init__, "
                 "get Any, get Any, set from_display, get Any, get Any, get callable, set to_db",
    "TimestampField": "get float, set db_form, get float, set internal_form, get str, "
                      "set display_form, get Any, get Any, set from_display, "
                      "get Any, get Any, set to_display",
    "DateTimeField": "",
}

PRELUDE = '''\
import builtins, json, sys, types
import qez_fields.fields as f

log = f.log
Real = f.IntField
CLASSES = %r


def label(obj):
    return obj.__name__ if isinstance(obj, type) else repr(obj)


def show(entry):
    if entry[0] in ("prepare", "call"):
        args, kwargs = entry[1], entry[2]
        return [entry[0], args[0], [label(b) for b in args[1]], len(args), sorted(kwargs)]
    return list(entry)


def sets_of(name):
    """Keys stored into the namespace of class `name`, from its __prepare__ to its call."""
    keys, inside = [], False
    for entry in log:
        if entry[0] == "prepare":
            inside = entry[1][0] == name
        elif entry[0] == "call":
            if inside:
                return keys
        elif entry[0] == "set" and inside:
            keys.append(entry[1])
    return keys


def bound(module):
    return [c for c in CLASSES if module is not None and c in vars(module)]


def exc(e):
    return "%%s: %%s" %% (type(e).__name__, e)


def emit(**kw):
    print(json.dumps(kw, default=repr))

''' % CLASSES

IMPORT = '''
try:
    import quorval as q
    outcome = "ok"
except BaseException as e:
    q = None
    outcome = exc(e)
'''


def code(*parts):
    """Join fragments of child code, each dedented on its own."""
    return "".join(textwrap.dedent(part).strip("\n") + "\n" for part in parts)


def run(fresh, *parts):
    proc = fresh(PRELUDE + code(*parts), "classstmt_meta")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def run_case(fresh, setup, extra):
    """Run `setup`, import the module, and return its outcome and `extra`."""
    return run(fresh, setup, IMPORT, "emit(outcome=outcome, extra=%s)" % extra)


def expected_log():
    for name in CLASSES:
        bases = [BASES.get(name, "GeneralTimeField")]
        yield ["prepare", name, bases, 2, []]
        yield from (["set", key] for key in ("__module__", "__doc__", "__qualname__"))
        yield from (item.split(" ") for item in BODY[name].split(", ") if item)
        yield ["call", name, bases, 3, []]


def test_namespace_is_filled_and_read_in_order(fresh):
    out = run(fresh, IMPORT, """
        same_ns, heads, pending = [], {}, {}
        for entry in log:
            if entry[0] == "prepare":
                pending[entry[1][0]] = entry[3]
            elif entry[0] == "call":
                name, bases, ns = entry[1]
                same_ns.append(pending.pop(name) is ns)
                heads[name] = [ns.data[k] for k in ("__module__", "__qualname__", "__doc__")]
        emit(outcome=outcome, log=[show(e) for e in log], same_ns=same_ns, heads=heads,
             metas=[type(getattr(q, c)).__name__ for c in CLASSES],
             orig=[c for c in CLASSES if "__orig_bases__" in vars(getattr(q, c))])
    """)
    assert out["outcome"] == "ok"
    assert out["log"] == list(expected_log())
    # The metaclass gets the very object that __prepare__ returned.
    assert out["same_ns"] == [True] * 8
    assert {c: h[:2] for c, h in out["heads"].items()} == {c: ["quorval", c] for c in CLASSES}
    assert [out["heads"][c][2] for c in CLASSES[:4]] == [
        "Int64 Field\n    ", "Unsigned Int64 Field\n    ",
        "Int32 Field\n    ", "Unsigned Int32 Field\n    "]
    assert out["heads"]["DateTimeField"][2].startswith("Date Time Field\n\n    Value Forms:")
    assert out["metas"] == ["RecordingMeta"] * 8
    assert out["orig"] == []


def test_namespace_entries_shadow_globals_but_not_the_module_name(fresh):
    # A name the class body reads comes from the namespace first; __module__
    # always comes from the module global __name__.
    out = run_case(fresh, """
        from datetime import datetime, timezone
        seen = []
        class FakeDateTime:
            @staticmethod
            def fromtimestamp(*args, **kwargs):
                seen.append([repr(args), list(kwargs), kwargs.get("tz") is timezone.utc])
                return types.SimpleNamespace(date=lambda: "base from the namespace")
        f.RecordingNamespace.initial = {"__name__": "name in the namespace",
                                        "datetime": FakeDateTime}
    """, "[[getattr(q, c).__module__ for c in CLASSES], q.DateField.BASE, seen,"
         " q.datetime is datetime]")
    assert out == {"outcome": "ok", "extra": [
        ["quorval"] * 8, "base from the namespace", [["(0.0,)", ["tz"], True]], True]}


class_body_lookup_cases = [
    # exception class for a missing key, outcome, classes bound, last log entry
    ("KeyError-subclass", "type('MissingKey', (KeyError,), {})", "ok", CLASSES,
     ["call", "DateTimeField", ["GeneralTimeField"], 3, []]),
    ("LookupError", "LookupError", "LookupError: datetime", CLASSES[:4], ["get", "datetime"]),
    ("RuntimeError", "RuntimeError", "RuntimeError: datetime", CLASSES[:4], ["get", "datetime"]),
]


@pytest.mark.parametrize("missing, outcome, classes, last",
                         [c[1:] for c in class_body_lookup_cases],
                         ids=[c[0] for c in class_body_lookup_cases])
def test_class_body_lookup_error_from_namespace(fresh, missing, outcome, classes, last):
    out = run_case(fresh, "f.RecordingNamespace.missing = %s\n" % missing,
                   "[bound(f.RecordingMeta.module), show(log[-1])]")
    assert out == {"outcome": outcome, "extra": [classes, last]}


MAPPING_MSG = "TypeError: %s.__prepare__() must return a mapping, not %s"
NAMELESS_META = """
    class NoName(type):
        @property
        def __name__(cls):
            raise {error}
    class Meta(type, metaclass=NoName):
        @classmethod
        def __prepare__(mcls, name, bases):
            return 5
    f.IntField = Meta("IntField", (), {{}})
"""

prepare_cases = [
    # id, setup, outcome, extra expression, its expected value
    ("returns-int", "f.RecordingMeta.factory = lambda: 5",
     MAPPING_MSG % ("RecordingMeta", "int"), "[show(e) for e in log]",
     [["prepare", "Int64Field", ["IntField"], 2, []]]),
    ("returns-list", "f.RecordingMeta.factory = list",
     "TypeError: list indices must be integers or slices, not str",
     "[show(e) for e in log]", [["prepare", "Int64Field", ["IntField"], 2, []]]),
    ("getitem-lookup-raises", """
        class Opaque:
            def __getattribute__(self, name):
                if name == "__getitem__":
                    raise RuntimeError("no __getitem__ today")
                return super().__getattribute__(name)
            def __getitem__(self, key):
                return 1
        f.RecordingMeta.factory = Opaque
     """, MAPPING_MSG % ("RecordingMeta", "Opaque"), "len(log)", 1),
    ("prepare-raises", """
        def boom():
            raise ValueError("prepare failed")
        f.RecordingMeta.factory = boom
     """, "ValueError: prepare failed", "len(log)", 0),
    ("metaclass-name-missing", NAMELESS_META.format(error="AttributeError('no name')"),
     MAPPING_MSG % ("<metaclass>", "int"), "None", None),
    ("metaclass-name-raises", NAMELESS_META.format(error="RuntimeError('name lookup failed')"),
     "RuntimeError: name lookup failed", "None", None),
    ("prepare-lookup-raises", """
        seen = []
        class Picky(type):
            def __getattribute__(cls, name):
                if name == "__prepare__":
                    raise RuntimeError("no __prepare__ today")
                return super().__getattribute__(name)
        class Meta(type, metaclass=Picky):
            @classmethod
            def __prepare__(mcls, name, bases):
                seen.append("prepare called")
                return {}
            def __new__(mcls, name, bases, ns):
                seen.append([name, type(ns).__name__, list(ns)])
                return super().__new__(mcls, name, bases, ns)
        f.IntField = Meta("IntField", (), {})
        del seen[:]
     """, "ok", "seen",
     [[c, "dict", ["__module__", "__doc__", "__qualname__", "__init__"]] for c in CLASSES[:4]]),
]


@pytest.mark.parametrize("setup, outcome, extra, expected", [c[1:] for c in prepare_cases],
                         ids=[c[0] for c in prepare_cases])
def test_prepare_and_its_mapping_test(fresh, setup, outcome, extra, expected):
    assert run_case(fresh, setup, extra) == {"outcome": outcome, "extra": expected}


ENTRY = """
    class Entry:
        def __init__(self, result):
            self.result, self.args = result, []
        def __mro_entries__(self, *args):
            self.args.append(args)
            return self.result() if callable(self.result) else self.result
"""
RESOLVED = ("[type(q.Int64Field).__name__, [label(b) for b in q.Int64Field.__bases__],"
            " [o is entry for o in vars(q.Int64Field).get('__orig_bases__', ())],"
            " entry.args == [((entry,),)] * 2, '__orig_bases__' in vars(q.Int32Field),"
            " sets_of('Int64Field')[-2:],"
            " [show(e)[2] for e in log if e[0] != 'get' and e[0] != 'set'][:2]]")
WITH_ORIG = ["RecordingMeta", ["IntField"], [True], True, False, ["__init__", "__orig_bases__"],
             [["IntField"], ["IntField"]]]
TWO_METAS = """
    class MA(type):
        pass
    class MB(MA):
        pass
    class Yes(type):
        def __subclasscheck__(cls, sub):
            return True
    class MC(type, metaclass=Yes):
        pass
    prepared = []
    for m in (MA, MB, MC):
        m.__prepare__ = classmethod(lambda mcls, *a, **k: prepared.append(mcls.__name__) or {})
    A, B, C = MA("A", (), {}), MB("B", (), {}), MC("C", (), {})
"""
CONFLICT = ("TypeError: metaclass conflict: the metaclass of a derived class must be a"
            " (non-strict) subclass of the metaclasses of all its bases")
PLAIN = """
    class Plain:
        def __init__(self, *args):
            self.args = args
    entry = Plain()
    f.IntField = entry
"""
UNCHANGED = ("[type(q.Int64Field).__name__, q.Int64Field.args[1][0] is entry,"
             " type(q.Int64Field.args[2]).__name__, '__orig_bases__' in q.Int64Field.args[2],"
             " type(q.Int32Field).__name__, q.Int32Field.args[1][0] is q.Int64Field]")

mro_entries_cases = [
    # id, setup, outcome, extra expression, its expected value
    ("tuple", code(ENTRY, "entry = Entry((Real,)); f.IntField = entry"), "ok", RESOLVED, WITH_ORIG),
    ("list", code(ENTRY, "entry = Entry([Real]); f.IntField = entry"), "ok", RESOLVED, WITH_ORIG),
    ("generator", code(ENTRY, "entry = Entry(lambda: (b for b in [Real])); f.IntField = entry"),
     "ok", RESOLVED, WITH_ORIG),
    ("empty", code(ENTRY, "entry = Entry(()); f.IntField = entry"), "ok",
     "[type(q.Int64Field).__name__, [label(b) for b in q.Int64Field.__bases__],"
     " [o is entry for o in q.Int64Field.__orig_bases__]]",
     ["type", ["object"], [True]]),
    ("equal-to-declared", code(ENTRY, """
        Entry.__eq__ = lambda self, other: True
        Entry.__hash__ = object.__hash__
        entry = Entry((Real,)); f.IntField = entry
     """), "ok",
     "[[label(b) for b in q.Int64Field.__bases__], '__orig_bases__' in vars(q.Int64Field)]",
     [["IntField"], False]),
    ("comparison-raises", code(ENTRY, """
        def _eq(self, other):
            raise ValueError("cannot compare")
        Entry.__eq__ = _eq
        Entry.__hash__ = object.__hash__
        entry = Entry((Real,)); f.IntField = entry
     """), "ValueError: cannot compare", "None", None),
    ("not-iterable", code(ENTRY, "entry = Entry(5); f.IntField = entry"),
     "TypeError: 'int' object is not iterable", "None", None),
    ("raises", code(ENTRY, """
        def _boom(self, bases):
            raise LookupError("no entries")
        Entry.__mro_entries__ = _boom
        entry = Entry(None); f.IntField = entry
     """), "LookupError: no entries", "None", None),
    ("absent", PLAIN, "ok", UNCHANGED, ["Plain", True, "dict", False, "Plain", True]),
    ("lookup-raises", code(PLAIN, """
        def __getattribute__(self, name):
            if name == "__mro_entries__":
                raise RuntimeError("no __mro_entries__ today")
            return object.__getattribute__(self, name)
        def __mro_entries__(self, bases):
            raise AssertionError("must not be called")
        Plain.__getattribute__ = __getattribute__
        Plain.__mro_entries__ = __mro_entries__
     """), "ok", UNCHANGED, ["Plain", True, "dict", False, "Plain", True]),
    ("class-base-not-asked", """
        def _boom(bases):
            raise AssertionError("a class base is not asked for __mro_entries__")
        base = f.RecordingMeta("IntField", (Real,), {"__mro_entries__": staticmethod(_boom)})
        f.IntField = base
     """, "ok", "[q.Int64Field.__bases__[0] is base, '__orig_bases__' in vars(q.Int64Field)]",
     [True, False]),
    ("most-derived-metaclass", code(ENTRY, TWO_METAS, "entry = Entry((A, B)); f.IntField = entry"),
     "ok", "[type(q.Int64Field).__name__, [label(b) for b in q.Int64Field.__bases__], prepared]",
     ["MB", ["A", "B"], ["MB"] * 4]),
    ("most-derived-metaclass-second-first", code(ENTRY, TWO_METAS,
          "entry = Entry((B, A)); f.IntField = entry"), "ok",
     "[type(q.Int64Field).__name__, [label(b) for b in q.Int64Field.__bases__], prepared]",
     ["MB", ["B", "A"], ["MB"] * 4]),
    ("metaclass-conflict", code(ENTRY, TWO_METAS, "entry = Entry((A, C)); f.IntField = entry"),
     CONFLICT, "prepared", []),
    ("conflict-despite-subclass-hook", code(ENTRY, TWO_METAS,
          "entry = Entry((C, A)); f.IntField = entry"), CONFLICT, "prepared", []),
]


@pytest.mark.parametrize("setup, outcome, extra, expected", [c[1:] for c in mro_entries_cases],
                         ids=[c[0] for c in mro_entries_cases])
def test_bases_resolved_through_mro_entries(fresh, setup, outcome, extra, expected):
    assert run_case(fresh, setup, extra) == {"outcome": outcome, "extra": expected}


def test_class_cell_empty_during_metaclass_call_and_filled_after(fresh):
    out = run(fresh, """
        during, cells = {}, {}
        def hook(name, bases, ns):
            m = sys.modules["quorval"]
            if name == "Int64Field":
                cell = ns.data["__init__"].__closure__[0]
                cells["Int64Field"] = cell
                try:
                    cell.cell_contents
                    state = "filled"
                except ValueError as e:
                    state = str(e)
                try:
                    ns.data["__init__"](None)
                    call = "no error"
                except Exception as e:
                    call = exc(e)
                during["Int64Field"] = [state, "Int64Field" in vars(m), call]
            elif name == "UInt64Field":
                cell = cells["Int64Field"]
                during["UInt64Field"] = [cell.cell_contents is vars(m).get("Int64Field"),
                                         isinstance(cell.cell_contents, f.RecordingMeta)]
        f.RecordingMeta.hook = hook
    """, IMPORT, """
        emit(outcome=outcome, during=during,
             cell=q.Int64Field.__init__.__closure__[0] is cells["Int64Field"])
    """)
    assert out == {"outcome": "ok", "cell": True, "during": {
        "Int64Field": ["Cell is empty", False,
                       "NameError: free variable '__class__' referenced before assignment"
                       " in enclosing scope"],
        "UInt64Field": [True, True]}}


def test_failed_statement_leaves_cell_empty_and_name_unbound(fresh):
    out = run(fresh, """
        def hook(name, bases, ns):
            if name == "DateField":
                raise RuntimeError("stop in DateField")
        f.RecordingMeta.hook = hook
    """, IMPORT, """
        ns = [e for e in log if e[0] == "call"][-1][1][2]
        try:
            ns.data["__init__"].__closure__[0].cell_contents
            cell = "filled"
        except ValueError as e:
            cell = str(e)
        emit(outcome=outcome, cell=cell, bound=bound(f.RecordingMeta.module),
             after=[show(e)[:2] for e in log if e[0] == "prepare"][-1])
    """)
    assert out == {"outcome": "RuntimeError: stop in DateField", "cell": "Cell is empty",
                   "bound": CLASSES[:4], "after": ["prepare", "DateField"]}


def test_metaclass_result_other_than_a_class_is_bound_and_celled(fresh):
    out = run_case(fresh, """
        class Marker:
            def __init__(self, *args):
                self.args = args
        def hook(name, bases, ns):
            if name == "Int64Field":
                return Marker(name, bases, ns)
        f.RecordingMeta.hook = hook
    """, "[type(q.Int64Field).__name__,"
         " q.Int64Field.args[2].data['__init__'].__closure__[0].cell_contents is q.Int64Field,"
         " type(q.Int32Field).__name__, q.Int32Field.args[1][0] is q.Int64Field,"
         " type(q.Int32Field.args[2]).__name__,"
         " q.Int32Field.args[2]['__init__'].__closure__[0].cell_contents is q.Int32Field]")
    assert out == {"outcome": "ok", "extra": ["Marker", True, "Marker", True, "dict", True]}


base_lookup_cases = [
    # id, action in the UInt64Field statement, outcome, Int32Field's base, classes bound
    ("module-rebinding-seen", "vars(m)['Int64Field'] = Other", "ok", "Other",
     CLASSES),
    ("builtins-fallback", "del vars(m)['Int64Field']; builtins.Int64Field = Other", "ok",
     "Other", CLASSES[1:]),
    ("bound-nowhere", "del vars(m)['Int64Field']",
     "NameError: name 'Int64Field' is not defined", None, ["UInt64Field"]),
]


@pytest.mark.parametrize("action, outcome, base, classes", [c[1:] for c in base_lookup_cases],
                         ids=[c[0] for c in base_lookup_cases])
def test_base_read_by_name_when_statement_runs(fresh, action, outcome, base, classes):
    out = run_case(fresh, """
        Other = f.RecordingMeta("Other", (Real,), {})
        def hook(name, bases, ns):
            if name == "UInt64Field":
                m = sys.modules["quorval"]
                %s
        f.RecordingMeta.hook = hook
    """ % action, "[q and label(q.Int32Field.__bases__[0]), bound(f.RecordingMeta.module)]")
    assert out == {"outcome": outcome, "extra": [base, classes]}


@pytest.mark.parametrize("action, later", [
    ("vars(m)['__name__'] = 'renamed'", "renamed"),
    ("del vars(m)['__name__']", "builtins"),
], ids=["renamed", "deleted-falls-back-on-builtins"])
def test_module_attribute_from_module_global_name(fresh, action, later):
    out = run_case(fresh, """
        def hook(name, bases, ns):
            if name == "Int64Field":
                m = sys.modules["quorval"]
                %s
        f.RecordingMeta.hook = hook
    """ % action, "[getattr(q, c).__module__ for c in CLASSES]")
    assert out == {"outcome": "ok", "extra": ["quorval"] + [later] * 7}


body_name_cases = [
    # id, action in the Int64Field statement, outcome, what the class bodies found
    ("module-namespace-first", "vars(m)['str'] = 'str of the module'", "ok",
     ["<class 'datetime.time'>", "str of the module"]),
    ("builtins-after-module", "del vars(m)['time']; builtins.time = 'time of the builtins'", "ok",
     ["time of the builtins", "<class 'str'>"]),
    ("bound-nowhere", "del vars(m)['time']", "NameError: name 'time' is not defined", None),
]


@pytest.mark.parametrize("action, outcome, found", [c[1:] for c in body_name_cases],
                         ids=[c[0] for c in body_name_cases])
def test_class_body_names_from_module_then_builtins(fresh, action, outcome, found):
    # TimeField's body reads `time` (internal_form) and `str` (display_form).
    out = run_case(fresh, """
        def hook(name, bases, ns):
            if name == "Int64Field":
                m = sys.modules["quorval"]
                %s
        f.RecordingMeta.hook = hook
    """ % action, "[q and str(q.TimeField.internal_form), q and str(q.TimeField.display_form),"
                  " bound(f.RecordingMeta.module)]")
    assert out == {"outcome": outcome,
                   "extra": (found or [None, None]) + [CLASSES if found else CLASSES[:5]]}
