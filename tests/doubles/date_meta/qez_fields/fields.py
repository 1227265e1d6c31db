"""A metaclass whose __prepare__ returns a mapping that logs every item store and
item read, and whose __new__ logs its arguments and, for DateField, calls the
cell-using methods of the class under construction while the cell is still empty."""

log = {}
prepared = {}
calls = {}
early = {}


class Recording(dict):
    def __init__(self, name):
        super().__init__()
        self.trace = log.setdefault(name, [])

    def __setitem__(self, key, value):
        self.trace.append(("set", key))
        super().__setitem__(key, value)

    def __getitem__(self, key):
        self.trace.append(("get", key))
        return super().__getitem__(key)


def _outcome(fn):
    try:
        fn()
    except BaseException as exc:  # the test wants the exact type and text
        return [type(exc).__name__, str(exc)]
    return ["returned", None]


class Meta(type):
    @classmethod
    def __prepare__(mcls, name, bases, **kwds):
        ns = Recording(name)
        prepared[name] = (ns, bases, kwds)
        return ns

    def __new__(mcls, name, bases, ns, **kwds):
        calls[name] = {
            "name": name,
            "bases": [b.__name__ for b in bases],
            "same_mapping": prepared[name][0] is ns,
            "same_bases": prepared[name][1] == bases,
            "prepare_kwds": sorted(prepared[name][2]),
            "kwds": sorted(kwds),
            "keys": list(dict.keys(ns)),
            "doc": dict.get(ns, "__doc__"),
        }
        if name == "DateField":
            probe = object()
            early["__init__"] = _outcome(lambda: dict.__getitem__(ns, "__init__")(probe))
            early["from_db"] = _outcome(lambda: dict.__getitem__(ns, "from_db")(probe, 1))
            early["from_display"] = _outcome(
                lambda: dict.__getitem__(ns, "from_display")(probe, "19700101"))
            early["cell"] = _outcome(
                lambda: dict.__getitem__(ns, "from_db").__closure__[0].cell_contents)
        return super().__new__(mcls, name, bases, dict(ns))


class IntField(metaclass=Meta):
    def __init__(self, **kwargs):
        pass


class GeneralTimeField(metaclass=Meta):
    def __init__(self, dt_format=None, tz=None, **kwargs):
        self.dt_format = dt_format
        self.tz = tz
