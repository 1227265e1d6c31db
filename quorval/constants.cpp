#include "constants.h"

#include <array>
#include <cstring>
#include <initializer_list>

#include "globals.h"
#include "methods.h"
#include "ref.h"

namespace quorval {

// Null until a table is published; ensure_constants also uses it as the sign that the work is
// done.
const Constants* detail::g_constants = nullptr;

namespace {

using detail::g_constants;

// The line breaks and indentation, trailing spaces included, are part of the string's value, so
// reformatting these literals changes the text that Python code sees.
constexpr const char kDocInt64[] = "Int64 Field\n    ";
constexpr const char kDocUInt64[] = "Unsigned Int64 Field\n    ";
constexpr const char kDocInt32[] = "Int32 Field\n    ";
constexpr const char kDocUInt32[] = "Unsigned Int32 Field\n    ";
constexpr const char kDocDate[] =
    "Date Field\n"
    "\n"
    "    Value Forms:\n"
    "        * Database form: int as epoch time\n"
    "        * Internal form: python date object\n"
    "        * Display form: string defined by dt_format (standard python output definition)\n"
    "\n"
    "    Notes:\n"
    "        * The standard guess only supports the following standard formats\n"
    "    ";
constexpr const char kDocTime[] =
    "Time Field\n"
    "\n"
    "    Value Forms:\n"
    "        * Database form: float (The difference from 00:00:00 UTC)\n"
    "        * Internal form: python time object\n"
    "        * Display form: string defined by dt_format (standard python output definition)\n"
    "\n"
    "    Notes:\n"
    "        * The standard guess only supports the following standard formats\n"
    "    ";
constexpr const char kDocTimestamp[] =
    "Timestamp Field\n"
    "\n"
    "    Value Forms:\n"
    "        * Database form: float as timestamp\n"
    "        * Internal form: float\n"
    "        * Display form: string defined by dt_format (standard python output definition)\n"
    "    ";
constexpr const char kDocDateTime[] =
    "Date Time Field\n"
    "\n"
    "    Value Forms:\n"
    "        * Database form: float\n"
    "        * Internal form: python datetime object\n"
    "        * Display form: string defined by dt_format (standard python output definition)\n"
    "\n"
    "    Notes:\n"
    "        * The standard guess only supports the following standard formats\n"
    "    ";

// Collects the new references while the constants are made; on failure the
// builder releases what it has made, on success the constants keep them.
class Builder {
 public:
  explicit Builder(Constants& out) : out_(out) {}

  // Interned, so a lookup with the same interned string can match by pointer. Interning also fills
  // in the cached hash, which spares compat::dict_lookup_str its slower path.
  bool name(PyObject*& slot, const char* text) {
    return keep(slot, Ref::steal(PyUnicode_InternFromString(text)));
  }
  bool text(PyObject*& slot, const char* text) {
    return keep(slot, Ref::steal(PyUnicode_FromString(text)));
  }
  // Takes digits rather than a C integer because the values do not share one C type:
  // 18446744073709551615 is beyond a signed 64-bit integer, and -9223372036854775808 is beyond an
  // unsigned one.
  bool integer(PyObject*& slot, const char* digits) {
    return keep(slot, Ref::steal(PyLong_FromString(digits, nullptr, 10)));
  }
  bool real(PyObject*& slot, double value) {
    return keep(slot, Ref::steal(PyFloat_FromDouble(value)));
  }
  bool tuple(PyObject*& slot, std::initializer_list<PyObject*> items) {
    Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!t) return false;
    Py_ssize_t i = 0;
    for (PyObject* item : items) {
      // PyTuple_SET_ITEM takes over a reference, while `items` only lends its pointers, so each
      // item needs a new reference for the tuple.
      PyTuple_SET_ITEM(t.get(), i++, Ref::borrow(item).release());
    }
    return keep(slot, std::move(t));
  }

  // Hands every reference made so far over to the constants for good.
  void commit() {
    // Gives up ownership without lowering the counts; the raw pointers in the constants then stand
    // for these references.
    for (size_t i = 0; i < count_; ++i) made_[i].release();
  }

 private:
  bool keep(PyObject*& slot, Ref ref) {
    // An empty Ref means that the call making the object failed and has already set the exception.
    if (!ref) return false;
    if (count_ == made_.size()) {
      PyErr_SetString(PyExc_SystemError, "quorval: too many constants");
      return false;
    }
    // The slot holds a bare pointer and `made_` holds the reference, so the object lives only as
    // long as the builder unless commit runs.
    slot = ref.get();
    made_[count_++] = std::move(ref);
    return true;
  }

  Constants& out_;
  // Room for every reference the constants hold.
  std::array<Ref, 192> made_;
  // Both the number of references held and the index of the next free place in `made_`.
  size_t count_ = 0;
};

// The C function behind the built-in function `name` bound in `builtins`, the
// builtins namespace of the interpreter, while it is still the interpreter's
// own: a built-in function of that name whose module owns this very
// namespace. Left null otherwise, and calls then go through whatever is bound.
bool find_builtin_impl(PyObject* builtins, PyObject* key, const char* name, PyCFunction& impl) {
  Ref func = Ref::borrow(PyDict_GetItemWithError(builtins, key));
  if (!func) return !PyErr_Occurred();
  if (!PyCFunction_Check(func.get())) return true;
  const auto* cfunc = reinterpret_cast<PyCFunctionObject*>(func.get());
  PyObject* owner = cfunc->m_self;
  if (owner == nullptr || !PyModule_Check(owner) || PyModule_GetDict(owner) != builtins ||
      std::strcmp(cfunc->m_ml->ml_name, name) != 0) {
    return true;
  }
  impl = cfunc->m_ml->ml_meth;
  return true;
}

// Finds the C functions of the builtins `max` and `min` in the interpreter's
// builtins, without an import, to tell later whether a call may compare
// directly instead of calling whatever is bound to the names.
bool find_builtin_impls(Constants& c) {
  Ref builtins = current_builtins();
  return find_builtin_impl(builtins.get(), c.max, "max", c.max_impl) &&
         find_builtin_impl(builtins.get(), c.min, "min", c.min_impl);
}

bool make_constants(Constants& c, Builder& b) {
#define QUORVAL_MAKE_NAME(member, text) \
  if (!b.name(c.member, text)) return false;
  // Names come first: the tuples below take c.tz, c.datetime and others as items, and the
  // `__class__` lookup needs c.dunder_class.
  QUORVAL_NAMES(QUORVAL_MAKE_NAME)
#undef QUORVAL_MAKE_NAME

  bool ok = b.text(c.doc_int64, kDocInt64) && b.text(c.doc_uint64, kDocUInt64) &&
            b.text(c.doc_int32, kDocInt32) && b.text(c.doc_uint32, kDocUInt32) &&
            b.text(c.doc_date, kDocDate) && b.text(c.doc_time, kDocTime) &&
            b.text(c.doc_timestamp, kDocTimestamp) && b.text(c.doc_datetime, kDocDateTime);
  ok = ok && b.text(c.fmt_hm, "%H%M") && b.text(c.fmt_h_m, "%H:%M") &&
       b.text(c.fmt_hms, "%H%M%S") && b.text(c.fmt_h_m_s, "%H:%M:%S") &&
       b.text(c.fmt_h_m_s_f, "%H:%M:%S.%f") && b.text(c.fmt_h_m_s_z, "%H:%M:%S%z") &&
       b.text(c.fmt_h_m_s_f_z, "%H:%M:%S.%f%z") && b.text(c.char_colon, ":") &&
       b.text(c.char_dot, ".") && b.text(c.char_minus, "-") && b.text(c.char_space, " ") &&
       b.text(c.dot, ".");
  // Stops before the tuples, since a text that could not be made would still be a null slot, and
  // defaults_time_init uses c.fmt_h_m_s.
  if (!ok) return false;

  // The dates' default format is one of the constant texts of its own.
  PyObject* date_format = nullptr;
  // The && chain guarantees that date_format is set before defaults_date_init reads it. The
  // builder keeps a reference to the string, and the tuple takes another.
  ok = b.text(date_format, "%Y%m%d") && b.tuple(c.defaults_none, {Py_None}) &&
       b.tuple(c.defaults_none_none, {Py_None, Py_None}) &&
       b.tuple(c.defaults_date_init, {date_format, Py_None}) &&
       b.tuple(c.defaults_time_init, {c.fmt_h_m_s, Py_None});
  ok = ok && b.integer(c.int64_min, "-9223372036854775808") &&
       b.integer(c.int64_max, "9223372036854775807") && b.integer(c.uint64_min, "0") &&
       b.integer(c.uint64_max, "18446744073709551615") && b.integer(c.int32_min, "-2147483648") &&
       b.integer(c.int32_max, "2147483647") && b.integer(c.uint32_max, "4294967295");
  ok = ok && b.real(c.zero_float, 0.0) && b.real(c.seconds_per_day, 86400.0) &&
       b.integer(c.year_1970, "1970") && b.integer(c.zero, "0") && b.integer(c.one, "1") &&
       b.tuple(c.kwnames_tz, {c.tz}) && b.tuple(c.kwnames_tzinfo, {c.tzinfo}) &&
       b.tuple(c.float_or_str, {reinterpret_cast<PyObject*>(&PyFloat_Type),
                                reinterpret_cast<PyObject*>(&PyUnicode_Type)}) &&
       b.tuple(c.fromlist_datetime, {c.datetime, c.timezone, c.date, c.time}) &&
       b.tuple(c.fromlist_fields, {c.IntField, c.GeneralTimeField}) && b.tuple(c.empty_tuple, {});
  // Borrowed from the dictionary of `object` and not handed to the builder. The instance test in
  // calls.cpp compares against this very descriptor by identity.
  c.object_class = PyDict_GetItemWithError(PyBaseObject_Type.tp_dict, c.dunder_class);
  if (c.object_class == nullptr && PyErr_Occurred()) return false;
  return ok && find_builtin_impls(c);
}

}  // namespace

bool ensure_constants() {
  if (g_constants != nullptr) return true;
  // Kept for the life of the process once made, so from the raw allocator.
  auto* made = static_cast<Constants*>(PyMem_RawCalloc(1, sizeof(Constants)));
  // The raw allocator reports failure only by returning null, so the exception is set here.
  if (made == nullptr) {
    PyErr_NoMemory();
    return false;
  }
  Builder builder(*made);
  if (!make_constants(*made, builder)) {
    // Frees just the table; the builder's destructor then releases the objects through its own
    // array and does not touch the table.
    PyMem_RawFree(made);
    return false;
  }
  // Published before the code objects are made, and withdrawn below if they fail, so that no
  // pointer to freed memory stays behind.
  g_constants = made;
  if (!ensure_code_objects()) {
    g_constants = nullptr;
    PyMem_RawFree(made);
    return false;
  }
  // Must come last, after every step that can fail. Without it the builder's destructor would
  // release the objects that the published table points to.
  builder.commit();
  return true;
}

}  // namespace quorval
