"""A metaclass that keeps every class and namespace it receives and raises for
the class named in FAIL_ON, so that a first import of quorval fails part-way."""

FAIL_ON = None
created = {}
namespaces = {}


class Meta(type):
    def __new__(mcls, name, bases, ns):
        namespaces.setdefault(name, []).append(ns)
        if name == FAIL_ON:
            raise RuntimeError("refusing " + name)
        cls = super().__new__(mcls, name, bases, dict(ns))
        created.setdefault(name, []).append(cls)
        return cls


class IntField(metaclass=Meta):
    def __init__(self, **kwargs):
        pass


class GeneralTimeField(metaclass=Meta):
    def __init__(self, dt_format=None, tz=None, **kwargs):
        self.dt_format = dt_format
        self.tz = tz
