"""Base classes whose constructors and parsers misbehave on request.

Like the stand-in, plus a switch `KNOB` that the stress driver sets before each
call (the same for quorval and for the plain-Python peer, which share these
classes):

  KNOB["init"]      "pass" | "raise" | "return"     GeneralTimeField.__init__
  KNOB["int_init"]  "pass" | "raise" | "strict"     IntField.__init__
  KNOB["parse"]     "pass" | "raise" | "none" | "bare" | "raising" | "weird" | "echo"
                    GeneralTimeField.from_display and parse_date: raise, or return
                    None, an object without date()/time()/timestamp(), one whose
                    methods raise, one whose methods return odd objects, or the
                    argument itself
"""
from datetime import datetime, timezone

KNOB = {"init": "pass", "int_init": "pass", "parse": "pass"}


class BaseError(Exception):
    """Raised by these base classes on request."""


class _Bare:
    def __repr__(self):
        return "_Bare()"


class _Raising:
    def _fail(self):
        raise BaseError("result method")

    date = time = timestamp = _fail

    def __repr__(self):
        return "_Raising()"


class _Weird:
    def date(self):
        return "a date"

    def time(self):
        return 12

    def timestamp(self):
        return None

    def __repr__(self):
        return "_Weird()"


def _parse(value, normal):
    mode = KNOB["parse"]
    if mode == "raise":
        raise BaseError(f"cannot parse {type(value).__name__}")
    if mode == "none":
        return None
    if mode == "bare":
        return _Bare()
    if mode == "raising":
        return _Raising()
    if mode == "weird":
        return _Weird()
    if mode == "echo":
        return value
    return normal(value)


class FieldMeta(type):
    """Metaclass of the field classes (adds nothing to `type`)."""


class IntField(metaclass=FieldMeta):
    def __init__(self, **kwargs):
        mode = KNOB["int_init"]
        if mode == "raise":
            raise BaseError("IntField.__init__")
        if mode == "strict":
            unknown = sorted(set(kwargs) - {"value_min", "value_max", "name"})
            if unknown:
                raise TypeError(f"IntField got unknown keywords {unknown}")
        self.value_min = kwargs.pop("value_min", None)
        self.value_max = kwargs.pop("value_max", None)
        self.name = kwargs.pop("name", None)
        self.options = kwargs


class GeneralTimeField(metaclass=FieldMeta):
    BASE = datetime(1970, 1, 1, tzinfo=timezone.utc)

    def __init__(self, dt_format="%Y-%m-%d %H:%M:%S", tz=None, **kwargs):
        mode = KNOB["init"]
        if mode == "raise":
            raise BaseError("GeneralTimeField.__init__")
        self.dt_format = dt_format
        self.tz = tz
        self.name = kwargs.pop("name", None)
        self.options = kwargs
        if mode == "return":
            return "ignored"

    def _normal_parse(self, value):
        if isinstance(value, datetime):
            return value
        if isinstance(value, (int, float)):
            return datetime.fromtimestamp(value, tz=timezone.utc)
        if isinstance(value, str):
            parsed = datetime.strptime(value, self.dt_format)
            return parsed if parsed.tzinfo else parsed.replace(tzinfo=timezone.utc)
        raise TypeError(f"cannot read a date from {type(value).__name__!r}")

    def parse_date(self, value):
        return _parse(value, self._normal_parse)

    def from_display(self, value, runtime_display=None):
        return _parse(value, self._normal_parse)

    def to_display(self, value, runtime_value=None):
        if value is None:
            return None
        if isinstance(value, datetime) and self.tz is not None:
            value = value.astimezone(self.tz)
        return value.strftime(self.dt_format)

    def from_db(self, value, decoder=None):
        if decoder:
            value = decoder(value)
        return None if value is None else datetime.fromtimestamp(value, tz=timezone.utc)

    def to_db(self, value, runtime_value=None, encoder=None):
        if isinstance(value, datetime):
            value = (value if value.tzinfo else value.replace(tzinfo=timezone.utc)).timestamp()
        return encoder(value) if encoder else value
