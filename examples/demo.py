"""Move one value of each field family between its forms with `quorval`.

Run it with the built module and a `qez_fields` on the path, e.g.
    tools/demo.sh
which builds the module and uses the stand-in base classes in standin/.
"""
from datetime import timezone

import quorval


def show(label, value):
    print(f"  {label:<22} {value!r}")


def round_trip(field, shown, reread):
    """Display string -> internal form -> database form -> back again."""
    show("display form", shown)
    inside = field.from_display(shown)
    show("internal form", inside)
    stored = field.to_db(inside)
    show("database form", stored)
    back = reread(stored)
    show("internal form again", back)
    show("display form again", field.to_display(back))


def date_demo():
    """DateField: whole days since 1970-01-01 in the database."""
    print("DateField (dt_format '%Y%m%d')")
    field = quorval.DateField()
    round_trip(field, "20240229", field.from_db)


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
    """TimeField: seconds since 00:00:00 UTC in the database."""
    print("TimeField (dt_format '%H:%M:%S')")
    field = quorval.TimeField()
    # The seconds read back as a display value: TimeField's own from_display
    # keeps the clock time of what the base class makes of them.
    round_trip(field, "12:34:56", field.from_display)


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
