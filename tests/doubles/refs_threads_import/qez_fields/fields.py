"""The metaclass sleeps briefly in every class statement, which lets other
threads run while quorval's module body is half done. With FAIL_ONCE set, it
refuses DateTimeField, the last class, once: the first import then fails after
the seven other classes exist, and the next one succeeds."""
import time
from datetime import datetime, timezone

FAIL_ONCE = False
DELAY = 0.002


class Meta(type):
    def __new__(mcls, name, bases, namespace):
        global FAIL_ONCE
        time.sleep(DELAY)
        if name == "DateTimeField" and FAIL_ONCE:
            FAIL_ONCE = False
            raise RuntimeError("refusing DateTimeField")
        return super().__new__(mcls, name, bases, namespace)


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
