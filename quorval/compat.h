// The few places where the host's extension API differs between versions.
#pragma once

#include <Python.h>

#if PY_VERSION_HEX < 0x03090000 || PY_VERSION_HEX >= 0x030B0000
#error "quorval builds for CPython 3.9 and 3.10"
#endif

namespace quorval::compat {

// The dotted name the import system is loading an extension under, or NULL.
inline const char* package_context() noexcept {
  return _Py_PackageContext;
}

// Points a function object's calls at `entry`.
inline void set_vectorcall(PyObject* func, vectorcallfunc entry) noexcept {
  reinterpret_cast<PyFunctionObject*>(func)->vectorcall = entry;
}

// A code object that states a signature: its instructions only return None
// and are never run, since calls go through the function's vectorcall entry.
inline PyObject* new_code(int argcount, int posonlyargcount, int nlocals, int flags,
                          PyObject* bytecode, PyObject* consts, PyObject* names, PyObject* varnames,
                          PyObject* freevars, PyObject* cellvars, PyObject* filename,
                          PyObject* name, PyObject* linetable) noexcept {
  return reinterpret_cast<PyObject*>(
      PyCode_NewWithPosOnlyArgs(argcount, posonlyargcount, 0, nlocals, 1, flags, bytecode, consts,
                                names, varnames, freevars, cellvars, filename, name, 1, linetable));
}

// Looks `name` up on `obj` for an immediate call. Sets `*method` to a new
// reference and returns 1 when it is an unbound function to be called with
// `obj` in front of the arguments, 0 when it is the attribute itself; returns
// -1 with an exception set on failure.
inline int get_method(PyObject* obj, PyObject* name, PyObject** method) noexcept {
  int unbound = _PyObject_GetMethod(obj, name, method);
  if (*method == nullptr) return -1;
  return unbound;
}

// The attribute `name` as the type's method resolution order gives it,
// borrowed, or null; never raises.
inline PyObject* type_lookup(PyTypeObject* type, PyObject* name) noexcept {
  return _PyType_Lookup(type, name);
}

// `dict[key]` for an exact str `key`, borrowed; null when the key is
// missing, or with an exception set when the lookup failed. The string's
// cached hash spares the lookup from computing or checking it.
inline PyObject* dict_lookup_str(PyObject* dict, PyObject* key) noexcept {
  Py_hash_t hash = reinterpret_cast<PyASCIIObject*>(key)->hash;
  if (hash == -1) return PyDict_GetItemWithError(dict, key);
  return _PyDict_GetItem_KnownHash(dict, key, hash);
}

// One level of the calling thread's recursion count, entered as the host
// enters a Python frame: true, with RecursionError set, past the
// interpreter's limit. The usual case is counted inline; past the limit the
// host's own check decides (it raises, or grants its grace while an
// overflow is being handled), and counts the level when it lets the call go.
inline bool enter_recursive_call(PyThreadState*& thread) noexcept {
  thread = PyThreadState_Get();
  if (++thread->recursion_depth <= Py_GetRecursionLimit()) return false;
  --thread->recursion_depth;
  return Py_EnterRecursiveCall("") != 0;
}

// Leaves the level that enter_recursive_call entered.
inline void leave_recursive_call(PyThreadState* thread) noexcept {
  --thread->recursion_depth;
}

// A new dictionary with room for `size` items.
inline PyObject* new_presized_dict(Py_ssize_t size) noexcept {
  return _PyDict_NewPresized(size);
}

}  // namespace quorval::compat
