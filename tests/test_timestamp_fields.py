"""TimestampField and DateTimeField: docstrings, form attributes, and the two
display conversions of TimestampField.

The conversions read `parse_date`, `tz` and `dt_format` through the instance, so
the tests give them through a small base of their own placed before
GeneralTimeField in the MRO:  TS, TimestampField, Base, GeneralTimeField.
"""
from datetime import datetime, timedelta, timezone

import pytest

import quorval
from qez_fields.fields import GeneralTimeField
from quorval import DateTimeField, TimestampField

UTC = timezone.utc
PLUS1 = timezone(timedelta(hours=1))
MINUS5 = timezone(timedelta(hours=-5))

TS_DOC = (
    "Timestamp Field\n\n    Value Forms:\n        * Database form: float as timestamp\n"
    "        * Internal form: float\n"
    "        * Display form: string defined by dt_format (standard python output definition)\n    "
)
DT_DOC = (
    "Date Time Field\n\n    Value Forms:\n        * Database form: float\n"
    "        * Internal form: python datetime object\n"
    "        * Display form: string defined by dt_format (standard python output definition)\n\n"
    "    Notes:\n        * The standard guess only supports the following standard formats\n    "
)


class Base(GeneralTimeField):
    def __init__(self, dt_format="%H:%M:%S", tz=UTC):
        self.dt_format = dt_format
        self.tz = tz


class TS(TimestampField, Base):
    pass


def test_recording_class_order():
    assert TS.__mro__[:4] == (TS, TimestampField, Base, GeneralTimeField)


# --- class shape -----------------------------------------------------------------


def test_docstrings():
    assert TimestampField.__doc__ == TS_DOC
    assert DateTimeField.__doc__ == DT_DOC


@pytest.mark.parametrize("cls", [TimestampField, DateTimeField], ids=lambda c: c.__name__)
def test_bases_and_metaclass(cls):
    assert cls.__bases__ == (GeneralTimeField,)
    assert type(cls) is type(GeneralTimeField)
    assert cls.__qualname__ == cls.__name__
    assert getattr(quorval, cls.__name__) is cls


def test_timestamp_form_attributes_and_own_methods():
    own = TimestampField.__dict__
    assert own["db_form"] is float and own["internal_form"] is float and own["display_form"] is str
    assert own["from_display"].__qualname__ == "TimestampField.from_display"
    assert own["to_display"].__qualname__ == "TimestampField.to_display"
    for inherited in ("__init__", "from_db", "to_db", "parse_date", "BASE"):
        assert inherited not in own


def test_datetime_field_defines_nothing_itself():
    own = DateTimeField.__dict__
    for name in ("db_form", "internal_form", "display_form", "__init__", "from_db", "to_db",
                 "from_display", "to_display", "parse_date", "BASE"):
        assert name not in own, name
    for name in ("from_db", "to_db", "from_display", "to_display"):
        assert getattr(DateTimeField, name, None) is getattr(GeneralTimeField, name, None), name


# --- from_display ----------------------------------------------------------------


@pytest.mark.parametrize("value", ["2020-01-02 03:04:05", 1.5, None, object()], ids=["str", "float", "None", "object"])
def test_from_display_hands_value_to_parse_date_and_returns_timestamp_unconverted(value):
    calls, marker = [], object()

    class Parsed:
        def timestamp(self, *args, **kwargs):
            calls.append(("timestamp", args, kwargs))
            return marker

    class Spied(TS):
        def parse_date(self, *args, **kwargs):
            calls.append(("parse_date", args, kwargs))
            return Parsed()

    assert Spied().from_display(value) is marker
    assert calls == [("parse_date", (value,), {}), ("timestamp", (), {})]
    assert calls[0][1][0] is value


def test_from_display_with_a_real_datetime_and_instance_parse_date():
    f = TS()
    f.parse_date = lambda value: datetime(1970, 1, 1, 0, 0, 10, tzinfo=UTC)
    got = f.from_display("ignored by the lambda", "second argument ignored")
    assert type(got) is float and got == 10.0
    f.parse_date = lambda value: datetime(1970, 1, 1, tzinfo=PLUS1)
    assert f.from_display("x") == -3600.0


def test_from_display_errors():
    f = TS()
    with pytest.raises(TypeError) as e:
        f.from_display(value="x")
    assert str(e.value) == "from_display() got some positional-only arguments passed as keyword arguments: 'value'"
    f.parse_date = lambda value: "has no timestamp"
    with pytest.raises(AttributeError):
        f.from_display("x")
    f.parse_date = lambda value: 1 / 0
    with pytest.raises(ZeroDivisionError):
        f.from_display("x")


# --- to_display ------------------------------------------------------------------


@pytest.mark.parametrize(
    "tz, fmt, value, text",
    [
        (UTC, "%H:%M:%S", 0, "00:00:00"),
        (PLUS1, "%H:%M:%S", 0, "01:00:00"),
        (MINUS5, "%Y-%m-%d %H:%M %z", 0, "1969-12-31 19:00 -0500"),
        (UTC, "%Y-%m-%d %H:%M:%S", -1, "1969-12-31 23:59:59"),
        (UTC, "%S.%f", 1.5, "01.500000"),
        (UTC, "%Y-%m-%d", 86400 * 365, "1971-01-01"),
    ],
)
def test_to_display_formats_the_instant_in_the_instance_zone(tz, fmt, value, text):
    f = TS(fmt, tz)
    assert f.to_display(value) == text
    assert f.to_display(value, "second argument ignored") == text


@pytest.mark.parametrize("value", [None, "0", object()], ids=["None", "str", "object"])
def test_to_display_has_no_pass_through(value):
    with pytest.raises(TypeError):
        TS().to_display(value)


def test_to_display_reads_tz_and_format_at_every_call():
    f = TS()
    assert f.to_display(0) == "00:00:00"
    f.tz, f.dt_format = PLUS1, "%H h"
    assert f.to_display(0) == "01 h"


@pytest.mark.parametrize(
    "zone, text", [("ABC-02", "02:00"), ("XYZ+05", "19:00"), ("UTC0", "00:00")]
)
def test_to_display_tz_none_uses_local_time(fresh, zone, text):
    out = fresh(
        """
        from qez_fields.fields import GeneralTimeField
        from quorval import TimestampField

        class Base(GeneralTimeField):
            def __init__(self):
                self.dt_format = "%H:%M"
                self.tz = None

        class TS(TimestampField, Base):
            pass

        print(TS().to_display(0))
        """,
        env={"TZ": zone},
    )
    assert out.stdout.strip() == text


def test_to_display_on_the_real_base():
    assert TimestampField("%H:%M:%S", tz=UTC).to_display(0) == "00:00:00"
    assert TimestampField("%H:%M:%S", tz=PLUS1).to_display(3600) == "02:00:00"


def test_to_display_uses_the_current_module_global_datetime(monkeypatch):
    seen = []

    class MyDatetime(datetime):
        @classmethod
        def fromtimestamp(cls, *args, **kwargs):
            seen.append((args, kwargs))
            return super().fromtimestamp(*args, **kwargs)

    f = TS()
    monkeypatch.setattr(quorval, "datetime", MyDatetime)
    assert f.to_display(60) == "00:01:00"
    assert seen == [((60,), {"tz": UTC})]
    monkeypatch.undo()
    assert f.to_display(60) == "00:01:00" and len(seen) == 1


def test_to_display_steps_in_order(monkeypatch):
    log = []
    the_utc, zone, fmt, text, value = object(), object(), object(), object(), object()

    def spy(label, result):
        """An object whose every attribute is a logging function returning `result`."""

        class Spy:
            def __getattr__(self, name):
                log.append(f"{label}.{name}")

                def call(*args, **kwargs):
                    log.append((name, args, kwargs))
                    return result

                return call

        return Spy()

    class FakeTimezone:
        def __getattr__(self, name):
            log.append("timezone." + name)
            return the_utc

    class Plain(GeneralTimeField):
        def __init__(self):
            pass

    class Spied(TimestampField, Plain):
        @property
        def tz(self):
            log.append("self.tz")
            return zone

        @property
        def dt_format(self):
            log.append("self.dt_format")
            return fmt

    local = spy("local", text)
    stamp = spy("stamp", local)
    f = Spied()
    monkeypatch.setattr(quorval, "datetime", spy("datetime", stamp))
    monkeypatch.setattr(quorval, "timezone", FakeTimezone())
    assert f.to_display(value) is text
    assert log == [
        "datetime.fromtimestamp",
        "timezone.utc",
        ("fromtimestamp", (value,), {"tz": the_utc}),
        "stamp.astimezone",
        "self.tz",
        ("astimezone", (zone,), {}),
        "local.strftime",
        "self.dt_format",
        ("strftime", (fmt,), {}),
    ]


@pytest.mark.parametrize("name", ["datetime", "timezone"])
def test_to_display_name_error_when_a_global_is_gone(name):
    saved = quorval.__dict__[name]
    del quorval.__dict__[name]
    try:
        with pytest.raises(NameError) as e:
            TS().to_display(0)
        assert str(e.value) == f"name '{name}' is not defined"
    finally:
        quorval.__dict__[name] = saved
    assert TS().to_display(0) == "00:00:00"
