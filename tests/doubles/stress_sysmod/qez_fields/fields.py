"""Base classes whose module body changes `sys.modules` while it is imported.

QZ_STRESS_SYSMOD holds comma-separated actions, done at the end of the body
(so during the import of the module that imports this one):

  del-quorval       remove sys.modules["quorval"]
  swap-quorval      put another object under "quorval"
  no-gtf            leave GeneralTimeField undefined here
  del-self          remove this module's own entry
  self-namespace    replace this module's entry with a namespace holding both classes
  self-empty        replace it with an empty namespace
  self-module       replace it with a bare module named "fake" (no __file__)
  self-badpackage   the same, with a __package__ that is not a string
  clear             empty sys.modules altogether
"""
import os
import sys
import types
from datetime import datetime, timezone


class IntField:
    def __init__(self, **kwargs):
        self.kwargs = kwargs


class GeneralTimeField:
    BASE = datetime(1970, 1, 1, tzinfo=timezone.utc)

    def __init__(self, dt_format="%Y-%m-%d %H:%M:%S", tz=None, **kwargs):
        self.dt_format = dt_format
        self.tz = tz

    def parse_date(self, value):
        return datetime.fromtimestamp(value, tz=timezone.utc)

    def from_display(self, value, runtime_display=None):
        return self.parse_date(value)


SWAPPED = types.SimpleNamespace(swapped=True)
_actions = set(filter(None, os.environ.get("QZ_STRESS_SYSMOD", "").split(",")))
if "del-quorval" in _actions:
    sys.modules.pop("quorval", None)
if "swap-quorval" in _actions:
    sys.modules["quorval"] = SWAPPED
if "no-gtf" in _actions:
    del GeneralTimeField
if "del-self" in _actions:
    del sys.modules[__name__]
if "self-namespace" in _actions:
    sys.modules[__name__] = types.SimpleNamespace(IntField=IntField,
                                                  GeneralTimeField=GeneralTimeField)
if "self-empty" in _actions:
    sys.modules[__name__] = types.SimpleNamespace()
if "self-module" in _actions or "self-badpackage" in _actions:
    _fake = types.ModuleType("fake")
    if "self-badpackage" in _actions:
        _fake.__package__ = 5
    sys.modules[__name__] = _fake
if "clear" in _actions:
    sys.modules.clear()
