"""Base classes that call back into the field classes built on them.

Like the stand-in, except that each method first calls CALLBACK(where, self)
when the stress driver has set it. The driver's callback calls methods of the
field classes on `self` (another class's method, the instance's own, or the
very call in progress again, within a budget), so that the module's methods
run inside the base-class work that they started.
"""
from datetime import datetime, timezone

CALLBACK = None


def _call_back(where, obj):
    if CALLBACK is not None:
        CALLBACK(where, obj)


class FieldMeta(type):
    """Metaclass of the field classes (adds nothing to `type`)."""


class IntField(metaclass=FieldMeta):
    def __init__(self, **kwargs):
        _call_back("IntField.__init__", self)
        self.value_min = kwargs.pop("value_min", None)
        self.value_max = kwargs.pop("value_max", None)
        self.name = kwargs.pop("name", None)
        self.options = kwargs


class GeneralTimeField(metaclass=FieldMeta):
    BASE = datetime(1970, 1, 1, tzinfo=timezone.utc)

    def __init__(self, dt_format="%Y-%m-%d %H:%M:%S", tz=None, **kwargs):
        _call_back("GeneralTimeField.__init__", self)
        self.dt_format = dt_format
        self.tz = tz
        self.name = kwargs.pop("name", None)
        self.options = kwargs

    def parse_date(self, value):
        _call_back("GeneralTimeField.parse_date", self)
        if isinstance(value, datetime):
            return value
        if isinstance(value, (int, float)):
            return datetime.fromtimestamp(value, tz=timezone.utc)
        if isinstance(value, str):
            parsed = datetime.strptime(value, self.dt_format)
            return parsed if parsed.tzinfo else parsed.replace(tzinfo=timezone.utc)
        raise TypeError(f"cannot read a date from {type(value).__name__!r}")

    def from_display(self, value, runtime_display=None):
        _call_back("GeneralTimeField.from_display", self)
        return self.parse_date(value)

    def to_display(self, value, runtime_value=None):
        _call_back("GeneralTimeField.to_display", self)
        if value is None:
            return None
        if isinstance(value, datetime) and self.tz is not None:
            value = value.astimezone(self.tz)
        return value.strftime(self.dt_format)

    def from_db(self, value, decoder=None):
        _call_back("GeneralTimeField.from_db", self)
        if decoder:
            value = decoder(value)
        return None if value is None else datetime.fromtimestamp(value, tz=timezone.utc)

    def to_db(self, value, runtime_value=None, encoder=None):
        _call_back("GeneralTimeField.to_db", self)
        if isinstance(value, datetime):
            value = (value if value.tzinfo else value.replace(tzinfo=timezone.utc)).timestamp()
        return encoder(value) if encoder else value
