// Calls that the method bodies make: attributes fetched for an immediate
// call, zero-argument super(), and calls that forward keyword dictionaries.
#pragma once

#include <Python.h>

#include <utility>

#include "ref.h"

namespace quorval {

// A callable found by name for one call. When it was found as a plain
// function on the type, `self` holds the object to put in front of the
// arguments, just as the bound method would; no bound method is made.
struct Callee {
  Ref callable;
  Ref self;
};

// `obj.name`, fetched for a call.
bool load_method(PyObject* obj, PyObject* name, Callee& out);

// `super().name` inside a method of the class that `cell` holds, with
// `self` as the method's first argument.
bool super_method(PyObject* cell, PyObject* self, PyObject* name, Callee& out);

// Calls `callee` with `nargs` positional arguments followed by the values of
// `kwnames` (which may be null).
Ref call(const Callee& callee, PyObject* const* args, Py_ssize_t nargs,
         PyObject* kwnames = nullptr);

// Calls `callee` with the positional arguments `args`, then the keyword
// `first_name=first_value` when `first_name` is given, then every item of
// the dictionary `kwargs` as a keyword argument, in its order.
Ref call_with_kwargs(const Callee& callee, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* first_name, PyObject* first_value, PyObject* kwargs);

// `obj.name(*args)`.
Ref call_method(PyObject* obj, PyObject* name, PyObject* const* args, Py_ssize_t nargs);

// `obj.name` as an ordinary attribute read; `name` is one of the module's
// own strings, so the type's attribute slot can be asked directly.
inline Ref get_attr(PyObject* obj, PyObject* name) {
  getattrofunc get = Py_TYPE(obj)->tp_getattro;
  return Ref::steal(get != nullptr ? get(obj, name) : PyObject_GetAttr(obj, name));
}

}  // namespace quorval

namespace quorval {

namespace detail {
// The last built-in (static) type found whose `__class__` is the type
// itself; the attributes of a static type never change.
extern PyTypeObject* g_last_plain_static_type;

int is_instance_general(PyObject* value, PyObject* cls);

// The rest of the instance test of an exact class after the type check
// failed: `value.__class__` when that can differ from its type.
int is_instance_by_class_attribute(PyObject* value, PyObject* cls);

// PyType_IsSubtype for a type whose method resolution order is set.
inline bool mro_contains(PyTypeObject* type, PyObject* cls) {
  PyObject* mro = type->tp_mro;
  for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(mro); i < n; ++i) {
    if (PyTuple_GET_ITEM(mro, i) == cls) return true;
  }
  return false;
}
}  // namespace detail

// isinstance(value, cls): 1, 0, or -1 with an exception set. `cls` may be a
// class or a tuple of classes. The common answers for an exact class come
// inline: an instance of one of its subclasses, or a value of a built-in
// type that is not one.
inline int is_instance(PyObject* value, PyObject* cls) {
  PyTypeObject* type = Py_TYPE(value);
  if (PyType_CheckExact(cls) && type->tp_mro != nullptr) {
    if (detail::mro_contains(type, cls)) return 1;
    if (type == detail::g_last_plain_static_type) return 0;
    return detail::is_instance_by_class_attribute(value, cls);
  }
  return detail::is_instance_general(value, cls);
}

// The result of a conversion, passed through `encoder` when it is true:
// `encoder(result)` then, else `result` itself.
Ref encode_if_true(PyObject* encoder, Ref result);
inline Ref encode(PyObject* encoder, Ref&& result) {
  if (encoder == Py_None) return std::move(result);
  return encode_if_true(encoder, std::move(result));
}

// None, as the new reference a constructor returns.
inline PyObject* none() {
  return Ref::borrow(Py_None).release();
}

}  // namespace quorval
