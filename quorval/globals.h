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

// Makes `module` the current module, with `builtins` as its builtins
// namespace. Every run of the module body does this first.
void set_current_module(PyObject* module, PyObject* builtins) noexcept;

PyObject* current_builtins() noexcept;

// The value bound to `name` in the builtins; NameError "name '%s' is not
// defined" when they bind nothing to it.
Ref load_builtin(PyObject* name);

// The value of a module global in the module namespace `ns`: the namespace,
// then the builtins, with the same NameError when neither binds the name.
// `name` is one of the module's own strings, whose hash is known.
inline Ref load_name(PyObject* ns, PyObject* name) {
  PyObject* value = compat::dict_lookup_str(ns, name);
  if (value != nullptr) return Ref::borrow(value);
  if (PyErr_Occurred()) return Ref();
  return load_builtin(name);
}

// The same in the current module's namespace.
inline Ref load_global(PyObject* name) {
  return load_name(detail::g_namespace, name);
}

}  // namespace quorval
