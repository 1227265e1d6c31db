"""Small base classes for the load-sequence tests.

Set before this module is first imported:
  QZ_LOAD_OMIT     comma-separated names that this module leaves unbound
  QZ_LOAD_REENTER  non-empty: import quorval from here and keep what that gives
  QZ_LOAD_NESTED   a dotted module name to import at the end of this module,
                   e.g. the module under a package name while quorval loads
Set by a test before it imports quorval:
  FieldMeta.hook   called as hook(name, bases, namespace) inside every
                   metaclass call; may raise to stop the import there
"""
import os
import sys
from datetime import datetime, timezone


class FieldMeta(type):
    hook = None

    def __new__(mcls, name, bases, namespace):
        if FieldMeta.hook is not None:
            FieldMeta.hook(name, bases, namespace)
        return super().__new__(mcls, name, bases, namespace)


class IntField(metaclass=FieldMeta):
    def __init__(self, **kwargs):
        self.kwargs = kwargs


class TimeFieldBase(metaclass=FieldMeta):
    BASE = datetime(1970, 1, 1, tzinfo=timezone.utc)

    def __init__(self, dt_format=None, tz=None, **kwargs):
        self.dt_format = dt_format
        self.tz = tz
        self.kwargs = kwargs

    def from_display(self, value, runtime_display=None):
        return datetime.fromtimestamp(float(value), tz=timezone.utc)

    def parse_date(self, value):
        return self.from_display(value)


class GeneralTimeField(TimeFieldBase):
    pass


if os.environ.get("QZ_LOAD_REENTER"):
    # quorval is importing this module right now: this import gets the
    # module object from sys.modules as far as it has been filled.
    import quorval as reentered

    reentered_names = list(vars(reentered))
    from quorval import time as reentered_time

for _name in filter(None, os.environ.get("QZ_LOAD_OMIT", "").split(",")):
    del globals()[_name]

if os.environ.get("QZ_LOAD_NESTED"):
    # A second initialisation of the same shared object starts, and ends,
    # inside the first one.
    import importlib

    nested = importlib.import_module(os.environ["QZ_LOAD_NESTED"])
