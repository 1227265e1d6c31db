// Int64Field, UInt64Field, Int32Field and UInt32Field: constructors that
// limit the bound keywords to the range of their integer type.

#include "bodies.h"
#include "calls.h"
#include "fields.h"
#include "globals.h"

namespace quorval {
namespace {

using C = Constants;

// Whether `func` is the builtin behind `impl`, so that calling it with
// (value, limit) is known to keep `value` unless `limit` compares `op` to it.
bool is_builtin(PyObject* func, PyCFunction impl) {
  return impl != nullptr && PyCFunction_Check(func) && PyCFunction_GET_FUNCTION(func) == impl;
}

// kwargs[key] = chooser(kwargs.get(key, limit), limit), with `chooser` the
// builtin `max` or `min`, read from the builtins at this call.
bool limit_bound(PyObject* kwargs, PyObject* chooser_name, PyCFunction chooser_impl, int op,
                 PyObject* key, PyObject* limit) {
  Ref chooser = load_builtin(chooser_name);
  if (!chooser) return false;
  Ref value = Ref::borrow(PyDict_GetItemWithError(kwargs, key));
  if (!value) {
    if (PyErr_Occurred()) return false;
    value = Ref::borrow(limit);
  }
  Ref chosen;
  if (is_builtin(chooser.get(), chooser_impl)) {
    // What max(value, limit) and min(value, limit) do with two arguments:
    // the limit replaces the value only when it compares strictly beyond it.
    int replace = PyObject_RichCompareBool(limit, value.get(), op);
    if (replace < 0) return false;
    chosen = replace ? Ref::borrow(limit) : std::move(value);
  } else {
    PyObject* args[] = {value.get(), limit};
    chosen = Ref::steal(PyObject_Vectorcall(chooser.get(), args, 2, nullptr));
    if (!chosen) return false;
  }
  return PyDict_SetItem(kwargs, key, chosen.get()) == 0;
}

// The constructor family: limit `value_min` from below (when `lower` is
// given) and `value_max` from above, then hand every keyword on to the next
// `__init__` through zero-argument super().
PyObject* init_with_limits(const Call& call, PyObject* lower, PyObject* upper) {
  if (lower != nullptr &&
      !limit_bound(call.kwargs, K().max, K().max_impl, Py_GT, K().value_min, lower)) {
    return nullptr;
  }
  if (!limit_bound(call.kwargs, K().min, K().min_impl, Py_LT, K().value_max, upper)) {
    return nullptr;
  }
  Callee init;
  if (!super_method(call.class_cell(), call.self(), K().dunder_init, init)) return nullptr;
  Ref result = forward_kwargs(init, call.kwargs);
  return result ? none() : nullptr;
}

constexpr ClassEntry kInt64Entries[] = {method_entry(&C::dunder_init, MethodId::Int64Init)};
constexpr ClassEntry kUInt64Entries[] = {method_entry(&C::dunder_init, MethodId::UInt64Init)};
constexpr ClassEntry kInt32Entries[] = {method_entry(&C::dunder_init, MethodId::Int32Init)};
constexpr ClassEntry kUInt32Entries[] = {method_entry(&C::dunder_init, MethodId::UInt32Init)};

}  // namespace

PyObject* int64_init(const Call& call) {
  return init_with_limits(call, K().int64_min, K().int64_max);
}

PyObject* uint64_init(const Call& call) {
  return init_with_limits(call, K().uint64_min, K().uint64_max);
}

PyObject* int32_init(const Call& call) {
  return init_with_limits(call, K().int32_min, K().int32_max);
}

// Only the upper bound: the lower one, 0, comes from UInt64Field.
PyObject* uint32_init(const Call& call) {
  return init_with_limits(call, nullptr, K().uint32_max);
}

const ClassSpec kInt64FieldClass = {&C::Int64Field, &C::IntField,  &C::doc_int64,
                                    true,           kInt64Entries, 1};
const ClassSpec kUInt64FieldClass = {
    &C::UInt64Field, &C::IntField, &C::doc_uint64, true, kUInt64Entries, 1};
const ClassSpec kInt32FieldClass = {&C::Int32Field, &C::Int64Field, &C::doc_int32,
                                    true,           kInt32Entries,  1};
const ClassSpec kUInt32FieldClass = {
    &C::UInt32Field, &C::UInt64Field, &C::doc_uint32, true, kUInt32Entries, 1};

}  // namespace quorval
