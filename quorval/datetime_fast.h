// Shortcuts for what the method bodies do with the standard datetime
// module's own classes. Each gives exactly the result of the Python-level
// operations it stands for, and applies only where that is certain; where it
// does not apply it says so and the body takes the ordinary way.
#pragma once

#include <Python.h>

#include "ref.h"

namespace quorval::fast {

// Takes the datetime module's C interface from the `_datetime` module that
// is already loaded, without importing anything, once the module body has
// bound the names it imports from `datetime` in `ns`, when those are the
// interface's own classes. Until a run takes it, no shortcut applies.
// Never raises.
void load_datetime_api(PyObject* ns) noexcept;

// Whether an object is one of the module's own classes; such a class's
// attributes cannot be reassigned, so reading them needs no lookup.
bool is_date_class(PyObject* obj) noexcept;
bool is_datetime_class(PyObject* obj) noexcept;
bool is_timezone_class(PyObject* obj) noexcept;

// Whether `obj` really is a time (of the module's class or a subclass),
// not merely something that passes the instance test.
bool is_time(PyObject* obj) noexcept;

// timezone.utc, borrowed; only valid where is_timezone_class held.
PyObject* utc() noexcept;

// `timezone.utc` and `datetime.fromtimestamp`: from the module's own
// classes, whose attributes cannot change, without a lookup (the class
// method bound once); from any other object by attribute read.
Ref utc_of(PyObject* timezone);
Ref fromtimestamp_of(PyObject* datetime);

// date(1970, 1, 1), for the module's own date class.
Ref epoch_date();

// datetime.combine(date(1970, 1, 1), value, tzinfo=timezone.utc) with the
// module's own classes, for a value for which is_time holds.
Ref epoch_day_at(PyObject* value);

// The shortcuts below return true when they apply; `out` then holds the
// result, or is empty with an exception set.

// obj.date() and obj.time() for an exact datetime.
bool date_of(PyObject* obj, Ref& out);
bool time_of(PyObject* obj, Ref& out);

// (value - base).days for two exact dates.
bool days_between(PyObject* value, PyObject* base, Ref& out);

// (later - base).total_seconds() for two exact datetimes with the very same
// tzinfo, which subtract field by field.
bool seconds_between(PyObject* later, PyObject* base, Ref& out);

}  // namespace quorval::fast
