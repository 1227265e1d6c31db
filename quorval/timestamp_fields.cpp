// TimestampField (float seconds since the epoch inside) and DateTimeField
// (everything inherited).

#include "bodies.h"
#include "calls.h"
#include "datetime_fast.h"
#include "fields.h"
#include "globals.h"

namespace quorval {
namespace {

using C = Constants;

// Converts between a timestamp and its display string, and describes two field classes to the
// module. Reading a string goes through the field's own parse_date and then timestamp() on the
// result. Display goes the other way: an instant in UTC, moved to self.tz, then formatted by
// self.dt_format. Each step stops at the first failure and returns null with the Python error left
// set.
constexpr ClassEntry kTimestampEntries[] = {
    name_entry(&C::db_form, &C::float_),
    name_entry(&C::internal_form, &C::float_),
    name_entry(&C::display_form, &C::str),
    method_entry(&C::from_display, MethodId::TimestampFromDisplay),
    method_entry(&C::to_display, MethodId::TimestampToDisplay),
};

// obj.name(self.attribute): the method is fetched before the attribute.
Ref call_with_own_attribute(PyObject* obj, PyObject* name, PyObject* self, PyObject* attribute) {
  // If both lookups would fail, the error from the method lookup is the one raised, as in the
  // Python expression.
  Callee method;
  if (!load_method(obj, name, method)) return Ref();
  Ref arg = get_attr(self, attribute);
  if (!arg) return Ref();
  PyObject* args[] = {arg.get()};
  return call(method, args, 1);
}

}  // namespace

// self.parse_date(value).timestamp()
PyObject* timestamp_from_display(const Call& call) {
  PyObject* value = call.args[1];
  Ref parsed = call_method(call.self(), K().parse_date, &value, 1);
  if (!parsed) return nullptr;
  return call_method(parsed.get(), K().timestamp, nullptr, 0).release();
}

// datetime.fromtimestamp(value, tz=timezone.utc).astimezone(self.tz)
//     .strftime(self.dt_format)
PyObject* timestamp_to_display(const Call& call) {
  Ref datetime = load_global(K().datetime);
  if (!datetime) return nullptr;
  // Obtained before timezone is looked up, which keeps the order in which Python evaluates the
  // call.
  Ref fromtimestamp = fast::fromtimestamp_of(datetime.get());
  if (!fromtimestamp) return nullptr;
  Ref timezone = load_global(K().timezone);
  if (!timezone) return nullptr;
  Ref utc = fast::utc_of(timezone.get());
  if (!utc) return nullptr;
  PyObject* args[] = {call.args[1], utc.get()};
  // The count 1 covers positional arguments only: args[0] is the value, and args[1] is matched to
  // the keyword name in kwnames_tz.
  Ref instant = Ref::steal(PyObject_Vectorcall(fromtimestamp.get(), args, 1, K().kwnames_tz));
  if (!instant) return nullptr;
  Ref local = call_with_own_attribute(instant.get(), K().astimezone, call.self(), K().tz);
  if (!local) return nullptr;
  return call_with_own_attribute(local.get(), K().strftime, call.self(), K().dt_format).release();
}

const ClassSpec kTimestampFieldClass = {
    &C::TimestampField, &C::GeneralTimeField,
    &C::doc_timestamp,  false,
    kTimestampEntries,  sizeof(kTimestampEntries) / sizeof(kTimestampEntries[0])};

// With a null table the count must stay 0.
const ClassSpec kDateTimeFieldClass = {
    &C::DateTimeField, &C::GeneralTimeField, &C::doc_datetime, false, nullptr, 0};

}  // namespace quorval
