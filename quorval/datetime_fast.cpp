#include "datetime_fast.h"

#include <datetime.h>

#include "compat.h"
#include "constants.h"

namespace quorval::fast {
namespace {

// datetime.fromtimestamp, bound to the module's own datetime class.
PyObject* g_fromtimestamp = nullptr;

// The header's own pointer to the interface (PyDateTimeAPI, one per file
// that includes it): null until the module body has imported the standard
// datetime.
PyDateTime_CAPI*& g_api = PyDateTimeAPI;

// Subclasses are excluded because they may override the methods or operators being replaced.
bool is_exact(PyObject* obj, PyTypeObject* type) noexcept {
  return Py_TYPE(obj) == type;
}

// The result is borrowed. A naive datetime is allocated without the tzinfo slot, so the flag must
// be tested before the field is read.
PyObject* tzinfo_of(PyObject* datetime) noexcept {
  auto* dt = reinterpret_cast<PyDateTime_DateTime*>(datetime);
  return dt->hastzinfo ? dt->tzinfo : Py_None;
}

// Days from 0001-01-01 (day 1) to the date, in the proleptic Gregorian
// calendar, as the datetime module counts them.
long long ordinal(int year, int month, int day) noexcept {
  // Indexed by month from 1, so slot 0 is padding; the counts are for a common year.
  static constexpr int kDaysBeforeMonth[] = {0,   0,   31,  59,  90,  120, 151,
                                             181, 212, 243, 273, 304, 334};
  const long long y = year - 1;
  // For 1970-01-01, y is 1969: 718685 + 492 - 19 + 4 + 0 + 1 = 719163.
  const long long days = y * 365 + y / 4 - y / 100 + y / 400 + kDaysBeforeMonth[month] + day;
  if (month <= 2) return days;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return leap ? days + 1 : days;
}

long long date_ordinal(PyObject* date) noexcept {
  return ordinal(PyDateTime_GET_YEAR(date), PyDateTime_GET_MONTH(date), PyDateTime_GET_DAY(date));
}

long long microseconds_of_day(PyObject* datetime) noexcept {
  return ((PyDateTime_DATE_GET_HOUR(datetime) * 60LL + PyDateTime_DATE_GET_MINUTE(datetime)) *
              60LL +
          PyDateTime_DATE_GET_SECOND(datetime)) *
             1000000LL +
         PyDateTime_DATE_GET_MICROSECOND(datetime);
}

// micros / 10**6 as int / int true division gives it: correctly rounded.
Ref seconds_from_microseconds(long long micros) {
  // Below this bound both operands are exact doubles, so the single division rounds once. Larger
  // counts would be rounded on conversion and again on division, hence the Python integers.
  constexpr long long kExact = 1LL << 53;  // every integer below is a double
  if (micros > -kExact && micros < kExact) {
    return Ref::steal(PyFloat_FromDouble(static_cast<double>(micros) / 1e6));
  }
  Ref n = Ref::steal(PyLong_FromLongLong(micros));
  Ref d = Ref::steal(PyLong_FromLong(1000000));
  if (!n || !d) return Ref();
  return Ref::steal(PyNumber_TrueDivide(n.get(), d.get()));
}

// The interface that the loaded `_datetime` module publishes, or null. Only
// sys.modules and that module's own namespace are read; no import is made.
PyDateTime_CAPI* loaded_api() {
  Ref module = Ref::steal(PyImport_GetModule(K().underscore_datetime));
  if (!module || !PyModule_Check(module.get())) return nullptr;
  Ref globals = Ref::borrow(PyModule_GetDict(module.get()));
  if (!globals) return nullptr;
  Ref capsule = Ref::borrow(PyDict_GetItemWithError(globals.get(), K().datetime_capi));
  if (!capsule || !PyCapsule_IsValid(capsule.get(), PyDateTime_CAPSULE_NAME)) return nullptr;
  return static_cast<PyDateTime_CAPI*>(
      PyCapsule_GetPointer(capsule.get(), PyDateTime_CAPSULE_NAME));
}

// Whether the module global `name` of `ns` is `expected`.
bool binds(PyObject* ns, PyObject* name, PyTypeObject* expected) {
  return compat::dict_lookup_str(ns, name) == reinterpret_cast<PyObject*>(expected);
}

// Whether `ns` binds the interface's own classes to the four names that the
// module body imports from `datetime`.
bool binds_standard_classes(PyObject* ns, const PyDateTime_CAPI* api) {
  return binds(ns, K().datetime, api->DateTimeType) && binds(ns, K().date, api->DateType) &&
         binds(ns, K().time, api->TimeType) && binds(ns, K().timezone, Py_TYPE(api->TimeZone_UTC));
}

}  // namespace

void load_datetime_api(PyObject* ns) noexcept {
  // Once taken, the interface stays: it is the datetime module's own for the
  // life of the process, and every shortcut checks its operands against it,
  // so a later run that got other classes only finds that none applies.
  // Never taken away either, as a method may be part-way through a shortcut.
  if (g_api != nullptr) return;
  PyDateTime_CAPI* api = loaded_api();
  if (api != nullptr && binds_standard_classes(ns, api)) {
    g_fromtimestamp =
        PyObject_GetAttrString(reinterpret_cast<PyObject*>(api->DateTimeType), "fromtimestamp");
    if (g_fromtimestamp != nullptr) g_api = api;
  }
  PyErr_Clear();  // a failed lookup only leaves the shortcuts off
}

bool is_date_class(PyObject* obj) noexcept {
  return g_api != nullptr && obj == reinterpret_cast<PyObject*>(g_api->DateType);
}

bool is_datetime_class(PyObject* obj) noexcept {
  return g_api != nullptr && obj == reinterpret_cast<PyObject*>(g_api->DateTimeType);
}

bool is_timezone_class(PyObject* obj) noexcept {
  return g_api != nullptr && obj == reinterpret_cast<PyObject*>(Py_TYPE(g_api->TimeZone_UTC));
}

bool is_time(PyObject* obj) noexcept {
  return g_api != nullptr && PyObject_TypeCheck(obj, g_api->TimeType);
}

PyObject* utc() noexcept {
  return g_api->TimeZone_UTC;
}

Ref utc_of(PyObject* timezone) {
  if (is_timezone_class(timezone)) return Ref::borrow(g_api->TimeZone_UTC);
  return Ref::steal(PyObject_GetAttr(timezone, K().utc));
}

Ref fromtimestamp_of(PyObject* datetime) {
  if (is_datetime_class(datetime)) return Ref::borrow(g_fromtimestamp);
  return Ref::steal(PyObject_GetAttr(datetime, K().fromtimestamp));
}

Ref epoch_date() {
  return Ref::steal(g_api->Date_FromDate(1970, 1, 1, g_api->DateType));
}

// The value's own tzinfo is dropped in favour of UTC, while its fold is carried over.
Ref epoch_day_at(PyObject* value) {
  return Ref::steal(g_api->DateTime_FromDateAndTimeAndFold(
      1970, 1, 1, PyDateTime_TIME_GET_HOUR(value), PyDateTime_TIME_GET_MINUTE(value),
      PyDateTime_TIME_GET_SECOND(value), PyDateTime_TIME_GET_MICROSECOND(value),
      g_api->TimeZone_UTC, PyDateTime_TIME_GET_FOLD(value), g_api->DateTimeType));
}

bool date_of(PyObject* obj, Ref& out) {
  if (g_api == nullptr || !is_exact(obj, g_api->DateTimeType)) return false;
  out = Ref::steal(g_api->Date_FromDate(PyDateTime_GET_YEAR(obj), PyDateTime_GET_MONTH(obj),
                                        PyDateTime_GET_DAY(obj), g_api->DateType));
  // True even if the allocation failed: the empty result then reports the exception, and the
  // caller must not retry the slow way.
  return true;
}

bool time_of(PyObject* obj, Ref& out) {
  if (g_api == nullptr || !is_exact(obj, g_api->DateTimeType)) return false;
  // None as tzinfo makes the time naive, as datetime.time() does even for an aware datetime.
  out = Ref::steal(g_api->Time_FromTimeAndFold(
      PyDateTime_DATE_GET_HOUR(obj), PyDateTime_DATE_GET_MINUTE(obj),
      PyDateTime_DATE_GET_SECOND(obj), PyDateTime_DATE_GET_MICROSECOND(obj), Py_None,
      PyDateTime_DATE_GET_FOLD(obj), g_api->TimeType));
  return true;
}

bool days_between(PyObject* value, PyObject* base, Ref& out) {
  if (g_api == nullptr || !is_exact(value, g_api->DateType) || !is_exact(base, g_api->DateType)) {
    return false;
  }
  // Negative for dates before the base: 1969-12-31 against 1970-01-01 gives 719162 - 719163 = -1.
  out = Ref::steal(PyLong_FromLongLong(date_ordinal(value) - date_ordinal(base)));
  return true;
}

bool seconds_between(PyObject* later, PyObject* base, Ref& out) {
  // Identity of tzinfo matters: Python then ignores UTC offsets, whereas different objects would
  // need utcoffset() calls. Two naive values both yield None and qualify.
  if (g_api == nullptr || !is_exact(later, g_api->DateTimeType) ||
      !is_exact(base, g_api->DateTimeType) || tzinfo_of(later) != tzinfo_of(base)) {
    return false;
  }
  const long long days = date_ordinal(later) - date_ordinal(base);
  // From midnight on 1970-01-01 to 00:00:01.5 the next day is 86400000000 + 1500000 microseconds,
  // giving 86401.5.
  out = seconds_from_microseconds(days * 86400LL * 1000000LL + microseconds_of_day(later) -
                                  microseconds_of_day(base));
  return true;
}

}  // namespace quorval::fast
