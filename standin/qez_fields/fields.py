"""Stand-in for `qez_fields.fields` (not the real module).

A deliberately small, plain-Python version of the two base classes that
`quorval` derives from, for the demo, the tests and the benchmarks only:

- `IntField` keeps its bounds `value_min` and `value_max`;
- `GeneralTimeField` keeps `dt_format` and `tz`, reads a number as seconds
  since the epoch in UTC and a string by `dt_format`, and converts between an
  aware `datetime` (internal form), float seconds (database form) and a string
  (display form).

Both classes are made by their own metaclass `FieldMeta`, as a framework's
field classes usually are. Nothing here records calls: the benchmarks use it.
"""
from datetime import datetime, timezone


class FieldMeta(type):
    """Metaclass of the stand-in field classes (adds nothing to `type`)."""


class IntField(metaclass=FieldMeta):
    """Integer field: an int in all three forms, limited by its bounds."""

    def __init__(self, **kwargs):
        self.value_min = kwargs.pop("value_min", None)
        self.value_max = kwargs.pop("value_max", None)
        self.name = kwargs.pop("name", None)
        self.options = kwargs

    def validate(self, value):
        """Return `value` if it lies within the bounds, else raise ValueError."""
        if self.value_min is not None and value < self.value_min:
            raise ValueError(f"{value!r} is below the minimum {self.value_min!r}")
        if self.value_max is not None and value > self.value_max:
            raise ValueError(f"{value!r} is above the maximum {self.value_max!r}")
        return value

    def from_db(self, value, decoder=None):
        if decoder:
            value = decoder(value)
        return value if value is None else int(value)

    def to_db(self, value, runtime_value=None, encoder=None):
        return encoder(value) if encoder else value

    def from_display(self, value, runtime_display=None):
        return value if value is None else self.validate(int(value))

    def to_display(self, value, runtime_value=None):
        return value if value is None else str(value)


class GeneralTimeField(metaclass=FieldMeta):
    """Date and time field: an aware `datetime` internally, float seconds since
    the epoch in the database, a string by `dt_format` for display."""

    BASE = datetime(1970, 1, 1, tzinfo=timezone.utc)

    def __init__(self, dt_format="%Y-%m-%d %H:%M:%S", tz=None, **kwargs):
        self.dt_format = dt_format
        self.tz = tz
        self.name = kwargs.pop("name", None)
        self.options = kwargs

    def parse_date(self, value):
        """Read a number as seconds since the epoch and a string by `dt_format`;
        the result is an aware `datetime` (UTC unless the string gives a zone)."""
        if isinstance(value, datetime):
            return value
        if isinstance(value, (int, float)):
            return datetime.fromtimestamp(value, tz=timezone.utc)
        if isinstance(value, str):
            parsed = datetime.strptime(value, self.dt_format)
            if parsed.tzinfo is None:
                parsed = parsed.replace(tzinfo=timezone.utc)
            return parsed
        raise TypeError(f"cannot read a date from {type(value).__name__!r}")

    def from_display(self, value, runtime_display=None):
        return self.parse_date(value)

    def to_display(self, value, runtime_value=None):
        if value is None:
            return None
        if isinstance(value, datetime) and self.tz is not None:
            value = value.astimezone(self.tz)
        return value.strftime(self.dt_format)

    def from_db(self, value, decoder=None):
        if decoder:
            value = decoder(value)
        if value is None:
            return None
        return datetime.fromtimestamp(value, tz=timezone.utc)

    def to_db(self, value, runtime_value=None, encoder=None):
        if isinstance(value, datetime):
            if value.tzinfo is None:
                value = value.replace(tzinfo=timezone.utc)
            value = value.timestamp()
        return encoder(value) if encoder else value
