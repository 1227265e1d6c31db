// Objects the module makes once per process and keeps for its whole life:
// interned names, texts, numbers and tuples that every run of the module body
// and every method call shares.
#pragma once

#include <Python.h>

namespace quorval {

// Interned names, as (member, text).
#define QUORVAL_NAMES(X)                                        \
  X(dunder_init, "__init__")                                    \
  X(dunder_class, "__class__")                                  \
  X(dunder_name, "__name__")                                    \
  X(dunder_doc, "__doc__")                                      \
  X(dunder_module, "__module__")                                \
  X(dunder_qualname, "__qualname__")                            \
  X(dunder_orig_bases, "__orig_bases__")                        \
  X(dunder_mro_entries, "__mro_entries__")                      \
  X(dunder_prepare, "__prepare__")                              \
  X(dunder_getitem, "__getitem__")                              \
  X(dunder_package, "__package__")                              \
  X(dunder_spec, "__spec__")                                    \
  X(dunder_path, "__path__")                                    \
  X(dunder_import, "__import__")                                \
  X(parent, "parent")                                           \
  X(self, "self")                                               \
  X(value, "value")                                             \
  X(kwargs, "kwargs")                                           \
  X(dt_format, "dt_format")                                     \
  X(tz, "tz")                                                   \
  X(decoder, "decoder")                                         \
  X(encoder, "encoder")                                         \
  X(runtime_value, "runtime_value")                             \
  X(runtime_display, "runtime_display")                         \
  X(from_db, "from_db")                                         \
  X(to_db, "to_db")                                             \
  X(from_display, "from_display")                               \
  X(to_display, "to_display")                                   \
  X(value_min, "value_min")                                     \
  X(value_max, "value_max")                                     \
  X(max, "max")                                                 \
  X(min, "min")                                                 \
  X(Any, "Any")                                                 \
  X(Union, "Union")                                             \
  X(datetime, "datetime")                                       \
  X(timezone, "timezone")                                       \
  X(date, "date")                                               \
  X(time, "time")                                               \
  X(IntField, "IntField")                                       \
  X(GeneralTimeField, "GeneralTimeField")                       \
  X(Int64Field, "Int64Field")                                   \
  X(UInt64Field, "UInt64Field")                                 \
  X(Int32Field, "Int32Field")                                   \
  X(UInt32Field, "UInt32Field")                                 \
  X(DateField, "DateField")                                     \
  X(TimeField, "TimeField")                                     \
  X(TimestampField, "TimestampField")                           \
  X(DateTimeField, "DateTimeField")                             \
  X(int_, "int")                                                \
  X(float_, "float")                                            \
  X(str, "str")                                                 \
  X(callable, "callable")                                       \
  X(BASE, "BASE")                                               \
  X(db_form, "db_form")                                         \
  X(internal_form, "internal_form")                             \
  X(display_form, "display_form")                               \
  X(guess_with_length, "_guess_with_length")                    \
  X(guess_with_length_tz, "_guess_with_length_tz")              \
  X(fromtimestamp, "fromtimestamp")                             \
  X(utc, "utc")                                                 \
  X(days, "days")                                               \
  X(strftime, "strftime")                                       \
  X(combine, "combine")                                         \
  X(tzinfo, "tzinfo")                                           \
  X(total_seconds, "total_seconds")                             \
  X(timestamp, "timestamp")                                     \
  X(astimezone, "astimezone")                                   \
  X(parse_date, "parse_date")                                   \
  X(typing, "typing")                                           \
  X(typing_state_key, "quorval.typing")                         \
  X(underscore_datetime, "_datetime")                           \
  X(datetime_capi, "datetime_CAPI")                             \
  X(qez_fields_fields, "qez_fields.fields")                     \
  X(Int64Field_init, "Int64Field.__init__")                     \
  X(UInt64Field_init, "UInt64Field.__init__")                   \
  X(Int32Field_init, "Int32Field.__init__")                     \
  X(UInt32Field_init, "UInt32Field.__init__")                   \
  X(DateField_init, "DateField.__init__")                       \
  X(DateField_from_db, "DateField.from_db")                     \
  X(DateField_to_db, "DateField.to_db")                         \
  X(DateField_from_display, "DateField.from_display")           \
  X(DateField_to_display, "DateField.to_display")               \
  X(TimeField_init, "TimeField.__init__")                       \
  X(TimeField_from_display, "TimeField.from_display")           \
  X(TimeField_to_db, "TimeField.to_db")                         \
  X(TimestampField_from_display, "TimestampField.from_display") \
  X(TimestampField_to_display, "TimestampField.to_display")

// Every constant object. Each member owns one reference, kept for the life of
// the process (never released: the module's objects may outlive any point at
// which it could safely let go of them).
struct Constants {
#define QUORVAL_DECLARE_NAME(member, text) PyObject* member;
  QUORVAL_NAMES(QUORVAL_DECLARE_NAME)
#undef QUORVAL_DECLARE_NAME

  // Class docstrings.
  PyObject* doc_int64;
  PyObject* doc_uint64;
  PyObject* doc_int32;
  PyObject* doc_uint32;
  PyObject* doc_date;
  PyObject* doc_time;
  PyObject* doc_timestamp;
  PyObject* doc_datetime;

  // Default-value tuples, shared by every method with the same defaults.
  PyObject* defaults_none;       // (None,)
  PyObject* defaults_none_none;  // (None, None)
  PyObject* defaults_date_init;  // ("%Y%m%d", None)
  PyObject* defaults_time_init;  // ("%H:%M:%S", None)

  // Bounds of the integer fields.
  PyObject* int64_min;
  PyObject* int64_max;
  PyObject* uint64_min;
  PyObject* uint64_max;
  PyObject* int32_min;
  PyObject* int32_max;
  PyObject* uint32_max;

  // Numbers and tuples of the method bodies and the class bodies.
  PyObject* zero_float;         // 0.0
  PyObject* seconds_per_day;    // 86400.0
  PyObject* year_1970;          // 1970
  PyObject* zero;               // 0
  PyObject* one;                // 1
  PyObject* kwnames_tz;         // ("tz",)
  PyObject* kwnames_tzinfo;     // ("tzinfo",)
  PyObject* float_or_str;       // (float, str)
  PyObject* fromlist_datetime;  // ("datetime", "timezone", "date", "time")
  PyObject* fromlist_fields;    // ("IntField", "GeneralTimeField")
  PyObject* empty_tuple;        // ()
  PyObject* dot;                // "."

  // Strings of the time-format tables.
  PyObject* fmt_hm;         // "%H%M"
  PyObject* fmt_h_m;        // "%H:%M"
  PyObject* fmt_hms;        // "%H%M%S"
  PyObject* fmt_h_m_s;      // "%H:%M:%S"
  PyObject* fmt_h_m_s_f;    // "%H:%M:%S.%f"
  PyObject* fmt_h_m_s_z;    // "%H:%M:%S%z"
  PyObject* fmt_h_m_s_f_z;  // "%H:%M:%S.%f%z"
  PyObject* char_colon;     // ":"
  PyObject* char_dot;       // "."
  PyObject* char_minus;     // "-"
  PyObject* char_space;     // " "

  // `object.__class__`, the descriptor every object inherits (borrowed from
  // the type, which lives as long as the process).
  PyObject* object_class;

  // The C functions behind the builtins `max` and `min`, to tell when a call
  // may compare directly instead of calling whatever is bound to the names.
  PyCFunction max_impl;
  PyCFunction min_impl;
};

namespace detail {
extern const Constants* g_constants;
}

// The constants; valid once `ensure_constants` has succeeded.
inline const Constants& K() noexcept {
  return *detail::g_constants;
}

// Makes the constants at the first successful call in the process; later
// calls do nothing. Returns false with an exception set on failure, leaving
// nothing half-made behind for the next attempt.
bool ensure_constants();

}  // namespace quorval
