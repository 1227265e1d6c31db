#include "calls.h"

#include <array>

#include "compat.h"
#include "constants.h"

namespace quorval {
namespace {

// Room for a call's arguments, with a free slot in front for `self`; on the
// stack for the usual few, on the heap for many.
class ArgStack {
 public:
  explicit ArgStack(Py_ssize_t size) {
    if (size + 1 > static_cast<Py_ssize_t>(small_.size())) {
      large_ = PyMem_New(PyObject*, static_cast<size_t>(size) + 1);
      data_ = large_;
      if (large_ == nullptr) PyErr_NoMemory();
    } else {
      data_ = small_.data();
    }
  }
  ArgStack(const ArgStack&) = delete;
  ArgStack& operator=(const ArgStack&) = delete;
  ~ArgStack() {
    for (Py_ssize_t i = held_from_; i < held_to_; ++i) Ref::steal(args()[i]);
    if (large_ != nullptr) PyMem_Free(large_);
  }
  // False, with MemoryError set, when there was no room.
  bool ok() const noexcept { return data_ != nullptr; }
  // The slot in front of the arguments.
  PyObject*& front() noexcept { return data_[0]; }
  // The arguments themselves.
  PyObject** args() noexcept { return data_ + 1; }
  // Puts `obj` at argument `i` with a reference of the stack's own, released
  // with the stack. Held arguments are given in one run of increasing `i`.
  void hold(Py_ssize_t i, PyObject* obj) noexcept {
    if (held_from_ == held_to_) held_from_ = held_to_ = i;
    args()[i] = Ref::borrow(obj).release();
    held_to_ = i + 1;
  }

 private:
  std::array<PyObject*, 8> small_;
  PyObject** large_ = nullptr;
  PyObject** data_;
  Py_ssize_t held_from_ = 0;
  Py_ssize_t held_to_ = 0;
};

// Calls `callable` with the arguments that follow the free front slot of
// `stack`, and `self` in that slot first when it is given.
Ref vectorcall(PyObject* callable, PyObject* self, ArgStack& stack, Py_ssize_t nargs,
               PyObject* kwnames) {
  if (self != nullptr) {
    stack.front() = self;
    return Ref::steal(
        PyObject_Vectorcall(callable, &stack.front(), static_cast<size_t>(nargs) + 1, kwnames));
  }
  return Ref::steal(PyObject_Vectorcall(callable, stack.args(),
                                        static_cast<size_t>(nargs) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                        kwnames));
}

// `callable(self, *args, **kw)` with `nargs` positional arguments followed
// by the values of `kwnames` (which may be null), and `self` in front when it
// is given: the general form, for any number of arguments.
[[gnu::noinline]] Ref call_many(PyObject* callable, PyObject* self, PyObject* const* args,
                                Py_ssize_t nargs, PyObject* kwnames) {
  const Py_ssize_t total = nargs + (kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames));
  ArgStack stack(total);
  if (!stack.ok()) return Ref();
  for (Py_ssize_t i = 0; i < total; ++i) stack.args()[i] = args[i];
  return vectorcall(callable, self, stack, nargs, kwnames);
}

// `callable(self, *args)`, or `callable(*args)` without `self`. The module's
// own calls pass a few positional arguments, which a small array holds.
inline Ref call_positional(PyObject* callable, PyObject* self, PyObject* const* args,
                           Py_ssize_t nargs) {
  constexpr Py_ssize_t kFew = 4;
  if (nargs > kFew) return call_many(callable, self, args, nargs, nullptr);
  PyObject* stack[kFew + 1];
  for (Py_ssize_t i = 0; i < nargs; ++i) stack[i + 1] = args[i];
  if (self != nullptr) {
    stack[0] = self;
    return Ref::steal(
        PyObject_Vectorcall(callable, stack, static_cast<size_t>(nargs) + 1, nullptr));
  }
  return Ref::steal(PyObject_Vectorcall(
      callable, stack + 1, static_cast<size_t>(nargs) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

bool empty_class_cell() {
  PyErr_SetString(PyExc_NameError,
                  "free variable '__class__' referenced before assignment in enclosing scope");
  return false;
}

// super(type, obj).name, by the host's own super object.
bool general_super_method(PyObject* type, PyObject* self, PyObject* name, Callee& out) {
  PyObject* args[] = {type, self};
  Ref super =
      Ref::steal(PyObject_Vectorcall(reinterpret_cast<PyObject*>(&PySuper_Type), args, 2, nullptr));
  if (!super) return false;
  out.callable = get_attr(super.get(), name);
  return static_cast<bool>(out.callable);
}

// Whether the attribute `__class__` of instances of `type`, which has the
// ordinary attribute lookup, is the descriptor that every object inherits.
bool has_plain_class_attribute(PyTypeObject* type) {
  return compat::type_lookup(type, K().dunder_class) == K().object_class;
}

// The same for a class made by Python code. The lookup may run a key's
// `__eq__`, which may give the instance another class and so release this
// one: the class is held for the lookup.
[[gnu::noinline]] bool heap_type_has_plain_class_attribute(PyTypeObject* type) {
  Ref held = Ref::borrow(reinterpret_cast<PyObject*>(type));
  return has_plain_class_attribute(type);
}

// Whether `value.__class__` is simply its type: true when the attribute is
// found the ordinary way and is the descriptor that every object inherits.
bool class_is_own_type(PyObject* value) {
  PyTypeObject* type = Py_TYPE(value);
  if (type == detail::g_last_plain_static_type) return true;
  if (type->tp_getattro != PyObject_GenericGetAttr) return false;
  if (type->tp_flags & Py_TPFLAGS_HEAPTYPE) return heap_type_has_plain_class_attribute(type);
  // A built-in type lives as long as the process, and its attributes never change.
  if (!has_plain_class_attribute(type)) return false;
  detail::g_last_plain_static_type = type;
  return true;
}

// The instance test of a class whose own type is exactly `type`, which has
// no hook of its own: the type check, then `__class__` when that can differ.
int is_instance_of_plain_class(PyObject* value, PyObject* cls) {
  if (PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(cls))) return 1;
  return class_is_own_type(value) ? 0 : -2;
}

}  // namespace

namespace detail {

PyTypeObject* g_last_plain_static_type = nullptr;

int is_instance_general(PyObject* value, PyObject* cls) {
  int found = -2;
  if (PyType_CheckExact(cls)) {
    found = is_instance_of_plain_class(value, cls);
  } else if (PyTuple_CheckExact(cls)) {
    found = 0;
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(cls); i < n && found == 0; ++i) {
      PyObject* item = PyTuple_GET_ITEM(cls, i);
      found = PyType_CheckExact(item) ? is_instance_of_plain_class(value, item) : -2;
    }
  }
  // Anything the fast test cannot settle goes to the host's own test.
  return found == -2 ? PyObject_IsInstance(value, cls) : found;
}

int is_instance_by_class_attribute(PyObject* value, PyObject* cls) {
  return class_is_own_type(value) ? 0 : PyObject_IsInstance(value, cls);
}

}  // namespace detail

Ref encode_if_true(PyObject* encoder, Ref result) {
  int truth = PyObject_IsTrue(encoder);
  if (truth < 0) return Ref();
  if (!truth) return result;
  PyObject* arg = result.get();
  return Ref::steal(PyObject_Vectorcall(encoder, &arg, 1, nullptr));
}

namespace {

// `obj.name` for a call when `obj` has no attribute dictionary of its own and
// its type the ordinary attribute lookup, as the datetime module's values
// do: a method descriptor that the type's lookup finds is then the method,
// to be called with `obj` in front, and the instance need not be asked.
// A new reference, or empty when the full lookup must run.
Ref method_on_type(PyObject* obj, PyObject* name) {
  PyTypeObject* type = Py_TYPE(obj);
  if (type->tp_getattro != PyObject_GenericGetAttr || type->tp_dictoffset != 0 ||
      type->tp_dict == nullptr) {
    return Ref();
  }
  // A class made by Python code is held for the lookup, which may run a
  // key's `__eq__` (see heap_type_has_plain_class_attribute).
  Ref held;
  if (type->tp_flags & Py_TPFLAGS_HEAPTYPE) held = Ref::borrow(reinterpret_cast<PyObject*>(type));
  Ref found = Ref::borrow(compat::type_lookup(type, name));
  if (!found || !PyType_HasFeature(Py_TYPE(found.get()), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
    return Ref();
  }
  return found;
}

// `obj.name` fetched for a call into `method`: 1 when it is to be called
// with `obj` in front of the arguments, 0 when it is the attribute itself,
// -1 with an exception set.
int find_method(PyObject* obj, PyObject* name, Ref& method) {
  method = method_on_type(obj, name);
  if (method) return 1;
  PyObject* found = nullptr;
  int unbound = compat::get_method(obj, name, &found);
  if (unbound >= 0) method = Ref::steal(found);
  return unbound;
}

}  // namespace

bool load_method(PyObject* obj, PyObject* name, Callee& out) {
  int unbound = find_method(obj, name, out.callable);
  if (unbound < 0) return false;
  if (unbound) out.self = Ref::borrow(obj);
  return true;
}

bool super_method(PyObject* cell, PyObject* self, PyObject* name, Callee& out) {
  Ref type = Ref::borrow(PyCell_GET(cell));
  if (!type) return empty_class_cell();
  if (!PyType_Check(type.get())) {
    PyErr_Format(PyExc_RuntimeError, "super(): __class__ is not a type (%s)",
                 Py_TYPE(type.get())->tp_name);
    return false;
  }
  // The usual case, an instance of the class: walk the instance type's
  // method resolution order after the class, as the super object would,
  // without making one. Anything else goes to the host's super object.
  PyTypeObject* start = Py_TYPE(self);
  if (self == Py_None || PyType_Check(self) ||
      !PyType_IsSubtype(start, reinterpret_cast<PyTypeObject*>(type.get()))) {
    return general_super_method(type.get(), self, name, out);
  }
  // Held for the lookup: a descriptor's code could change `self.__class__`.
  Ref start_ref = Ref::borrow(reinterpret_cast<PyObject*>(start));
  Ref mro = Ref::borrow(start->tp_mro);
  if (!mro || !PyTuple_Check(mro.get())) return general_super_method(type.get(), self, name, out);
  const Py_ssize_t n = PyTuple_GET_SIZE(mro.get());
  Py_ssize_t i = 0;
  while (i < n && PyTuple_GET_ITEM(mro.get(), i) != type.get()) ++i;
  for (++i; i < n; ++i) {
    PyObject* dict = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro.get(), i))->tp_dict;
    if (dict == nullptr) continue;
    Ref found = Ref::borrow(PyDict_GetItemWithError(dict, name));
    if (!found) {
      if (PyErr_Occurred()) return false;
      continue;
    }
    descrgetfunc get = Py_TYPE(found.get())->tp_descr_get;
    if (get == PyFunction_Type.tp_descr_get) {
      // A function: calling it with `self` first is what its bound method does.
      out.callable = std::move(found);
      out.self = Ref::borrow(self);
      return true;
    }
    if (get == nullptr) {
      out.callable = std::move(found);
      return true;
    }
    out.callable = Ref::steal(get(found.get(), self, reinterpret_cast<PyObject*>(start)));
    return static_cast<bool>(out.callable);
  }
  return general_super_method(type.get(), self, name, out);
}

Ref call(const Callee& callee, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (kwnames == nullptr) {
    return call_positional(callee.callable.get(), callee.self.get(), args, nargs);
  }
  return call_many(callee.callable.get(), callee.self.get(), args, nargs, kwnames);
}

Ref call_with_kwargs(const Callee& callee, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* first_name, PyObject* first_value, PyObject* kwargs) {
  const Py_ssize_t nfirst = first_name == nullptr ? 0 : 1;
  const Py_ssize_t nkw = nfirst + PyDict_GET_SIZE(kwargs);
  Ref kwnames;
  if (nkw > 0) {
    kwnames = Ref::steal(PyTuple_New(nkw));
    if (!kwnames) return Ref();
  }
  // The dictionary belongs to the calling method's own call, but code that
  // the call runs can still reach it (through the collector's referrers, or
  // a key's `__eq__`) and change it: its values are held for the call.
  ArgStack stack(nargs + nkw);
  if (!stack.ok()) return Ref();
  PyObject** out = stack.args();
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  if (nfirst) {
    PyTuple_SET_ITEM(kwnames.get(), 0, Ref::borrow(first_name).release());
    out[nargs] = first_value;
  }
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t slot = nfirst;
  while (PyDict_Next(kwargs, &pos, &key, &value)) {
    PyTuple_SET_ITEM(kwnames.get(), slot, Ref::borrow(key).release());
    stack.hold(nargs + slot, value);
    ++slot;
  }
  return vectorcall(callee.callable.get(), callee.self.get(), stack, nargs, kwnames.get());
}

Ref call_method(PyObject* obj, PyObject* name, PyObject* const* args, Py_ssize_t nargs) {
  // `obj` is the caller's and outlives the call, so it goes in front of the
  // arguments without a reference of its own.
  Ref method;
  int unbound = find_method(obj, name, method);
  if (unbound < 0) return Ref();
  return call_positional(method.get(), unbound ? obj : nullptr, args, nargs);
}

}  // namespace quorval
