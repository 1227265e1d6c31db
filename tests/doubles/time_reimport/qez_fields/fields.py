"""Minimal base classes for a re-import scenario.

The metaclass raises once, for the last class of the module (DateTimeField), so
the first import fails after TimeField has been made; it keeps every class it
makes in `made`, so the TimeField of the failed run stays reachable.
"""
from datetime import datetime, timezone

made = []
_fail_once = [True]


class FieldMeta(type):
    def __new__(mcls, name, bases, namespace):
        if name == "DateTimeField" and _fail_once[0]:
            _fail_once[0] = False
            raise RuntimeError("failing the first import")
        cls = super().__new__(mcls, name, bases, namespace)
        made.append(cls)
        return cls


class IntField(metaclass=FieldMeta):
    def __init__(self, **kwargs):
        self.value_min = kwargs.get("value_min")
        self.value_max = kwargs.get("value_max")


class GeneralTimeField(metaclass=FieldMeta):
    BASE = datetime(1970, 1, 1, tzinfo=timezone.utc)

    def __init__(self, dt_format=None, tz=None, **kwargs):
        self.dt_format = dt_format
        self.tz = tz
