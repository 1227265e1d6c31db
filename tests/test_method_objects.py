"""The fourteen method objects: what introspection sees of them (signature,
defaults, annotations, class cell, code object) and how they are read through
their classes and instances."""
import builtins
import copy
import datetime
import inspect
import json
import pickle
import types
import typing
from collections import namedtuple

import pytest

import quorval

PO = inspect.Parameter.POSITIONAL_ONLY
PK = inspect.Parameter.POSITIONAL_OR_KEYWORD
VK = inspect.Parameter.VAR_KEYWORD
ANY = typing.Any
UNION = typing.Union[datetime.date, int]
CALLABLE = builtins.callable
CO_VARARGS = inspect.CO_VARARGS
CO_VARKEYWORDS = inspect.CO_VARKEYWORDS

Row = namedtuple("Row", "cls name sig params defaults annotations cell")

INT_INIT = dict(
    name="__init__", sig="(self, **kwargs)", params=[("self", PK), ("kwargs", VK)],
    defaults=None, annotations=[], cell=True,
)
_TIME_INIT = [("self", PK), ("dt_format", PK), ("tz", PK), ("kwargs", VK)]
_FROM_DISPLAY = dict(
    name="from_display", sig="(self, value: Any, runtime_display: Any = None, /)",
    params=[("self", PO), ("value", PO), ("runtime_display", PO)], defaults=(None,),
    annotations=[("value", ANY), ("runtime_display", ANY)],
)
_TO_DISPLAY = dict(
    name="to_display", sig="(self, value: Any, runtime_value: Any = None, /)",
    params=[("self", PO), ("value", PO), ("runtime_value", PO)], defaults=(None,),
    annotations=[("value", ANY), ("runtime_value", ANY)], cell=False,
)
_TO_DB = dict(
    name="to_db",
    sig="(self, value: Any, runtime_value: Any = None, /, "
        "encoder: <built-in function callable> = None)",
    params=[("self", PO), ("value", PO), ("runtime_value", PO), ("encoder", PK)],
    defaults=(None, None),
    annotations=[("value", ANY), ("runtime_value", ANY), ("encoder", CALLABLE)], cell=False,
)

ROWS = [
    Row(cls="Int64Field", **INT_INIT),
    Row(cls="UInt64Field", **INT_INIT),
    Row(cls="Int32Field", **INT_INIT),
    Row(cls="UInt32Field", **INT_INIT),
    Row("DateField", "__init__", "(self, dt_format: str = '%Y%m%d', tz=None, **kwargs)",
        _TIME_INIT, ("%Y%m%d", None), [("dt_format", str)], True),
    Row("DateField", "from_db",
        "(self, value: Union[datetime.date, int], /, decoder: <built-in function callable> = None)",
        [("self", PO), ("value", PO), ("decoder", PK)], (None,),
        [("value", UNION), ("decoder", CALLABLE)], True),
    Row(cls="DateField", **_TO_DB),
    Row(cls="DateField", cell=True, **_FROM_DISPLAY),
    Row(cls="DateField", **_TO_DISPLAY),
    Row("TimeField", "__init__", "(self, dt_format: str = '%H:%M:%S', tz=None, **kwargs)",
        _TIME_INIT, ("%H:%M:%S", None), [("dt_format", str)], True),
    Row(cls="TimeField", cell=True, **_FROM_DISPLAY),
    Row(cls="TimeField", **_TO_DB),
    Row(cls="TimestampField", cell=False, **_FROM_DISPLAY),
    Row(cls="TimestampField", **_TO_DISPLAY),
]


def qualname(row):
    return f"{row.cls}.{row.name}"


table = pytest.mark.parametrize("row", ROWS, ids=[qualname(r) for r in ROWS])


def method(row):
    cls = getattr(quorval, row.cls)
    return cls, cls.__dict__[row.name]


@table
def test_signature(row):
    cls, m = method(row)
    assert isinstance(m, types.FunctionType)
    sig = inspect.signature(m)
    assert str(sig) == row.sig
    assert [(p.name, p.kind) for p in sig.parameters.values()] == row.params
    defaults = [p.default for p in sig.parameters.values() if p.default is not p.empty]
    assert tuple(defaults) == (row.defaults or ())
    assert sig.return_annotation is sig.empty


@table
def test_plain_attributes(row):
    cls, m = method(row)
    assert m.__name__ == row.name
    assert m.__qualname__ == qualname(row)
    assert m.__module__ == cls.__module__ == quorval.__name__
    assert m.__doc__ is None
    assert m.__kwdefaults__ is None
    assert m.__globals__ is vars(quorval)
    assert m.__dict__ == {}
    if row.defaults is None:
        assert m.__defaults__ is None
    else:
        assert type(m.__defaults__) is tuple and m.__defaults__ == row.defaults


@table
def test_annotations(row):
    cls, m = method(row)
    ann = m.__annotations__
    assert type(ann) is dict
    assert list(ann) == [k for k, _ in row.annotations]
    for key, expected in row.annotations:
        if expected is UNION:
            assert ann[key] == UNION
        else:
            assert ann[key] is expected, key
    assert m.__annotations__ is ann  # also the lazily made empty dict


@table
def test_closure(row):
    cls, m = method(row)
    if not row.cell:
        assert m.__closure__ is None
        return
    (cell,) = m.__closure__
    assert type(cell) is types.CellType
    assert cell.cell_contents is cls


@table
def test_code(row):
    cls, m = method(row)
    code = m.__code__
    positional = [n for n, kind in row.params if kind != VK]
    names = [n for n, _ in row.params]
    assert code.co_name == row.name
    assert code.co_argcount == len(positional)
    assert code.co_posonlyargcount == sum(kind == PO for _, kind in row.params)
    assert code.co_kwonlyargcount == 0
    assert code.co_varnames[: len(names)] == tuple(names)
    assert bool(code.co_flags & CO_VARKEYWORDS) == (row.name == "__init__")
    assert not code.co_flags & CO_VARARGS
    assert code.co_freevars == (("__class__",) if row.cell else ())


@table
def test_read_through_class_and_instance(row):
    cls, m = method(row)
    assert getattr(cls, row.name) is m
    assert getattr(cls, row.name) is getattr(cls, row.name)
    sub = type(cls)("Sub", (cls,), {})
    assert getattr(sub, row.name) is m

    inst = cls.__new__(cls)
    first, second = getattr(inst, row.name), getattr(inst, row.name)
    assert first is not second
    for bound in (first, second):
        assert type(bound) is types.MethodType
        assert bound.__func__ is m and bound.__self__ is inst


@table
def test_copied_and_pickled_as_themselves(row):
    # As plain functions are: copies are the function itself, and every
    # protocol of both picklers saves it by module and qualified name.
    cls, m = method(row)
    assert copy.copy(m) is m
    assert copy.deepcopy({"f": [m]})["f"][0] is m
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        for dumps in (pickle.dumps, pickle._dumps):
            data = dumps(m, protocol)
            assert qualname(row).split(".")[-1].encode() in data
            assert pickle.loads(data) is m


def test_pickled_method_loads_in_another_interpreter(fresh):
    data = pickle.dumps([quorval.DateField.to_db, quorval.Int32Field.__init__])
    proc = fresh(f"""
        import pickle, quorval
        funcs = pickle.loads({data!r})
        print(funcs == [quorval.DateField.to_db, quorval.Int32Field.__init__])
    """)
    assert proc.stdout.split() == ["True"]


def test_default_tuples_are_shared():
    q = quorval
    singles = [q.DateField.from_db, q.DateField.from_display, q.DateField.to_display,
               q.TimeField.from_display, q.TimestampField.from_display,
               q.TimestampField.to_display]
    assert all(f.__defaults__ is singles[0].__defaults__ for f in singles)
    assert q.DateField.to_db.__defaults__ is q.TimeField.to_db.__defaults__
    assert q.DateField.__init__.__defaults__ is not q.TimeField.__init__.__defaults__


def test_cells_are_per_class():
    q = quorval
    d = q.DateField.__init__.__closure__[0]
    assert q.DateField.from_db.__closure__[0] is d
    assert q.DateField.from_display.__closure__[0] is d
    t = q.TimeField.__init__.__closure__[0]
    assert q.TimeField.from_display.__closure__[0] is t
    ints = [getattr(q, n).__init__.__closure__[0]
            for n in ("Int64Field", "UInt64Field", "Int32Field", "UInt32Field")]
    cells = ints + [d, t]
    assert len({id(c) for c in cells}) == len(cells)


def test_annotation_dicts_are_per_function():
    q = quorval
    a, b = q.DateField.to_display, q.TimestampField.to_display
    assert a.__annotations__ == b.__annotations__
    assert a.__annotations__ is not b.__annotations__
    assert q.Int64Field.__init__.__annotations__ is not q.UInt64Field.__init__.__annotations__


def test_second_module_run_shares_defaults_only(fresh):
    # The first import fails in the TimeField statement, after DateField was
    # made; the second import runs the module body again.
    proc = fresh(
        """
        import json, sys
        from qez_fields import fields
        fields.FAIL_ON = "TimeField"
        try:
            import quorval
        except RuntimeError as exc:
            first_error = str(exc)
        else:
            first_error = None
        in_modules = "quorval" in sys.modules
        fields.FAIL_ON = None
        import quorval
        old, new = fields.created["DateField"]
        failed_ns = fields.namespaces["TimeField"][0]
        try:
            failed_ns["from_display"].__closure__[0].cell_contents
            failed_cell = "filled"
        except ValueError as exc:
            failed_cell = str(exc)
        print(json.dumps({
            "first_error": first_error,
            "in_modules": in_modules,
            "new_is_bound": new is quorval.DateField,
            "same_defaults": [getattr(old, n).__defaults__ is getattr(new, n).__defaults__
                              for n in ("__init__", "from_db", "to_db", "to_display")],
            "same_functions": [getattr(old, n) is getattr(new, n)
                               for n in ("__init__", "from_db", "to_db", "to_display")],
            "same_annotations": old.from_db.__annotations__ is new.from_db.__annotations__,
            "same_cell": old.from_db.__closure__[0] is new.from_db.__closure__[0],
            "old_cell": old.from_db.__closure__[0].cell_contents is old,
            "new_cell": new.from_db.__closure__[0].cell_contents is new,
            "failed_cell": failed_cell,
        }))
        """,
        "methods_reinit",
    )
    out = json.loads(proc.stdout)
    assert out == {
        "first_error": "refusing TimeField",
        "in_modules": False,
        "new_is_bound": True,
        "same_defaults": [True] * 4,
        "same_functions": [False] * 4,
        "same_annotations": False,
        "same_cell": False,
        "old_cell": True,
        "new_cell": True,
        "failed_cell": "Cell is empty",
    }
