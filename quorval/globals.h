// The current module: the namespace whose globals the methods read at call
// time, and the builtins behind it.
#pragma once

#include <Python.h>

#include "compat.h"
#include "ref.h"

namespace quorval {

namespace detail {
// The current module's namespace, kept for the life of the process and
// replaced by every run of the module body.
extern PyObject* g_namespace;
}  // namespace detail

// Makes `module`, whose namespace is `ns`, the current module, with
// `builtins` as its builtins namespace. Every run of the module body does
// this first.
void set_current_module(PyObject* module, PyObject* ns, PyObject* builtins) noexcept;

// The current builtins namespace, as a reference of the caller's own.
Ref current_builtins() noexcept;

// The value bound to `name` in the builtins; NameError "name '%s' is not
// defined" when they bind nothing to it.
Ref load_builtin(PyObject* name);

// The value of a module global in the module namespace `ns`, which the
// caller keeps alive: the namespace, then the builtins, with the same
// NameError when neither binds the name. `name` is one of the module's own
// strings, whose hash is known.
inline Ref load_name(PyObject* ns, PyObject* name) {
  PyObject* value = compat::dict_lookup_str(ns, name);
  if (value != nullptr) return Ref::borrow(value);
  if (PyErr_Occurred()) return Ref();
  return load_builtin(name);
}

// The same in the current module's namespace. The lookup holds the namespace:
// a key of another type in it may run code on comparison, and that code may
// start another run of the module body, which replaces the current module.
inline Ref load_global(PyObject* name) {
  Ref ns = Ref::borrow(detail::g_namespace);
  return load_name(ns.get(), name);
}

}  // namespace quorval
