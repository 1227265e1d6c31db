# Plain-Python peer of `quorval`: the same eight field classes written as ordinary
# class statements on the same base classes, for the benchmarks (and a differential
# stress test) only; never installed. It behaves like `quorval` wherever plain
# Python can. Where CPython 3.9 cannot follow the module's behaviour:
# - binding: keywords are checked in 3.9's own order (a positional-only error lists every such keyword together); "got multiple values" names the bare `__name__`, not `__qualname__`
# - function objects: each default tuple belongs to its own function (equal tuples such as (None,) are not one shared object)
# - class statement: the namespace receives `__module__`, `__qualname__`, then `__doc__`; `__module__` is read by LOAD_NAME (class namespace first); the six classes that use `super()` get a `__classcell__` entry, and `type.__new__` fills the cell during the metaclass call
# - class statement: an empty `__class__` cell gives 3.9's RuntimeError "super(): empty __class__ cell"; a metaclass returning a non-class leaves the cell empty (or raises RuntimeError)
# - class statement: `__mro_entries__` must return a tuple; `__orig_bases__` is stored whenever a base was replaced; an exception while looking up `__mro_entries__` or `__prepare__` propagates; `__prepare__` must return what `PyMapping_Check` accepts
# - imports use the interpreter's own `import` and `IMPORT_FROM` (its ImportError text and `name`/`path`, its submodule fallback)
# - module state: a re-import after a failed one runs this file again: new constants (default tuples, code objects), and earlier classes keep reading their own module's globals
# - the builtins `super` and `isinstance`, and `float` and `str` in `DateField.from_display`, are names looked up at call time (module globals first), not fixed host objects
# - `max`/`min` are plain names: a module global `max` bound in this module would be used before the builtin
#
# The annotations of `from_db` and of both `to_db` are attached by a decorator, so
# that their keys follow parameter order (3.9's `def` would put the positional-only
# ones last); they are still evaluated in the class body, before the function is made.
from typing import Any, Union
from datetime import datetime, timezone, date, time
from qez_fields.fields import IntField, GeneralTimeField


class Int64Field(IntField):
    """Int64 Field
    """

    def __init__(self, **kwargs):
        kwargs["value_min"] = max(
            kwargs.get("value_min", -9223372036854775808), -9223372036854775808)
        kwargs["value_max"] = min(
            kwargs.get("value_max", 9223372036854775807), 9223372036854775807)
        super().__init__(**kwargs)


class UInt64Field(IntField):
    """Unsigned Int64 Field
    """

    def __init__(self, **kwargs):
        kwargs["value_min"] = max(kwargs.get("value_min", 0), 0)
        kwargs["value_max"] = min(
            kwargs.get("value_max", 18446744073709551615), 18446744073709551615)
        super().__init__(**kwargs)


class Int32Field(Int64Field):
    """Int32 Field
    """

    def __init__(self, **kwargs):
        kwargs["value_min"] = max(
            kwargs.get("value_min", -2147483648), -2147483648)
        kwargs["value_max"] = min(
            kwargs.get("value_max", 2147483647), 2147483647)
        super().__init__(**kwargs)


class UInt32Field(UInt64Field):
    """Unsigned Int32 Field
    """

    def __init__(self, **kwargs):
        kwargs["value_max"] = min(
            kwargs.get("value_max", 4294967295), 4294967295)
        super().__init__(**kwargs)


class DateField(GeneralTimeField):
    """Date Field

    Value Forms:
        * Database form: int as epoch time
        * Internal form: python date object
        * Display form: string defined by dt_format (standard python output definition)

    Notes:
        * The standard guess only supports the following standard formats
    """
    BASE = datetime.fromtimestamp(0.0, tz=timezone.utc).date()
    db_form = int
    internal_form = date
    display_form = str

    def __init__(self, dt_format: str = "%Y%m%d", tz=None, **kwargs):
        super().__init__(dt_format, tz=timezone.utc, **kwargs)

    # The decorator's argument is the annotation dict, keys in parameter order.
    @(lambda annotations: lambda f: setattr(f, "__annotations__", annotations) or f)(
        {"value": Union[date, int], "decoder": callable})
    def from_db(self, value, /, decoder=None):
        return super().from_display(value * 86400.0).date()

    @(lambda annotations: lambda f: setattr(f, "__annotations__", annotations) or f)(
        {"value": Any, "runtime_value": Any, "encoder": callable})
    def to_db(self, value, runtime_value=None, /, encoder=None):
        days = (value - self.BASE).days
        if encoder:
            return encoder(days)
        return days

    def from_display(self, value: Any, runtime_display: Any = None, /):
        if isinstance(value, (float, str)):
            return super().from_display(value).date()
        return value

    def to_display(self, value: Any, runtime_value: Any = None, /):
        if isinstance(value, date):
            return value.strftime(self.dt_format)
        return value


class TimeField(GeneralTimeField):
    """Time Field

    Value Forms:
        * Database form: float (The difference from 00:00:00 UTC)
        * Internal form: python time object
        * Display form: string defined by dt_format (standard python output definition)

    Notes:
        * The standard guess only supports the following standard formats
    """
    db_form = float
    internal_form = time
    display_form = str
    _guess_with_length = {
        4: {"%H%M": []},
        5: {"%H:%M": [":"]},
        6: {"%H%M%S": []},
        8: {"%H:%M:%S": [":"]},
        10: {"%H:%M:%S.%f": [":", "."]},
        11: {"%H:%M:%S.%f": [":", "."]},
        12: {"%H:%M:%S.%f": [":", "."]},
        13: {"%H:%M:%S.%f": [":", "."]},
        14: {"%H:%M:%S.%f": [":", "."]},
        15: {"%H:%M:%S.%f": [":", "."]},
    }
    _guess_with_length_tz = {
        13: {"%H:%M:%S%z": ["-", ":", " "]},
        14: {"%H:%M:%S%z": ["-", ":", " "]},
        16: {"%H:%M:%S.%f%z": [":", "."]},
        17: {"%H:%M:%S.%f%z": [":", "."]},
        18: {"%H:%M:%S.%f%z": [":", "."]},
        19: {"%H:%M:%S.%f%z": [":", "."]},
        20: {"%H:%M:%S.%f%z": [":", "."]},
        21: {"%H:%M:%S.%f%z": [":", "."]},
    }

    def __init__(self, dt_format: str = "%H:%M:%S", tz=None, **kwargs):
        super().__init__(dt_format, tz=tz, **kwargs)

    def from_display(self, value: Any, runtime_display: Any = None, /):
        return super().from_display(value).time()

    @(lambda annotations: lambda f: setattr(f, "__annotations__", annotations) or f)(
        {"value": Any, "runtime_value": Any, "encoder": callable})
    def to_db(self, value, runtime_value=None, /, encoder=None):
        if isinstance(value, time):
            value = (datetime.combine(date(1970, 1, 1), value, tzinfo=timezone.utc)
                     - self.BASE).total_seconds()
        if encoder:
            return encoder(value)
        return value


class TimestampField(GeneralTimeField):
    """Timestamp Field

    Value Forms:
        * Database form: float as timestamp
        * Internal form: float
        * Display form: string defined by dt_format (standard python output definition)
    """
    db_form = float
    internal_form = float
    display_form = str

    def from_display(self, value: Any, runtime_display: Any = None, /):
        return self.parse_date(value).timestamp()

    def to_display(self, value: Any, runtime_value: Any = None, /):
        return datetime.fromtimestamp(value, tz=timezone.utc).astimezone(
            self.tz).strftime(self.dt_format)


class DateTimeField(GeneralTimeField):
    """Date Time Field

    Value Forms:
        * Database form: float
        * Internal form: python datetime object
        * Display form: string defined by dt_format (standard python output definition)

    Notes:
        * The standard guess only supports the following standard formats
    """
