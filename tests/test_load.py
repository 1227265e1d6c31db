"""The module's entry and load sequence: its name, its sys.modules entry, the
order of its namespace, its three imports and how it takes each imported name,
what a failed import leaves behind, and a second initialisation after one.

Every scenario runs in a new interpreter on the base classes of
tests/doubles/load_fields (see its fields.py for the switches), with a spy in
place of builtins.__import__ that records each import made from the module's
namespace.
"""
import json
import os
import pathlib
import shutil
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("QUORVAL_BUILD_DIR", ROOT / "build")).resolve()

IMPORTED = ["Any", "Union", "datetime", "timezone", "date", "time", "IntField", "GeneralTimeField"]
CLASSES = ["Int64Field", "UInt64Field", "Int32Field", "UInt32Field",
           "DateField", "TimeField", "TimestampField", "DateTimeField"]

# Child-side helpers. `calls` gets one record per __import__ made while the
# module named QNAME is in sys.modules: from_ns tells whether the call's globals
# were that module's own namespace (the module body's imports); `namespaces`
# keeps each such namespace, so a failed import's half-built namespace stays
# reachable.
PRELUDE = '''\
import builtins, json, sys, types, warnings

QNAME = "quorval"
calls = []
namespaces = []
fail_import = {}   # name -> exception the spy raises for the module body's import of it
decoy = {}         # name -> object the spy returns in place of the real result
_real_import = builtins.__import__


def _spy(name, globals=None, locals=None, fromlist=(), level=0):
    mod = sys.modules.get(QNAME)
    if mod is not None:
        ns = getattr(mod, "__dict__", None)
        from_ns = globals is ns
        calls.append({
            "name": name,
            "from_ns": from_ns,
            "locals": "ns" if from_ns and locals is ns else repr(locals)[:20],
            "fromlist": [type(fromlist).__name__, list(fromlist or ())],
            "level": level,
            "bound": names(ns) if isinstance(ns, dict) else None,
            "module": mod,
        })
        if from_ns:
            if not any(n is globals for n in namespaces):
                namespaces.append(globals)
            if name in fail_import:
                raise fail_import[name]
    result = _real_import(name, globals, locals, fromlist, level)
    return decoy.get(name, result)


builtins.__import__ = _spy


def stop_spy():
    builtins.__import__ = _real_import


def names(ns):
    """The names of a namespace that are not dunder names, in order."""
    return [k for k in ns if not (k.startswith("__") and k.endswith("__"))]


def exc(e):
    d = {"type": type(e).__name__, "str": str(e), "args": [repr(a) for a in e.args]}
    if isinstance(e, ImportError):
        d["name"], d["path"] = e.name, e.path
    return d


def emit(**kw):
    print(json.dumps(kw, default=repr))

'''


def run(fresh, body, *paths, env=None):
    """Run the prelude and `body` in a new interpreter; return its emitted JSON."""
    proc = fresh(PRELUDE + textwrap.dedent(body), *(paths or ("load_fields",)), env=env)
    return json.loads(proc.stdout.strip().splitlines()[-1])


def test_top_level_import_binds_names_in_order(fresh):
    out = run(fresh, """
        import datetime as dt, typing
        import quorval
        import qez_fields.fields as f
        stop_spy()
        m = quorval
        emit(name=m.__name__, doc=[m.__doc__, "__doc__" in vars(m)],
             entry=sys.modules["quorval"] is m, names=names(vars(m)),
             imported=[m.Any is typing.Any, m.Union is typing.Union,
                       m.datetime is dt.datetime, m.timezone is dt.timezone,
                       m.date is dt.date, m.time is dt.time,
                       m.IntField is f.IntField, m.GeneralTimeField is f.GeneralTimeField],
             bases={c: [b.__name__ for b in getattr(m, c).__bases__] for c in names(vars(m))[8:]},
             derived=[m.Int32Field.__bases__[0] is m.Int64Field,
                      m.UInt32Field.__bases__[0] is m.UInt64Field],
             meta=[type(getattr(m, c)) is f.FieldMeta for c in names(vars(m))[8:]],
             modules=[getattr(m, c).__module__ for c in names(vars(m))[8:]])
    """)
    assert out["name"] == "quorval"
    assert out["doc"] == [None, True]
    assert out["entry"] is True
    assert out["names"] == IMPORTED + CLASSES
    assert out["imported"] == [True] * 8
    assert out["bases"] == {
        "Int64Field": ["IntField"], "UInt64Field": ["IntField"],
        "Int32Field": ["Int64Field"], "UInt32Field": ["UInt64Field"],
        "DateField": ["GeneralTimeField"], "TimeField": ["GeneralTimeField"],
        "TimestampField": ["GeneralTimeField"], "DateTimeField": ["GeneralTimeField"],
    }
    assert out["derived"] == [True, True]
    assert out["meta"] == [True] * 8
    assert out["modules"] == ["quorval"] * 8


def test_entry_exists_before_body_and_imports_use_their_own_means(fresh):
    # The spy hands back decoys: the `datetime` names must come from what
    # __import__ returned, the `typing` names from sys.modules["typing"].
    out = run(fresh, """
        import datetime as dt, typing
        class DecoyDate(dt.date):
            pass
        decoy["datetime"] = types.SimpleNamespace(
            datetime=dt.datetime, timezone=dt.timezone, date=DecoyDate, time=dt.time)
        decoy["typing"] = types.SimpleNamespace(Any="decoy Any", Union="decoy Union")
        import quorval
        stop_spy()
        body = [c for c in calls if c["from_ns"] or c["name"] == "typing"]
        emit(records=[{k: v for k, v in c.items() if k != "module"} for c in body],
             same_module=[c["module"] is quorval for c in body],
             date_from_decoy=quorval.date is DecoyDate,
             any_from_sys_modules=[quorval.Any is typing.Any, quorval.Union is typing.Union])
    """)
    records = out["records"]
    assert [r["name"] for r in records] == ["typing", "datetime", "qez_fields.fields"]
    typing_rec, dt_rec, fields_rec = records
    # The entry is there, still empty of imported names, when the first import runs.
    assert typing_rec["bound"] == []
    assert typing_rec["level"] == 0
    assert out["same_module"] == [True, True, True]
    assert dt_rec == {
        "name": "datetime", "from_ns": True, "locals": "None",
        "fromlist": ["tuple", ["datetime", "timezone", "date", "time"]], "level": 0,
        "bound": ["Any", "Union"],
    }
    assert fields_rec == {
        "name": "qez_fields.fields", "from_ns": True, "locals": "None",
        "fromlist": ["tuple", ["IntField", "GeneralTimeField"]], "level": 0,
        "bound": ["Any", "Union", "datetime", "timezone", "date", "time"],
    }
    assert out["date_from_decoy"] is True
    assert out["any_from_sys_modules"] == [True, True]


def test_base_module_importing_quorval_gets_half_built_module(fresh):
    out = run(fresh, """
        import datetime as dt
        import quorval
        import qez_fields.fields as f
        emit(same=f.reentered is quorval, names=names(f.reentered_names),
             time=f.reentered_time is dt.time)
    """, env={"QZ_LOAD_REENTER": "1"})
    assert out == {"same": True, "names": IMPORTED[:6], "time": True}


# --- taking a name from an import's source -----------------------------------

MSG = "cannot import name 'GeneralTimeField' from {src} ({loc})"
FALLBACK_WARNING = ("can't resolve package from __spec__ or __package__, "
                    "falling back on __name__ and __path__")
NO_PACKAGE = "f.__package__ = None; f.__spec__ = None"
OMIT = {"QZ_LOAD_OMIT": "GeneralTimeField"}


def import_error(src, loc="{file}"):
    return {"type": "ImportError", "str": MSG.format(src=src, loc=loc),
            "name": None, "path": None}


NAME_CASES = [
    # id, extra environment, setup, warnings filter, expected outcome,
    # full names tried as submodules, expected ImportWarnings
    ("missing-no-submodule", {}, "", "always",
     import_error("'qez_fields.fields'"), ["qez_fields.GeneralTimeField"], []),
    ("submodule-entry-bound", {"QZ_LOAD_SUBMODULE": "entry"}, "", "always",
     {"ok": True, "gtf": "SubmoduleTimeField", "is_entry": True},
     ["qez_fields.GeneralTimeField"], []),
    ("submodule-failed-then-attribute-reread", {"QZ_LOAD_SUBMODULE": "attr"}, "", "always",
     {"ok": True, "gtf": "SubmoduleTimeField", "is_entry": False},
     ["qez_fields.GeneralTimeField"], []),
    ("source-not-a-module",
     {}, "sys.modules['qez_fields.fields'] = types.SimpleNamespace("
         "IntField=f.IntField, __name__='src.name', __file__=FILE)", "always",
     import_error("'src.name'", "unknown location"), [], []),
    ("source-without-name",
     {}, "sys.modules['qez_fields.fields'] = types.SimpleNamespace(IntField=f.IntField)",
     "always", import_error("'<unknown module name>'", "unknown location"), [], []),
    ("module-file-not-a-string", {}, "f.__file__ = None", "always",
     import_error("'qez_fields.fields'", "unknown location"),
     ["qez_fields.GeneralTimeField"], []),
    ("module-without-name", {}, "del f.__name__; f.__spec__ = None", "always",
     import_error("'<unknown module name>'"), ["qez_fields.GeneralTimeField"], []),
    ("read-raises-other-error", {},
     "def _ga(n):\n"
     "    if n == 'GeneralTimeField': raise LookupError('first read')\n"
     "    raise AttributeError(n)\n"
     "f.__getattr__ = _ga", "always",
     {"type": "LookupError", "str": "first read"}, [], []),
    ("reread-raises-other-error", {},
     "_reads = []\n"
     "def _ga(n):\n"
     "    if n == 'GeneralTimeField':\n"
     "        _reads.append(n)\n"
     "        if len(_reads) > 1: raise RuntimeError('second read')\n"
     "    raise AttributeError(n)\n"
     "f.__getattr__ = _ga", "always",
     {"type": "RuntimeError", "str": "second read"}, ["qez_fields.GeneralTimeField"], []),
    ("package-differs-from-spec-parent", {},
     "f.__spec__ = types.SimpleNamespace(parent='elsewhere')", "always",
     import_error("'qez_fields.fields'"), ["qez_fields.GeneralTimeField"],
     ["__package__ != __spec__.parent"]),
    ("package-differs-warning-as-error", {},
     "f.__spec__ = types.SimpleNamespace(parent='elsewhere')", "error",
     {"type": "ImportWarning", "str": "__package__ != __spec__.parent"}, [], []),
    ("fallback-on-name", {}, NO_PACKAGE, "always",
     import_error("'qez_fields.fields'"), ["qez_fields.GeneralTimeField"], [FALLBACK_WARNING]),
    ("fallback-on-name-with-path", {}, NO_PACKAGE + "; f.__path__ = []", "always",
     import_error("'qez_fields.fields'"), ["qez_fields.fields.GeneralTimeField"],
     [FALLBACK_WARNING]),
    ("fallback-on-name-without-dot", {}, NO_PACKAGE + "; f.__name__ = 'plainname'", "always",
     import_error("'plainname'"), [], [FALLBACK_WARNING]),
    ("fallback-warning-as-error", {}, NO_PACKAGE, "error",
     {"type": "ImportWarning", "str": FALLBACK_WARNING}, [], []),
    ("package-not-a-string", {}, "f.__package__ = 5", "always",
     {"type": "TypeError", "str": "package must be a string"}, [], []),
    ("spec-parent-not-a-string", {},
     "f.__package__ = None; f.__spec__ = types.SimpleNamespace(parent=5)", "always",
     {"type": "TypeError", "str": "__spec__.parent must be a string"}, [], []),
    ("spec-parent-read-fails", {},
     "class _Spec:\n"
     "    @property\n"
     "    def parent(self): raise RuntimeError('no parent')\n"
     "f.__package__ = None; f.__spec__ = _Spec()", "always",
     {"type": "RuntimeError", "str": "no parent"}, [], []),
    ("fallback-name-missing", {}, NO_PACKAGE + "; del f.__name__", "always",
     {"type": "KeyError", "args": ['"\'__name__\' not in globals"']}, [], [FALLBACK_WARNING]),
    ("fallback-name-not-a-string", {}, NO_PACKAGE + "; f.__name__ = 5", "always",
     {"type": "TypeError", "str": "__name__ must be a string"}, [], [FALLBACK_WARNING]),
]


@pytest.mark.parametrize("env, setup, wfilter, expected, attempts, warned",
                         [c[1:] for c in NAME_CASES], ids=[c[0] for c in NAME_CASES])
def test_taking_a_missing_name(fresh, env, setup, wfilter, expected, attempts, warned):
    out = run(fresh, """
        import qez_fields.fields as f
        FILE = f.__file__
        %s
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter(%r, ImportWarning)
            try:
                import quorval
                g = quorval.GeneralTimeField
                outcome = {"ok": True, "gtf": g.__name__,
                           "is_entry": g is sys.modules.get("qez_fields.GeneralTimeField"),
                           "datefield_base": quorval.DateField.__bases__[0] is g}
            except BaseException as e:
                outcome = exc(e)
        stop_spy()
        emit(outcome=outcome, file=FILE, entry="quorval" in sys.modules,
             names=names(namespaces[0]),
             attempts=[[c["name"], c["locals"], c["fromlist"], c["level"]] for c in calls
                       if c["from_ns"] and c["name"] not in ("datetime", "qez_fields.fields")],
             warned=[str(w.message) for w in caught if w.category is ImportWarning])
    """ % (setup.replace("\n", "\n        "), wfilter), env={**OMIT, **env})
    outcome = out["outcome"]
    if expected.get("ok"):
        assert outcome == {**expected, "datefield_base": True}
        assert out["entry"] is True
        assert out["names"] == IMPORTED + CLASSES
    else:
        want = dict(expected)
        if "str" in want:
            want["str"] = want["str"].format(file=out["file"])
        assert {k: outcome.get(k) for k in want} == want
        assert out["entry"] is False
        # Nothing is undone: the names taken before the failing one stay bound.
        assert out["names"] == IMPORTED[:7]
    assert out["attempts"] == [[a, "ns", ["tuple", []], 0] for a in attempts]
    assert out["warned"] == warned


# --- failures and what they leave behind -------------------------------------

HALF_BUILT_AT_DATEFIELD = IMPORTED + CLASSES[:4]

FAILURE_CASES = [
    # id, action inside the failing step, expected sys.modules state, half-built names
    ("base-import-raises", None, {"quorval": "absent"}, IMPORTED[:6]),
    ("class-statement-raises", "", {"quorval": "absent"}, HALF_BUILT_AT_DATEFIELD),
    ("entry-already-removed", "del sys.modules['quorval']",
     {"quorval": "absent"}, HALF_BUILT_AT_DATEFIELD),
    ("entry-replaced", "sys.modules['quorval'] = 'another object'",
     {"quorval": "absent"}, HALF_BUILT_AT_DATEFIELD),
    ("namespace-renamed", "m.__name__ = 'renamed'; sys.modules['renamed'] = 'other'",
     {"quorval": "module", "renamed": "absent"}, HALF_BUILT_AT_DATEFIELD),
    ("namespace-name-deleted", "del m.__name__",
     {"quorval": "module"}, HALF_BUILT_AT_DATEFIELD),
]


@pytest.mark.parametrize("action, modules, half_built",
                         [c[1:] for c in FAILURE_CASES], ids=[c[0] for c in FAILURE_CASES])
def test_failed_import_removes_entry_by_namespace_name(fresh, action, modules, half_built):
    if action is None:
        setup = ("box['error'] = ModuleNotFoundError('no base package here')\n"
                 "fail_import['qez_fields.fields'] = box['error']")
    else:
        setup = ("def hook(name, bases, ns):\n"
                 "    if name == 'DateField':\n"
                 "        m = sys.modules['quorval']\n"
                 "        box['module'] = m\n"
                 "        %s\n"
                 "        box['error'] = RuntimeError('stopped in DateField')\n"
                 "        raise box['error']\n"
                 "f.FieldMeta.hook = hook" % (action or "pass"))
    out = run(fresh, """
        import qez_fields.fields as f
        box = {}
        %s
        try:
            import quorval
            caught = None
        except BaseException as e:
            caught = e
        stop_spy()
        ns = namespaces[0]
        mod = [c for c in calls if c["from_ns"]][0]["module"]
        def state(key):
            if key not in sys.modules:
                return "absent"
            return "module" if sys.modules[key] is mod else repr(sys.modules[key])
        emit(same=caught is box["error"], context=repr(caught.__context__),
             modules={k: state(k) for k in %r}, names=names(ns))
    """ % (setup.replace("\n", "\n        "), list(modules)))
    assert out["same"] is True
    assert out["context"] == "None"
    assert out["modules"] == modules
    assert out["names"] == half_built


def test_second_initialisation_after_failure(fresh):
    # The first run stops in the TimestampField statement; the second succeeds.
    out = run(fresh, """
        import typing
        import qez_fields.fields as f
        stop = {"on": True}
        def hook(name, bases, ns):
            if stop["on"] and name == "TimestampField":
                raise RuntimeError("first run stops here")
        f.FieldMeta.hook = hook
        try:
            import quorval
        except RuntimeError as e:
            first = str(e)
        ns1 = namespaces[0]
        after_first = "quorval" in sys.modules

        # The failed run's module stays current until the next run.
        ns1["timezone"] = types.SimpleNamespace(utc="utc of run 1")
        tz_between = ns1["DateField"]().tz

        # A later run must not look typing up again, but take the names from
        # the base module afresh.
        real_typing = sys.modules["typing"]
        fake = types.ModuleType("typing")
        fake.Any, fake.Union = "fake Any", typing.Union
        sys.modules["typing"] = fake
        class IntField2(f.IntField):
            pass
        f.IntField = IntField2
        stop["on"] = False
        import quorval
        sys.modules["typing"] = real_typing
        stop_spy()
        ns2 = vars(quorval)

        ns2["timezone"] = types.SimpleNamespace(utc="utc of run 2")
        tz_old_class, tz_new_class = ns1["DateField"]().tz, ns2["DateField"]().tz

        funcs = {}
        for cname in names(ns1)[8:]:
            c1, c2 = ns1[cname], ns2[cname]
            for key, f1 in vars(c1).items():
                if isinstance(f1, types.FunctionType):
                    f2 = vars(c2)[key]
                    cl1, cl2 = f1.__closure__, f2.__closure__
                    own_cells = (cl1 is None and cl2 is None) or (
                        cl1[0] is not cl2[0] and cl1[0].cell_contents is c1
                        and cl2[0].cell_contents is c2)
                    funcs[cname + "." + key] = [f1 is not f2, f1.__code__ is f2.__code__,
                                                f1.__defaults__ is f2.__defaults__, own_cells]
        emit(first=first, after_first=after_first, names1=names(ns1), names2=names(ns2),
             new_module=ns1 is not ns2, tz=[tz_between, tz_old_class, tz_new_class],
             any_cached=ns2["Any"] is typing.Any,
             intfield=[ns2["IntField"] is IntField2, ns2["Int64Field"].__bases__ == (IntField2,)],
             new_classes=[ns1[c] is not ns2[c] for c in names(ns1)[8:]], funcs=funcs)
    """)
    assert out["first"] == "first run stops here"
    assert out["after_first"] is False
    assert out["names1"] == IMPORTED + CLASSES[:6]
    assert out["names2"] == IMPORTED + CLASSES
    assert out["new_module"] is True
    assert out["tz"] == ["utc of run 1", "utc of run 2", "utc of run 2"]
    assert out["any_cached"] is True
    assert out["intfield"] == [True, True]
    assert out["new_classes"] == [True] * 6
    assert sorted(out["funcs"]) == sorted([
        "Int64Field.__init__", "UInt64Field.__init__", "Int32Field.__init__",
        "UInt32Field.__init__", "DateField.__init__", "DateField.from_db", "DateField.to_db",
        "DateField.from_display", "DateField.to_display", "TimeField.__init__",
        "TimeField.from_display", "TimeField.to_db"])
    # new function objects and cells, the same code objects and default tuples
    assert {k: v for k, v in out["funcs"].items() if v != [True] * 4} == {}


# --- package context ----------------------------------------------------------

def _package_copies(tmp_path):
    """pkgA/ holds a copy of the built module, pkgB/ a link to that copy, so
    both load one shared object (one set of process-wide state)."""
    built = sorted(BUILD.glob("quorval*.so"))
    if not built:
        pytest.fail(f"no built module in {BUILD}")
    so = built[0]
    for pkg in ("pkgA", "pkgB"):
        (tmp_path / pkg).mkdir()
        (tmp_path / pkg / "__init__.py").write_text("")
    copy = tmp_path / "pkgA" / so.name
    shutil.copy2(so, copy)
    (tmp_path / "pkgB" / so.name).symlink_to(copy)
    return copy


def test_package_context_and_latest_context_rule(fresh, tmp_path):
    so = _package_copies(tmp_path)
    out = run(fresh, """
        import ctypes
        def direct():
            init = ctypes.PyDLL(%r).PyInit_quorval
            init.restype, init.argtypes = ctypes.py_object, []
            return init()
        def view(m, key):
            return [m.__name__, sys.modules.get(key) is m,
                    m.Int64Field.__module__, m.DateTimeField.__module__]
        r = {}
        m = direct()                      # no package context yet in this process
        r["direct-first"] = view(m, "quorval")
        QNAME = "pkgA.quorval"
        import pkgA.quorval as a
        r["pkgA"] = view(a, "pkgA.quorval")
        r["pkgA-body-saw-entry"] = any(c["from_ns"] and c["module"] is a for c in calls)
        QNAME = "pkgB.quorval"
        import pkgB.quorval as b
        r["pkgB"] = view(b, "pkgB.quorval")
        m = direct()                      # no context: the latest one is used again
        r["direct-again"] = view(m, "pkgB.quorval")
        stop_spy()
        r["top-level-entries"] = sorted(k for k in sys.modules if k.endswith("quorval"))
        emit(**r)
    """ % str(so), "load_fields", str(tmp_path))
    assert out["direct-first"] == ["quorval", True, "quorval", "quorval"]
    assert out["pkgA"] == ["pkgA.quorval", True, "pkgA.quorval", "pkgA.quorval"]
    assert out["pkgA-body-saw-entry"] is True
    assert out["pkgB"] == ["pkgB.quorval", True, "pkgB.quorval", "pkgB.quorval"]
    assert out["direct-again"] == ["pkgB.quorval", True, "pkgB.quorval", "pkgB.quorval"]
    assert out["top-level-entries"] == ["pkgA.quorval", "pkgB.quorval", "quorval"]


def test_initialisation_nested_in_another_fills_each_its_own_namespace(fresh, tmp_path):
    # The top-level module and pkgB.quorval are one shared object; the second
    # initialisation runs while the first one imports qez_fields.fields.
    _package_copies(tmp_path)
    proc = fresh("""
        import json, sys
        sys.path.insert(0, %r)
        import quorval
        import pkgB.quorval as nested
        def view(m):
            return {"names": [k for k in vars(m) if not k.startswith("__")],
                    "module": {c: getattr(m, c).__module__ for c in ("Int64Field", "DateField")},
                    "globals": m.DateField.to_db.__globals__ is vars(m)}
        print(json.dumps({"top": view(quorval), "nested": view(nested),
                          "shared": quorval.DateField is nested.DateField}))
    """ % str(tmp_path / "pkgA"), "load_fields", str(tmp_path),
        env={"QZ_LOAD_NESTED": "pkgB.quorval"})
    out = json.loads(proc.stdout)
    names = ["Any", "Union", "datetime", "timezone", "date", "time", "IntField",
             "GeneralTimeField", "Int64Field", "UInt64Field", "Int32Field", "UInt32Field",
             "DateField", "TimeField", "TimestampField", "DateTimeField"]
    assert out["top"] == {"names": names, "globals": True,
                          "module": {"Int64Field": "quorval", "DateField": "quorval"}}
    assert out["nested"] == {"names": names, "globals": True,
                             "module": {"Int64Field": "pkgB.quorval", "DateField": "pkgB.quorval"}}
    assert out["shared"] is False


def test_failed_import_in_package_removes_its_dotted_entry(fresh, tmp_path):
    _package_copies(tmp_path)
    out = run(fresh, """
        QNAME = "pkgA.quorval"
        try:
            import pkgA.quorval
        except ImportError as e:
            err = exc(e)
        stop_spy()
        emit(err=err, name=namespaces[0]["__name__"],
             entries=sorted(k for k in sys.modules if k.endswith("quorval")))
    """, "load_fields", str(tmp_path), env=OMIT)
    assert out["err"]["type"] == "ImportError"
    assert out["err"]["str"].startswith(
        "cannot import name 'GeneralTimeField' from 'qez_fields.fields' (")
    assert out["name"] == "pkgA.quorval"
    assert out["entries"] == []


# ------------------------------------------------- only the three imports

def test_load_makes_its_three_imports_and_no_other(fresh):
    # A spy that refuses every import but the three while quorval loads: the
    # builtins and the datetime interface come from what is already there.
    # `max` and `min` swapped in the builtins beforehand are called as bound,
    # not mistaken for the originals.
    out = run(fresh, """
        import datetime, typing, qez_fields.fields
        THREE = ("typing", "datetime", "qez_fields.fields")
        seen = []
        def strict(name, *args):
            if "quorval" in sys.modules:
                seen.append(name)
                if name not in THREE:
                    raise ImportError("refused: " + name)
            return _real_import(name, *args)
        builtins.__import__ = strict
        builtins.max, builtins.min = builtins.min, builtins.max
        import quorval
        builtins.__import__ = _real_import
        swapped = quorval.Int64Field(value_min=5, value_max=7).kwargs
        builtins.max, builtins.min = builtins.min, builtins.max
        plain = quorval.Int64Field(value_min=5, value_max=7).kwargs
        emit(seen=seen, swapped=swapped, plain=plain)
    """)
    assert out["seen"] == ["typing", "datetime", "qez_fields.fields"]
    assert out["swapped"] == {"value_min": -(2 ** 63), "value_max": 2 ** 63 - 1}
    assert out["plain"] == {"value_min": 5, "value_max": 7}


def test_datetime_from_import_answered_by_another_module(fresh):
    # __import__ answers "datetime" with a module of other classes, and the
    # base classes do not import datetime: the load imports nothing more, and
    # the methods work with the classes the module body got.
    out = run(fresh, """
        class Date:
            def __init__(self, *ymd):
                self.ymd = ymd
            def strftime(self, fmt):
                return "%s %r" % (fmt, self.ymd)
        class DateTime:
            @classmethod
            def fromtimestamp(cls, seconds, tz=None):
                return cls()
            def date(self):
                return Date(1970, 1, 1)
        class TimeZone:
            utc = "other utc"
        other = types.ModuleType("datetime")
        other.datetime, other.timezone, other.date, other.time = DateTime, TimeZone, Date, object
        def answer(name, *args):
            return other if name == "datetime" else _real_import(name, *args)
        builtins.__import__ = answer
        import quorval
        stop_spy()
        field = quorval.DateField()
        emit(loaded=[m for m in ("datetime", "_datetime") if m in sys.modules],
             base=quorval.DateField.BASE.ymd, tz=field.tz,
             shown=field.to_display(Date(2020, 2, 29)))
    """, "methods_reinit")
    assert out["loaded"] == []
    assert out["base"] == [1970, 1, 1]
    assert out["tz"] == "other utc"
    assert out["shown"] == "%Y%m%d (2020, 2, 29)"


# ------------------------------------------------------- sub-interpreters

SUBINTERP_CHECK = """
import datetime, quorval
field = quorval.DateField()
assert field.to_db(datetime.date(2020, 2, 29)) == 18321
assert field.to_display(field.from_db(18321)) == "20200229"
assert quorval.DateField.from_db.__annotations__["value"] == quorval.Union[quorval.date, int]
"""


@pytest.mark.parametrize("order", [
    ["sub", "main", "sub", "nested"],
    ["main", "sub", "nested", "sub"],
    ["failing-sub", "sub", "main"],
])
def test_imports_in_sub_interpreters(fresh, order):
    # Each step imports quorval in one interpreter and uses it: the main one,
    # a sub-interpreter, a sub-interpreter that imports it inside another one,
    # or one whose import fails. Whatever ran and ended before, every step
    # works, and so does the main interpreter at the end.
    pytest.importorskip("_testcapi")
    out = run(fresh, """
        stop_spy()
        import _testcapi
        CHECK = %r
        FAIL = "import sys\\nsys.modules['typing'] = None\\ntry:\\n import quorval\\nexcept ImportError:\\n pass\\nelse:\\n raise SystemExit('imported')"
        NESTED = "import _testcapi\\nassert _testcapi.run_in_subinterp(%%r) == 0\\n" %% CHECK
        results = []
        for step in %r:
            if step == "main":
                exec(CHECK, {})
                results.append(0)
            else:
                code = {"sub": CHECK, "nested": NESTED, "failing-sub": FAIL}[step]
                results.append(_testcapi.run_in_subinterp(code))
        exec(CHECK, {})
        emit(results=results)
    """ % (SUBINTERP_CHECK, order))
    assert out["results"] == [0] * len(order)
