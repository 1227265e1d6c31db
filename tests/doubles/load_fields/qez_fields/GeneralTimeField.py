"""A submodule named like the base class `GeneralTimeField`.

QZ_LOAD_SUBMODULE decides what importing it does:
  unset   the import fails (so no such module can be imported)
  entry   the module replaces its sys.modules entry with a time-field class
  attr    the module sets `qez_fields.fields.GeneralTimeField`, then fails
"""
import os
import sys

from qez_fields import fields

_mode = os.environ.get("QZ_LOAD_SUBMODULE")
if not _mode:
    raise ImportError("qez_fields.GeneralTimeField is not importable here")


class SubmoduleTimeField(fields.TimeFieldBase):
    pass


if _mode == "entry":
    sys.modules[__name__] = SubmoduleTimeField
else:
    fields.GeneralTimeField = SubmoduleTimeField
    raise ImportError("qez_fields.GeneralTimeField set the attribute and failed")
