// The fourteen methods: their one table of signatures, their function
// objects, and the binding of a call's arguments to their parameters.
#pragma once

#include <Python.h>

#include <array>

#include "calls.h"
#include "constants.h"
#include "ref.h"

namespace quorval {

enum class MethodId : int {
  Int64Init,
  UInt64Init,
  Int32Init,
  UInt32Init,
  DateInit,
  DateFromDb,
  DateToDb,
  DateFromDisplay,
  DateToDisplay,
  TimeInit,
  TimeFromDisplay,
  TimeToDb,
  TimestampFromDisplay,
  TimestampToDisplay,
};
constexpr int kMethodCount = 14;
constexpr int kMaxPositional = 4;

// What a method body gets once binding has given every parameter its value.
struct Call {
  PyObject* function;     // the function object that was called
  PyObject* const* args;  // the positional parameters' values, in order
  PyObject* kwargs;       // the var-keyword dictionary, or null without one
  PyObject* self() const noexcept { return args[0]; }
  // The function's `__class__` cell (only for the methods that have one).
  PyObject* class_cell() const noexcept;
};

using Body = PyObject* (*)(const Call&);

// How an annotation value is found while the class body runs.
enum class Annotation { kNone, kAny, kStr, kCallable, kUnionDateInt };

using ConstantMember = PyObject* Constants::*;

struct MethodSpec {
  ConstantMember name;
  ConstantMember qualname;
  int positional;       // positional parameters, `self` included
  int positional_only;  // how many of them, from the first, are positional-only
  bool var_keyword;     // a trailing `**kwargs`
  std::array<ConstantMember, kMaxPositional> params;
  std::array<Annotation, kMaxPositional> annotations;
  ConstantMember defaults;  // null for none
  bool uses_class_cell;
  Body body;
};

const MethodSpec& method_spec(MethodId id) noexcept;

// Makes the code objects of all methods, once per process; all-or-nothing.
bool ensure_code_objects();

// Makes the function object of a method: globals `globals`, the shared
// defaults, `annotations` (null: none, made lazily on first read) and, for a
// method that uses zero-argument super(), a closure holding `cell`.
Ref make_method(MethodId id, PyObject* globals, PyObject* cell, PyObject* annotations);

// Calls `callee` with the items of `kwargs` as keyword arguments, where
// `kwargs` is a dictionary of string keys that belongs to the calling
// method's own call and is not used again. When the callee is one of this
// module's `(self, **kwargs)` methods found with `self` in front, its body
// takes the dictionary over: binding would only have copied it.
Ref forward_kwargs(const Callee& callee, PyObject* kwargs);

// Prepares the function subtype; once per process.
bool ensure_method_type();

}  // namespace quorval
