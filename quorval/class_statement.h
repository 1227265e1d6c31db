// One class statement of the module body: the base looked up by name, the
// bases resolved, the metaclass chosen, the namespace prepared and filled,
// the metaclass called, the class cell filled and the class bound.
#pragma once

#include <Python.h>

#include "methods.h"
#include "ref.h"

namespace quorval {

// What the class body's entries see while they are computed.
class ClassBody {
 public:
  ClassBody(PyObject* ns, PyObject* module_ns) noexcept : ns_(ns), module_ns_(module_ns) {}
  // A name read in the class body: the class namespace by item access (a
  // missing key passes on), then the module globals, then the builtins.
  Ref lookup(PyObject* name) const;

 private:
  PyObject* ns_;
  PyObject* module_ns_;
};

using EntryMaker = Ref (*)(const ClassBody& body);

enum class EntryKind { kName, kComputed, kMethod };

// One entry of a class body, stored under `key`.
struct ClassEntry {
  ConstantMember key;
  EntryKind kind;
  ConstantMember name;  // kName: the name whose value is stored
  EntryMaker make;      // kComputed: makes the value
  MethodId method;      // kMethod: the function object
};

constexpr ClassEntry name_entry(ConstantMember key, ConstantMember name) {
  return {key, EntryKind::kName, name, nullptr, MethodId::Int64Init};
}
constexpr ClassEntry computed_entry(ConstantMember key, EntryMaker make) {
  return {key, EntryKind::kComputed, nullptr, make, MethodId::Int64Init};
}
constexpr ClassEntry method_entry(ConstantMember key, MethodId method) {
  return {key, EntryKind::kMethod, nullptr, nullptr, method};
}

struct ClassSpec {
  ConstantMember name;
  ConstantMember base;  // the module global that gives the single base
  ConstantMember doc;
  bool has_cell;  // its methods use zero-argument super()
  const ClassEntry* entries;
  int entry_count;
};

// Runs the statement of `spec` in the module namespace `module_ns`; `cell` is
// the class's `__class__` cell (null for a class without one). On success the
// class is bound in `module_ns`; on failure an exception is set and nothing is
// bound.
bool run_class_statement(const ClassSpec& spec, PyObject* module_ns, PyObject* cell);

}  // namespace quorval
