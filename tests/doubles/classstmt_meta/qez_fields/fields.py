"""Base classes whose metaclass records what each class statement does.

`log` collects, in order:
  ("prepare", args, kwargs, result)   each __prepare__ call
  ("set", key) / ("get", key)         item assignment / item access on a namespace
  ("call", args, kwargs)              each metaclass call (args: name, bases, namespace)
A test may change, before it imports quorval:
  RecordingNamespace.initial   entries every new namespace starts with
  RecordingNamespace.missing   exception class raised for a missing key
  RecordingMeta.factory        makes the object that __prepare__ returns
  RecordingMeta.hook           hook(name, bases, namespace) run inside the
                               metaclass call; a result other than None is
                               returned from the call in place of the class
RecordingMeta.module is sys.modules["quorval"] as the latest call saw it.
"""
import sys
from datetime import datetime, timezone

log = []


class RecordingNamespace:
    """A mapping that is not a dict, so that only item access reaches it."""

    initial = {}
    missing = KeyError

    def __init__(self):
        self.data = dict(self.initial)

    def __setitem__(self, key, value):
        log.append(("set", key))
        self.data[key] = value

    def __getitem__(self, key):
        log.append(("get", key))
        try:
            return self.data[key]
        except KeyError:
            raise type(self).missing(key) from None


class RecordingMeta(type):
    factory = RecordingNamespace
    hook = None
    module = None

    @classmethod
    def __prepare__(mcls, *args, **kwargs):
        namespace = mcls.factory()
        log.append(("prepare", args, kwargs, namespace))
        return namespace

    def __new__(mcls, *args, **kwargs):
        log.append(("call", args, kwargs))
        RecordingMeta.module = sys.modules.get("quorval")
        name, bases, namespace = args
        if RecordingMeta.hook is not None:
            result = RecordingMeta.hook(name, bases, namespace)
            if result is not None:
                return result
        data = namespace.data if isinstance(namespace, RecordingNamespace) else namespace
        return super().__new__(mcls, name, bases, dict(data))

    def __init__(cls, *args, **kwargs):
        super().__init__(*args)


class IntField(metaclass=RecordingMeta):
    def __init__(self, **kwargs):
        self.kwargs = kwargs


class GeneralTimeField(metaclass=RecordingMeta):
    BASE = datetime(1970, 1, 1, tzinfo=timezone.utc)

    def __init__(self, dt_format=None, tz=None, **kwargs):
        self.dt_format = dt_format
        self.tz = tz
        self.kwargs = kwargs


del log[:]
