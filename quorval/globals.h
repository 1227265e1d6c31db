// The current module: the namespace whose globals the methods read at call
// time, and the builtins behind it.
#pragma once

#include <Python.h>

#include "ref.h"

namespace quorval {

// Makes `module` the current module, with `builtins` as its builtins
// namespace. Every run of the module body does this first.
void set_current_module(PyObject* module, PyObject* builtins) noexcept;

PyObject* current_builtins() noexcept;

// The value of a module global: the current namespace, then the builtins;
// NameError "name '%s' is not defined" when neither binds the name.
Ref load_global(PyObject* name);

// The same for the module namespace `ns` in place of the current one.
Ref load_name(PyObject* ns, PyObject* name);

// The value bound to `name` in the builtins, with the same NameError.
Ref load_builtin(PyObject* name);

}  // namespace quorval
