// DateField: whole days since 1970-01-01 in the database, a `date` inside,
// a string by `dt_format` on display.

#include "bodies.h"
#include "calls.h"
#include "datetime_fast.h"
#include "fields.h"
#include "globals.h"

namespace quorval {
namespace {

using C = Constants;

// BASE: datetime.fromtimestamp(0.0, tz=timezone.utc).date(), the UTC date
// of the epoch whatever the process's local zone.
Ref epoch_date(const ClassBody& body) {
  Ref datetime = body.lookup(K().datetime);
  if (!datetime) return Ref();
  Ref fromtimestamp = get_attr(datetime.get(), K().fromtimestamp);
  if (!fromtimestamp) return Ref();
  Ref timezone = body.lookup(K().timezone);
  if (!timezone) return Ref();
  Ref utc = get_attr(timezone.get(), K().utc);
  if (!utc) return Ref();
  PyObject* args[] = {K().zero_float, utc.get()};
  Ref epoch = Ref::steal(PyObject_Vectorcall(fromtimestamp.get(), args, 1, K().kwnames_tz));
  if (!epoch) return Ref();
  return call_method(epoch.get(), K().date, nullptr, 0);
}

// super().from_display(value).date()
Ref parse_to_date(const Callee& from_display, PyObject* value) {
  Ref parsed = quorval::call(from_display, &value, 1);
  if (!parsed) return Ref();
  Ref day;
  if (!fast::date_of(parsed.get(), day)) day = call_method(parsed.get(), K().date, nullptr, 0);
  return day;
}

constexpr ClassEntry kDateEntries[] = {
    computed_entry(&C::BASE, epoch_date),
    name_entry(&C::db_form, &C::int_),
    name_entry(&C::internal_form, &C::date),
    name_entry(&C::display_form, &C::str),
    method_entry(&C::dunder_init, MethodId::DateInit),
    method_entry(&C::from_db, MethodId::DateFromDb),
    method_entry(&C::to_db, MethodId::DateToDb),
    method_entry(&C::from_display, MethodId::DateFromDisplay),
    method_entry(&C::to_display, MethodId::DateToDisplay),
};

}  // namespace

// super().__init__(dt_format, tz=timezone.utc, **kwargs); the caller's tz is
// accepted and not used.
PyObject* date_init(const Call& call) {
  Callee init;
  if (!super_method(call.class_cell(), call.self(), K().dunder_init, init)) return nullptr;
  Ref timezone = load_global(K().timezone);
  if (!timezone) return nullptr;
  Ref utc = fast::utc_of(timezone.get());
  if (!utc) return nullptr;
  PyObject* format = call.args[1];
  Ref result = call_with_kwargs(init, &format, 1, K().tz, utc.get(), call.kwargs);
  return result ? none() : nullptr;
}

// The base class's display parser, given the days as seconds.
PyObject* date_from_db(const Call& call) {
  Callee from_display;
  if (!super_method(call.class_cell(), call.self(), K().from_display, from_display)) {
    return nullptr;
  }
  Ref seconds = Ref::steal(PyNumber_Multiply(call.args[1], K().seconds_per_day));
  if (!seconds) return nullptr;
  return parse_to_date(from_display, seconds.get()).release();
}

// (value - self.BASE).days, through the encoder when it is true.
PyObject* date_to_db(const Call& call) {
  Ref base = get_attr(call.self(), K().BASE);
  if (!base) return nullptr;
  Ref days;
  if (!fast::days_between(call.args[1], base.get(), days)) {
    Ref span = Ref::steal(PyNumber_Subtract(call.args[1], base.get()));
    if (!span) return nullptr;
    days = get_attr(span.get(), K().days);
  }
  if (!days) return nullptr;
  return encode(call.args[3], std::move(days)).release();
}

// A float or a string is parsed by the base class; anything else passes.
PyObject* date_from_display(const Call& call) {
  PyObject* value = call.args[1];
  int parse = is_instance(value, K().float_or_str);
  if (parse < 0) return nullptr;
  if (!parse) return Ref::borrow(value).release();
  Callee from_display;
  if (!super_method(call.class_cell(), call.self(), K().from_display, from_display)) {
    return nullptr;
  }
  return parse_to_date(from_display, value).release();
}

// A date is formatted with self.dt_format; anything else passes.
PyObject* date_to_display(const Call& call) {
  PyObject* value = call.args[1];
  Ref date = load_global(K().date);
  if (!date) return nullptr;
  int format = is_instance(value, date.get());
  if (format < 0) return nullptr;
  if (!format) return Ref::borrow(value).release();
  Callee strftime;
  if (!load_method(value, K().strftime, strftime)) return nullptr;
  Ref dt_format = get_attr(call.self(), K().dt_format);
  if (!dt_format) return nullptr;
  PyObject* arg = dt_format.get();
  return quorval::call(strftime, &arg, 1).release();
}

const ClassSpec kDateFieldClass = {&C::DateField, &C::GeneralTimeField,
                                   &C::doc_date,  true,
                                   kDateEntries,  sizeof(kDateEntries) / sizeof(kDateEntries[0])};

}  // namespace quorval
