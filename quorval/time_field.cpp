// TimeField: seconds since 00:00:00 UTC in the database, a `time` inside, a
// string by `dt_format` on display.

#include "bodies.h"
#include "calls.h"
#include "datetime_fast.h"
#include "fields.h"
#include "globals.h"

namespace quorval {
namespace {

using C = Constants;

// One entry of a time-format table: a string length, the strptime format
// for strings of that length, and its characters.
struct FormatRow {
  int length;
  ConstantMember format;
  std::array<ConstantMember, 3> chars;  // up to three, the rest null
};

constexpr std::array<ConstantMember, 3> kNoChars = {nullptr, nullptr, nullptr};
constexpr std::array<ConstantMember, 3> kColon = {&C::char_colon, nullptr, nullptr};
constexpr std::array<ConstantMember, 3> kColonDot = {&C::char_colon, &C::char_dot, nullptr};
constexpr std::array<ConstantMember, 3> kZoneChars = {&C::char_minus, &C::char_colon,
                                                      &C::char_space};

constexpr FormatRow kGuessWithLength[] = {
    {4, &C::fmt_hm, kNoChars},        {5, &C::fmt_h_m, kColon},
    {6, &C::fmt_hms, kNoChars},       {8, &C::fmt_h_m_s, kColon},
    {10, &C::fmt_h_m_s_f, kColonDot}, {11, &C::fmt_h_m_s_f, kColonDot},
    {12, &C::fmt_h_m_s_f, kColonDot}, {13, &C::fmt_h_m_s_f, kColonDot},
    {14, &C::fmt_h_m_s_f, kColonDot}, {15, &C::fmt_h_m_s_f, kColonDot},
};

constexpr FormatRow kGuessWithLengthTz[] = {
    {13, &C::fmt_h_m_s_z, kZoneChars},  {14, &C::fmt_h_m_s_z, kZoneChars},
    {16, &C::fmt_h_m_s_f_z, kColonDot}, {17, &C::fmt_h_m_s_f_z, kColonDot},
    {18, &C::fmt_h_m_s_f_z, kColonDot}, {19, &C::fmt_h_m_s_f_z, kColonDot},
    {20, &C::fmt_h_m_s_f_z, kColonDot}, {21, &C::fmt_h_m_s_f_z, kColonDot},
};

// {format: [chars...]}, a new dict and a new list.
Ref format_entry(const FormatRow& row) {
  Ref chars = Ref::steal(PyList_New(0));
  if (!chars) return Ref();
  for (ConstantMember c : row.chars) {
    if (c != nullptr && PyList_Append(chars.get(), K().*c) < 0) return Ref();
  }
  Ref entry = Ref::steal(PyDict_New());
  if (!entry || PyDict_SetItem(entry.get(), K().*row.format, chars.get()) < 0) return Ref();
  return entry;
}

template <size_t N>
Ref format_table(const FormatRow (&rows)[N]) {
  Ref table = Ref::steal(PyDict_New());
  if (!table) return Ref();
  for (const FormatRow& row : rows) {
    Ref length = Ref::steal(PyLong_FromLong(row.length));
    Ref entry = format_entry(row);
    if (!length || !entry || PyDict_SetItem(table.get(), length.get(), entry.get()) < 0) {
      return Ref();
    }
  }
  return table;
}

Ref guess_with_length(const ClassBody&) {
  return format_table(kGuessWithLength);
}
Ref guess_with_length_tz(const ClassBody&) {
  return format_table(kGuessWithLengthTz);
}

// The aware datetime on 1970-01-01 at the clock time of `value`, in UTC:
// datetime.combine(date(1970, 1, 1), value, tzinfo=timezone.utc). The
// datetime module's own classes need no attribute read and no call to
// build it; any other object takes every step in order.
Ref on_epoch_day(PyObject* value) {
  Ref datetime = load_global(K().datetime);
  if (!datetime) return Ref();
  const bool own_datetime = fast::is_datetime_class(datetime.get());
  Ref combine;
  if (!own_datetime && !(combine = get_attr(datetime.get(), K().combine))) return Ref();
  Ref date = load_global(K().date);
  if (!date) return Ref();
  Ref day;
  if (!fast::is_date_class(date.get())) {
    PyObject* ymd[] = {K().year_1970, K().one, K().one};
    day = Ref::steal(PyObject_Vectorcall(date.get(), ymd, 3, nullptr));
    if (!day) return Ref();
  }
  Ref timezone = load_global(K().timezone);
  if (!timezone) return Ref();
  Ref utc = fast::utc_of(timezone.get());
  if (!utc) return Ref();
  if (own_datetime && !day && utc.get() == fast::utc() && fast::is_time(value)) {
    return fast::epoch_day_at(value);
  }
  if (!combine && !(combine = get_attr(datetime.get(), K().combine))) return Ref();
  if (!day && !(day = fast::epoch_date())) return Ref();
  PyObject* args[] = {day.get(), value, utc.get()};
  return Ref::steal(PyObject_Vectorcall(combine.get(), args, 2, K().kwnames_tzinfo));
}

// (on_epoch_day(value) - self.BASE).total_seconds(); out of line, so that
// a value passed through does not pay for this path's registers.
[[gnu::noinline]] Ref seconds_of_day(PyObject* self, PyObject* value) {
  Ref instant = on_epoch_day(value);
  if (!instant) return Ref();
  Ref base = get_attr(self, K().BASE);
  if (!base) return Ref();
  Ref seconds;
  if (fast::seconds_between(instant.get(), base.get(), seconds)) return seconds;
  Ref span = Ref::steal(PyNumber_Subtract(instant.get(), base.get()));
  if (!span) return Ref();
  return call_method(span.get(), K().total_seconds, nullptr, 0);
}

constexpr ClassEntry kTimeEntries[] = {
    name_entry(&C::db_form, &C::float_),
    name_entry(&C::internal_form, &C::time),
    name_entry(&C::display_form, &C::str),
    computed_entry(&C::guess_with_length, guess_with_length),
    computed_entry(&C::guess_with_length_tz, guess_with_length_tz),
    method_entry(&C::dunder_init, MethodId::TimeInit),
    method_entry(&C::from_display, MethodId::TimeFromDisplay),
    method_entry(&C::to_db, MethodId::TimeToDb),
};

}  // namespace

// super().__init__(dt_format, tz=tz, **kwargs)
PyObject* time_init(const Call& call) {
  Callee init;
  if (!super_method(call.class_cell(), call.self(), K().dunder_init, init)) return nullptr;
  PyObject* format = call.args[1];
  Ref result = call_with_kwargs(init, &format, 1, K().tz, call.args[2], call.kwargs);
  return result ? none() : nullptr;
}

// super().from_display(value).time(): the clock time, without a zone.
PyObject* time_from_display(const Call& call) {
  Callee from_display;
  if (!super_method(call.class_cell(), call.self(), K().from_display, from_display)) {
    return nullptr;
  }
  PyObject* value = call.args[1];
  Ref parsed = quorval::call(from_display, &value, 1);
  if (!parsed) return nullptr;
  Ref clock;
  if (!fast::time_of(parsed.get(), clock)) clock = call_method(parsed.get(), K().time, nullptr, 0);
  return clock.release();
}

// A time becomes its seconds against BASE; anything else passes; either
// goes through the encoder when it is true.
PyObject* time_to_db(const Call& call) {
  PyObject* value = call.args[1];
  Ref time = load_global(K().time);
  if (!time) return nullptr;
  int convert = is_instance(value, time.get());
  if (convert < 0) return nullptr;
  Ref result = convert ? seconds_of_day(call.self(), value) : Ref::borrow(value);
  if (!result) return nullptr;
  return encode(call.args[3], std::move(result)).release();
}

const ClassSpec kTimeFieldClass = {&C::TimeField, &C::GeneralTimeField,
                                   &C::doc_time,  true,
                                   kTimeEntries,  sizeof(kTimeEntries) / sizeof(kTimeEntries[0])};

}  // namespace quorval
