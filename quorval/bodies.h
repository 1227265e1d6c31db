// The bodies of the fourteen methods, one file per field family.
#pragma once

#include "methods.h"

namespace quorval {

PyObject* int64_init(const Call& call);
PyObject* uint64_init(const Call& call);
PyObject* int32_init(const Call& call);
PyObject* uint32_init(const Call& call);

PyObject* date_init(const Call& call);
PyObject* date_from_db(const Call& call);
PyObject* date_to_db(const Call& call);
PyObject* date_from_display(const Call& call);
PyObject* date_to_display(const Call& call);

// The set is uneven by family: dates have a constructor and all four conversions, times have no
// time_from_db or time_to_display, and timestamps have just the display pair, with no constructor
// of their own.
PyObject* time_init(const Call& call);
PyObject* time_from_display(const Call& call);
PyObject* time_to_db(const Call& call);

PyObject* timestamp_from_display(const Call& call);
PyObject* timestamp_to_display(const Call& call);

}  // namespace quorval
