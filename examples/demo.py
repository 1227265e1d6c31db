"""Move one value of each field family between its forms with `quorval`.

Run it with the built module and a `qez_fields` on the path, e.g.
    tools/demo.sh
which builds the module and uses the stand-in base classes in standin/.
"""
from datetime import timezone

import quorval


def show(label, value):
    print(f"  {label:<22} {value!r}")


def date_demo():
    """DateField: display string -> date -> whole days since 1970-01-01 -> back."""
    print("DateField (dt_format '%Y%m%d')")
    field = quorval.DateField()
    shown = "20240229"
    show("display form", shown)
    day = field.from_display(shown)
    show("internal form", day)
    stored = field.to_db(day)
    show("database form", stored)
    back = field.from_db(stored)
    show("internal form again", back)
    show("display form again", field.to_display(back))


def integer_demo():
    """Int32Field / UInt32Field: bounds are limited to the 32-bit range."""
    print("Int32Field / UInt32Field (bounds limited to the type's range)")
    field = quorval.Int32Field(value_min=-10**12, value_max=10**12)
    show("Int32 asked", {"value_min": -10**12, "value_max": 10**12})
    show("Int32 kept", (field.value_min, field.value_max))
    field = quorval.UInt32Field(value_min=-1)
    show("UInt32 asked", {"value_min": -1})
    show("UInt32 kept", (field.value_min, field.value_max))


def time_demo():
    """TimeField: display string -> time -> seconds since 00:00:00 UTC -> back."""
    print("TimeField (dt_format '%H:%M:%S')")
    field = quorval.TimeField()
    shown = "12:34:56"
    show("display form", shown)
    clock = field.from_display(shown)
    show("internal form", clock)
    stored = field.to_db(clock)
    show("database form", stored)
    back = field.from_display(stored)
    show("internal form again", back)
    show("display form again", field.to_display(back))


def timestamp_demo():
    """TimestampField: display string -> float seconds since the epoch -> back."""
    print("TimestampField (dt_format '%Y-%m-%d %H:%M:%S', tz UTC)")
    field = quorval.TimestampField("%Y-%m-%d %H:%M:%S", tz=timezone.utc)
    shown = "2024-02-29 12:00:00"
    show("display form", shown)
    seconds = field.from_display(shown)
    show("internal form", seconds)
    show("display form again", field.to_display(seconds))


def main():
    for demo in (date_demo, integer_demo, time_demo, timestamp_demo):
        demo()
        print()


if __name__ == "__main__":
    main()
