#include "globals.h"

namespace quorval {

namespace detail {
PyObject* g_namespace = nullptr;
}  // namespace detail

namespace {

using detail::g_namespace;

// Kept for the life of the process, replaced by every run of the module body.
PyObject* g_module = nullptr;
PyObject* g_builtins = nullptr;

// Raises NameError for a name that nothing binds; returns an empty Ref.
Ref name_not_defined(PyObject* name) {
  PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  return Ref();
}

}  // namespace

void set_current_module(PyObject* module, PyObject* ns, PyObject* builtins) noexcept {
  // The previous module may be released only after the new one is in place.
  Ref old_module = Ref::steal(g_module);
  Ref old_namespace = Ref::steal(g_namespace);
  Ref old_builtins = Ref::steal(g_builtins);
  g_module = Ref::borrow(module).release();
  g_namespace = Ref::borrow(ns).release();
  g_builtins = Ref::borrow(builtins).release();
}

Ref current_builtins() noexcept {
  return Ref::borrow(g_builtins);
}

Ref load_builtin(PyObject* name) {
  // Held for the lookup, as the current namespace is.
  Ref builtins = current_builtins();
  PyObject* value = compat::dict_lookup_str(builtins.get(), name);
  if (value != nullptr) return Ref::borrow(value);
  if (PyErr_Occurred()) return Ref();
  return name_not_defined(name);
}

}  // namespace quorval
