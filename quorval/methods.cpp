#include "methods.h"

#include <utility>

#include "bodies.h"
#include "calls.h"
#include "compat.h"

namespace quorval {
namespace {

using A = Annotation;
using C = Constants;

constexpr ConstantMember kNoParam = nullptr;

// The one table of the fourteen signatures, in MethodId order.
constexpr std::array<MethodSpec, kMethodCount> kMethods = {{
    {&C::dunder_init,
     &C::Int64Field_init,
     1,
     0,
     true,
     {&C::self, kNoParam, kNoParam, kNoParam},
     {A::kNone, A::kNone, A::kNone, A::kNone},
     nullptr,
     true,
     int64_init},
    {&C::dunder_init,
     &C::UInt64Field_init,
     1,
     0,
     true,
     {&C::self, kNoParam, kNoParam, kNoParam},
     {A::kNone, A::kNone, A::kNone, A::kNone},
     nullptr,
     true,
     uint64_init},
    {&C::dunder_init,
     &C::Int32Field_init,
     1,
     0,
     true,
     {&C::self, kNoParam, kNoParam, kNoParam},
     {A::kNone, A::kNone, A::kNone, A::kNone},
     nullptr,
     true,
     int32_init},
    {&C::dunder_init,
     &C::UInt32Field_init,
     1,
     0,
     true,
     {&C::self, kNoParam, kNoParam, kNoParam},
     {A::kNone, A::kNone, A::kNone, A::kNone},
     nullptr,
     true,
     uint32_init},
    {&C::dunder_init,
     &C::DateField_init,
     3,
     0,
     true,
     {&C::self, &C::dt_format, &C::tz, kNoParam},
     {A::kNone, A::kStr, A::kNone, A::kNone},
     &C::defaults_date_init,
     true,
     date_init},
    {&C::from_db,
     &C::DateField_from_db,
     3,
     2,
     false,
     {&C::self, &C::value, &C::decoder, kNoParam},
     {A::kNone, A::kUnionDateInt, A::kCallable, A::kNone},
     &C::defaults_none,
     true,
     date_from_db},
    {&C::to_db,
     &C::DateField_to_db,
     4,
     3,
     false,
     {&C::self, &C::value, &C::runtime_value, &C::encoder},
     {A::kNone, A::kAny, A::kAny, A::kCallable},
     &C::defaults_none_none,
     false,
     date_to_db},
    {&C::from_display,
     &C::DateField_from_display,
     3,
     3,
     false,
     {&C::self, &C::value, &C::runtime_display, kNoParam},
     {A::kNone, A::kAny, A::kAny, A::kNone},
     &C::defaults_none,
     true,
     date_from_display},
    {&C::to_display,
     &C::DateField_to_display,
     3,
     3,
     false,
     {&C::self, &C::value, &C::runtime_value, kNoParam},
     {A::kNone, A::kAny, A::kAny, A::kNone},
     &C::defaults_none,
     false,
     date_to_display},
    {&C::dunder_init,
     &C::TimeField_init,
     3,
     0,
     true,
     {&C::self, &C::dt_format, &C::tz, kNoParam},
     {A::kNone, A::kStr, A::kNone, A::kNone},
     &C::defaults_time_init,
     true,
     time_init},
    {&C::from_display,
     &C::TimeField_from_display,
     3,
     3,
     false,
     {&C::self, &C::value, &C::runtime_display, kNoParam},
     {A::kNone, A::kAny, A::kAny, A::kNone},
     &C::defaults_none,
     true,
     time_from_display},
    {&C::to_db,
     &C::TimeField_to_db,
     4,
     3,
     false,
     {&C::self, &C::value, &C::runtime_value, &C::encoder},
     {A::kNone, A::kAny, A::kAny, A::kCallable},
     &C::defaults_none_none,
     false,
     time_to_db},
    {&C::from_display,
     &C::TimestampField_from_display,
     3,
     3,
     false,
     {&C::self, &C::value, &C::runtime_display, kNoParam},
     {A::kNone, A::kAny, A::kAny, A::kNone},
     &C::defaults_none,
     false,
     timestamp_from_display},
    {&C::to_display,
     &C::TimestampField_to_display,
     3,
     3,
     false,
     {&C::self, &C::value, &C::runtime_value, kNoParam},
     {A::kNone, A::kAny, A::kAny, A::kNone},
     &C::defaults_none,
     false,
     timestamp_to_display},
}};

// The code objects, made once per process and shared by every run's functions.
std::array<PyObject*, kMethodCount> g_code{};

// The function subtype. A static type object: it is never deallocated, and
// its type and base are filled in when it is made ready.
PyTypeObject g_method_type{};

PyFunctionObject* as_function(PyObject* func) noexcept {
  return reinterpret_cast<PyFunctionObject*>(func);
}

PyObject* param_name(const MethodSpec& spec, int i) noexcept {
  return K().*spec.params[i];
}

// ---------------------------------------------------------------------------
// Argument binding

// The parameter values of one call while they are bound, and the var-keyword
// dictionary. The values are borrowed from the caller's arguments, which
// outlive the call, or from the defaults tuple, which the call holds.
struct Bound {
  std::array<PyObject*, kMaxPositional> values{};
  Ref kwargs;
  // The defaults tuple the values came from: the body may run code that
  // replaces the function's `__defaults__`.
  Ref defaults;
};

// A call bound by the general rules, which may also take values out of the
// var-keyword dictionary: once their key is gone the dictionary no longer
// keeps them alive, and a key's own `__eq__` may have replaced them
// meanwhile, so the call holds them itself.
struct GeneralBound : Bound {
  std::array<Ref, kMaxPositional> taken;
};

// Binding is inlined into each method's entry, where its signature is a
// constant; the error reports stay out of the way.
#define QUORVAL_INLINE [[gnu::always_inline]] inline
#define QUORVAL_COLD [[gnu::cold, gnu::noinline]]

QUORVAL_COLD bool keywords_must_be_strings() {
  PyErr_SetString(PyExc_TypeError, "keywords must be strings");
  return false;
}

QUORVAL_COLD bool multiple_values(PyObject* func, PyObject* param) {
  PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%U'",
               as_function(func)->func_qualname, param);
  return false;
}

// The index of the parameter among [first, last) that `key` names, or -1.
// Names are interned, so identity settles nearly every match.
QUORVAL_INLINE int find_param(const MethodSpec& spec, PyObject* key, int first, int last) {
  for (int i = first; i < last; ++i) {
    if (param_name(spec, i) == key) return i;
  }
  for (int i = first; i < last; ++i) {
    if (PyUnicode_Compare(param_name(spec, i), key) == 0) return i;
  }
  return -1;
}

QUORVAL_INLINE bool all_exact_strings(PyObject* kwnames) {
  for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(kwnames); i < n; ++i) {
    if (!PyUnicode_CheckExact(PyTuple_GET_ITEM(kwnames, i))) return false;
  }
  return true;
}

// Keywords of a method with `**kwargs`: every keyword goes into a new
// dictionary in the caller's order, then each parameter takes and removes
// its own name from it.
QUORVAL_INLINE bool bind_var_keywords(const MethodSpec& spec, PyObject* kwnames,
                                      PyObject* const* kwvalues, GeneralBound& bound) {
  const Py_ssize_t count = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  bound.kwargs = Ref::steal(compat::new_presized_dict(count));
  if (!bound.kwargs) return false;
  PyObject* dict = bound.kwargs.get();
  if (count == 0) return true;
  if (all_exact_strings(kwnames)) {
    // With plain strings the dictionary's key equality is string equality,
    // so a keyword that names a parameter need not pass through it at all.
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, i);
      int param = find_param(spec, key, 0, spec.positional);
      if (param >= 0) {
        bound.values[param] = kwvalues[i];
      } else if (PyDict_SetItem(dict, key, kwvalues[i]) < 0) {
        return false;
      }
    }
    return true;
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, i);
    if (!PyUnicode_Check(key)) return keywords_must_be_strings();
    if (PyDict_SetItem(dict, key, kwvalues[i]) < 0) return false;
  }
  // The keys may be str subclasses whose `__eq__` runs while the dictionary
  // looks a name up or deletes it, and may change the dictionary meanwhile:
  // each value is owned from the moment it is found.
  for (int i = 0; i < spec.positional; ++i) {
    Ref value = Ref::borrow(PyDict_GetItemWithError(dict, param_name(spec, i)));
    if (!value) {
      if (PyErr_Occurred()) return false;
      continue;
    }
    bound.values[i] = value.get();
    bound.taken[i] = std::move(value);
    if (PyDict_DelItem(dict, param_name(spec, i)) < 0) return false;
  }
  return true;
}

// A keyword that names no positional-or-keyword parameter.
QUORVAL_COLD bool bad_keyword(const MethodSpec& spec, PyObject* func, PyObject* key) {
  if (find_param(spec, key, 0, spec.positional_only) >= 0) {
    PyErr_Format(PyExc_TypeError,
                 "%U() got some positional-only arguments passed as keyword arguments: '%U'",
                 as_function(func)->func_name, key);
  } else {
    PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%U'",
                 as_function(func)->func_name, key);
  }
  return false;
}

// Keywords of a method without `**kwargs`, one at a time in the caller's
// order: the first that fails decides the error.
QUORVAL_INLINE bool bind_keywords(const MethodSpec& spec, PyObject* func, PyObject* kwnames,
                                  PyObject* const* kwvalues, Bound& bound) {
  for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(kwnames); i < n; ++i) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, i);
    if (!PyUnicode_Check(key)) return keywords_must_be_strings();
    int param = find_param(spec, key, spec.positional_only, spec.positional);
    if (param >= 0) {
      if (bound.values[param] != nullptr) return multiple_values(func, param_name(spec, param));
      bound.values[param] = kwvalues[i];
      continue;
    }
    return bad_keyword(spec, func, key);
  }
  return true;
}

// The names of the unbound parameters as 'a', 'a' and 'b', or 'a', 'b', and 'c'.
Ref join_missing(const MethodSpec& spec, const std::array<int, kMaxPositional>& missing,
                 int count) {
  Ref text = Ref::steal(PyUnicode_FromString(""));
  for (int i = 0; text && i < count; ++i) {
    const char* sep = i == 0 ? "" : (count == 2 ? " and " : (i == count - 1 ? ", and " : ", "));
    text =
        Ref::steal(PyUnicode_FromFormat("%U%s%R", text.get(), sep, param_name(spec, missing[i])));
  }
  return text;
}

QUORVAL_COLD bool report_missing(const MethodSpec& spec, PyObject* func,
                                 const std::array<int, kMaxPositional>& missing, int count) {
  Ref names = join_missing(spec, missing, count);
  if (!names) return false;
  PyErr_Format(PyExc_TypeError, "%U() missing %d required positional argument%s: %U",
               as_function(func)->func_name, count, count == 1 ? "" : "s", names.get());
  return false;
}

QUORVAL_COLD bool report_surplus(const MethodSpec& spec, PyObject* func, Py_ssize_t given,
                                 Py_ssize_t defaults) {
  const int m = spec.positional;
  const char* plural = m == 1 ? "" : "s";
  if (defaults == 0) {
    PyErr_Format(PyExc_TypeError, "%U() takes %d positional argument%s but %zd%s were given",
                 as_function(func)->func_name, m, plural, given, "");
  } else {
    PyErr_Format(PyExc_TypeError,
                 "%U() takes from %zd to %d positional argument%s but %zd%s were given",
                 as_function(func)->func_name, m - defaults, m, plural, given, "");
  }
  return false;
}

// The function's defaults as the host applies them: a tuple of D values
// gives the last D of the `m` positional parameters their defaults, from the
// end of the tuple, so that with D > m only its last m values serve. Sets
// `first_default` to m - D, the first parameter they cover (negative when D
// > m); null, with `first_default` left as it is, when there are none.
inline PyObject* current_defaults(PyObject* func, int m, Py_ssize_t& first_default) {
  PyObject* defaults = as_function(func)->func_defaults;
  if (defaults == nullptr || !PyTuple_Check(defaults)) return nullptr;
  first_default = m - PyTuple_GET_SIZE(defaults);
  return defaults;
}

// The default of parameter `i`, for which i >= first_default.
inline PyObject* default_value(PyObject* defaults, Py_ssize_t first_default, int i) {
  return PyTuple_GET_ITEM(defaults, i - first_default);
}

// Gives every parameter of `spec` exactly one value from the call, or raises
// the TypeError of the first rule the call breaks.
QUORVAL_INLINE bool bind(const MethodSpec& spec, PyObject* func, PyObject* const* args,
                         Py_ssize_t nargs, PyObject* kwnames, GeneralBound& bound) {
  PyObject* const* kwvalues = args + nargs;
  if (spec.var_keyword) {
    if (!bind_var_keywords(spec, kwnames, kwvalues, bound)) return false;
  } else if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) > 0) {
    if (!bind_keywords(spec, func, kwnames, kwvalues, bound)) return false;
  }

  const int m = spec.positional;
  const int from_args = nargs < m ? static_cast<int>(nargs) : m;
  for (int i = 0; i < from_args; ++i) {
    if (bound.values[i] != nullptr) return multiple_values(func, param_name(spec, i));
  }
  for (int i = 0; i < from_args; ++i) bound.values[i] = args[i];

  // The defaults are whatever the function holds now.
  Py_ssize_t first_default = m;
  PyObject* defaults = current_defaults(func, m, first_default);
  std::array<int, kMaxPositional> missing{};
  int nmissing = 0;
  for (int i = from_args; i < m; ++i) {
    if (bound.values[i] != nullptr) continue;
    if (i >= first_default) {
      if (!bound.defaults) bound.defaults = Ref::borrow(defaults);
      bound.values[i] = default_value(defaults, first_default, i);
    } else {
      missing[nmissing++] = i;
    }
  }
  if (nmissing > 0) return report_missing(spec, func, missing, nmissing);
  // The counts in the text are those of the parameters that have a default.
  const Py_ssize_t with_default = first_default < 0 ? m : m - first_default;
  if (nargs > m) return report_surplus(spec, func, nargs, with_default);
  return true;
}

// The usual call: no more positional arguments than the method takes, and
// keywords (none for a method with `**kwargs`) that are the very names of
// distinct parameters that the positional ones left open. Binding is then a
// copy, with the defaults for the rest. Gives false, with no exception set
// unless one occurred, when the call needs the general rules.
template <int Index>
inline bool bind_simple(PyObject* func, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                        Bound& bound) {
  constexpr const MethodSpec& spec = kMethods[Index];
  constexpr int m = spec.positional;
  if (nargs > m) return false;
  // Loops bounded by the constant `m` unroll.
  for (int i = 0; i < m && i < nargs; ++i) bound.values[i] = args[i];
  Py_ssize_t bound_count = nargs;
  if (kwnames != nullptr) {
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    if (spec.var_keyword && nkw > 0) return false;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      int param = -1;
      for (int i = spec.positional_only; i < m; ++i) {
        if (param_name(spec, i) == key) param = i;
      }
      if (param < 0 || bound.values[param] != nullptr) return false;
      bound.values[param] = args[nargs + k];
      ++bound_count;
    }
  }
  if (bound_count < m) {
    Py_ssize_t first_default = m;
    PyObject* defaults = current_defaults(func, m, first_default);
    if (defaults == nullptr) return false;
    for (int i = first_default < 0 ? 0 : static_cast<int>(first_default); i < m; ++i) {
      if (bound.values[i] == nullptr) {
        bound.values[i] = default_value(defaults, first_default, i);
        ++bound_count;
      }
    }
    if (bound_count < m) return false;  // missing: the general rules report it
    bound.defaults = Ref::borrow(defaults);
  }
  if constexpr (spec.var_keyword) {
    bound.kwargs = Ref::steal(PyDict_New());
    if (!bound.kwargs) return false;
  }
  return true;
}

// Runs a method's body as the host runs a Python function's frame: one level
// of the thread's recursion count, so that a cycle through the module's
// methods, alone or mixed with Python frames, ends in RecursionError at the
// interpreter's limit instead of overflowing the C stack. Every entry into a
// body comes through here.
inline PyObject* run_body(const MethodSpec& spec, const Call& call) {
  PyThreadState* thread;
  if (compat::enter_recursive_call(thread)) return nullptr;
  PyObject* result = spec.body(call);
  compat::leave_recursive_call(thread);
  return result;
}

// A call that needs the general rules, kept out of line so that the usual
// call's entry stays small.
template <int Index>
[[gnu::noinline]] PyObject* bind_and_run(PyObject* func, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames) {
  constexpr const MethodSpec& spec = kMethods[Index];
  GeneralBound bound;
  if (!bind(spec, func, args, nargs, kwnames, bound)) return nullptr;
  return run_body(spec, Call{func, bound.values.data(), bound.kwargs.get()});
}

// The commonest call of a method without `**kwargs`: positional arguments
// only, the rest from the defaults. The caller's array serves as the values
// when it holds them all. Gives null, with no exception set, when the call
// needs more.
template <int Index>
inline PyObject* run_positional(PyObject* func, PyObject* const* args, Py_ssize_t nargs,
                                bool& ran) {
  constexpr const MethodSpec& spec = kMethods[Index];
  constexpr int m = spec.positional;
  ran = false;
  if (nargs == m) {
    ran = true;
    return run_body(spec, Call{func, args, nullptr});
  }
  if (nargs > m) return nullptr;
  Py_ssize_t first_default = m;
  PyObject* defaults = current_defaults(func, m, first_default);
  if (defaults == nullptr || nargs < first_default) return nullptr;
  std::array<PyObject*, kMaxPositional> values;
  // Loops bounded by the constant `m` unroll.
  for (int i = 0; i < m; ++i) {
    values[i] = i < nargs ? args[i] : default_value(defaults, first_default, i);
  }
  // The body may run code that replaces the function's `__defaults__`.
  Ref hold = Ref::borrow(defaults);
  ran = true;
  return run_body(spec, Call{func, values.data(), nullptr});
}

// A call with keywords, or one that the positional path leaves: the usual
// such call binds by copying, anything else by the general rules.
template <int Index>
[[gnu::noinline]] PyObject* run_with_keywords(PyObject* func, PyObject* const* args,
                                              Py_ssize_t nargs, PyObject* kwnames) {
  constexpr const MethodSpec& spec = kMethods[Index];
  Bound bound;
  if (bind_simple<Index>(func, args, nargs, kwnames, bound)) {
    return run_body(spec, Call{func, bound.values.data(), bound.kwargs.get()});
  }
  if (PyErr_Occurred()) return nullptr;
  return bind_and_run<Index>(func, args, nargs, kwnames);
}

template <int Index>
PyObject* vectorcall_entry(PyObject* func, PyObject* const* args, size_t nargsf,
                           PyObject* kwnames) {
  constexpr const MethodSpec& spec = kMethods[Index];
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if constexpr (!spec.var_keyword) {
    if (kwnames == nullptr) {
      bool ran;
      PyObject* result = run_positional<Index>(func, args, nargs, ran);
      if (ran) return result;
    }
  }
  return run_with_keywords<Index>(func, args, nargs, kwnames);
}

template <int... Index>
constexpr std::array<vectorcallfunc, kMethodCount> make_entries(
    std::integer_sequence<int, Index...>) {
  return {{vectorcall_entry<Index>...}};
}

constexpr std::array<vectorcallfunc, kMethodCount> kEntries =
    make_entries(std::make_integer_sequence<int, kMethodCount>{});

// ---------------------------------------------------------------------------
// Code objects

Ref make_code(const MethodSpec& spec) {
  const int nlocals = spec.positional + (spec.var_keyword ? 1 : 0);
  Ref varnames = Ref::steal(PyTuple_New(nlocals));
  if (!varnames) return Ref();
  for (int i = 0; i < spec.positional; ++i) {
    PyTuple_SET_ITEM(varnames.get(), i, Ref::borrow(param_name(spec, i)).release());
  }
  if (spec.var_keyword) {
    PyTuple_SET_ITEM(varnames.get(), spec.positional, Ref::borrow(K().kwargs).release());
  }
  Ref freevars =
      Ref::steal(spec.uses_class_cell ? PyTuple_Pack(1, K().dunder_class) : PyTuple_New(0));
  // LOAD_CONST 0 (None); RETURN_VALUE.
  Ref bytecode = Ref::steal(PyBytes_FromStringAndSize("d\x00S\x00", 4));
  Ref consts = Ref::steal(PyTuple_Pack(1, Py_None));
  Ref linetable = Ref::steal(PyBytes_FromStringAndSize(nullptr, 0));
  Ref filename = Ref::steal(PyUnicode_FromString("quorval"));
  if (!freevars || !bytecode || !consts || !linetable || !filename) return Ref();
  int flags = CO_OPTIMIZED | CO_NEWLOCALS;
  if (spec.var_keyword) flags |= CO_VARKEYWORDS;
  if (!spec.uses_class_cell) flags |= CO_NOFREE;
  return Ref::steal(compat::new_code(spec.positional, spec.positional_only, nlocals, flags,
                                     bytecode.get(), consts.get(), K().empty_tuple, varnames.get(),
                                     freevars.get(), K().empty_tuple, filename.get(),
                                     K().*spec.name, linetable.get()));
}

}  // namespace

PyObject* Call::class_cell() const noexcept {
  return PyTuple_GET_ITEM(as_function(function)->func_closure, 0);
}

const MethodSpec& method_spec(MethodId id) noexcept {
  return kMethods[static_cast<int>(id)];
}

bool ensure_code_objects() {
  if (g_code[0] != nullptr) return true;
  std::array<Ref, kMethodCount> made;
  for (int i = 0; i < kMethodCount; ++i) {
    made[i] = make_code(kMethods[i]);
    if (!made[i]) return false;
  }
  for (int i = 0; i < kMethodCount; ++i) g_code[i] = made[i].release();
  return true;
}

namespace {

// A function pickles, and copies, as a reference to itself: by its module
// and qualified name, as the host's tables do for the exact function type,
// which do not know this subtype.
PyObject* reduce_to_qualname(PyObject* func, PyObject*) {
  return Ref::borrow(as_function(func)->func_qualname).release();
}

PyMethodDef g_method_type_methods[] = {
    {"__reduce__", reduce_to_qualname, METH_NOARGS, "Helper for pickle."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool ensure_method_type() {
  if (g_method_type.tp_flags & Py_TPFLAGS_READY) return true;
  PyTypeObject& t = g_method_type;
  Py_SET_REFCNT(&t, 1);  // the one reference that a static type holds on itself
  t.tp_name = "function";
  t.tp_basicsize = PyFunction_Type.tp_basicsize;
  t.tp_base = &PyFunction_Type;
  // A static subtype inherits neither the collector's nor the call
  // protocol's flags by itself.
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
               Py_TPFLAGS_METHOD_DESCRIPTOR;
  t.tp_traverse = PyFunction_Type.tp_traverse;
  t.tp_clear = PyFunction_Type.tp_clear;
  t.tp_dealloc = PyFunction_Type.tp_dealloc;
  t.tp_vectorcall_offset = PyFunction_Type.tp_vectorcall_offset;
  t.tp_call = PyFunction_Type.tp_call;
  t.tp_descr_get = PyFunction_Type.tp_descr_get;
  t.tp_methods = g_method_type_methods;
  return PyType_Ready(&t) == 0;
}

Ref forward_kwargs(const Callee& callee, PyObject* kwargs) {
  PyObject* callable = callee.callable.get();
  if (callee.self && Py_TYPE(callable) == &g_method_type) {
    for (int i = 0; i < kMethodCount; ++i) {
      const MethodSpec& spec = kMethods[i];
      if (as_function(callable)->vectorcall != kEntries[i]) continue;
      if (spec.positional != 1 || !spec.var_keyword) break;
      // A key naming the parameter would need binding after all.
      int named = PyDict_Contains(kwargs, param_name(spec, 0));
      if (named < 0) return Ref();
      if (named) break;
      PyObject* args[] = {callee.self.get()};
      return Ref::steal(run_body(spec, Call{callable, args, kwargs}));
    }
  }
  return call_with_kwargs(callee, nullptr, 0, nullptr, nullptr, kwargs);
}

Ref make_method(MethodId id, PyObject* globals, PyObject* cell, PyObject* annotations) {
  const MethodSpec& spec = method_spec(id);
  const int index = static_cast<int>(id);
  Ref func = Ref::steal(PyFunction_NewWithQualName(g_code[index], globals, K().*spec.qualname));
  if (!func) return Ref();
  // The setters accept only the exact function type: set everything before
  // the object becomes an instance of the subtype.
  if (spec.defaults != nullptr && PyFunction_SetDefaults(func.get(), K().*spec.defaults) < 0) {
    return Ref();
  }
  if (spec.uses_class_cell) {
    Ref closure = Ref::steal(PyTuple_Pack(1, cell));
    if (!closure || PyFunction_SetClosure(func.get(), closure.get()) < 0) return Ref();
  }
  if (annotations != nullptr && PyFunction_SetAnnotations(func.get(), annotations) < 0) {
    return Ref();
  }
  Py_SET_TYPE(func.get(), &g_method_type);
  compat::set_vectorcall(func.get(), kEntries[index]);
  return func;
}

}  // namespace quorval
