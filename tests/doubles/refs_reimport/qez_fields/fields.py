"""While FAIL is true, the metaclass refuses DateTimeField, the last class of
quorval, so that an import fails after the seven other classes exist. It keeps
the classes of the first failed run in MADE and nothing of later runs, so the
memory that later runs take can be compared."""
from datetime import datetime, timezone

FAIL = False
MADE = []
_failures = [0]


class Meta(type):
    def __new__(mcls, name, bases, namespace):
        if FAIL and name == "DateTimeField":
            _failures[0] += 1
            raise RuntimeError("refusing DateTimeField")
        cls = super().__new__(mcls, name, bases, namespace)
        if FAIL and _failures[0] == 0:
            MADE.append(cls)
        return cls


class IntField(metaclass=Meta):
    def __init__(self, **kwargs):
        self.value_min = kwargs.get("value_min")
        self.value_max = kwargs.get("value_max")


class GeneralTimeField(metaclass=Meta):
    BASE = datetime(1970, 1, 1, tzinfo=timezone.utc)

    def __init__(self, dt_format=None, tz=None, **kwargs):
        self.dt_format = dt_format
        self.tz = tz

    def parse_date(self, value):
        if isinstance(value, str):
            return datetime.strptime(value, self.dt_format).replace(tzinfo=timezone.utc)
        return datetime.fromtimestamp(value, tz=timezone.utc)

    def from_display(self, value, runtime_display=None):
        return self.parse_date(value)
