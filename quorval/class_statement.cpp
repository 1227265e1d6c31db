/*
 * Builds a class at run time the way a Python class statement does. run_class_statement reads the
 * base by name, and resolve_bases, choose_metaclass and prepare_namespace each feed the next step.
 * fill_namespace then stores the entries in the order of the spec, reading names through a
 * ClassBody over the same namespace, so an entry can see those stored before it. The finished
 * class goes into the cell and last into the module namespace, where a later statement can find it
 * as its base.
 */
#include "class_statement.h"

#include "constants.h"
#include "globals.h"

namespace quorval {
namespace {

// Whether `obj` has the attribute `name`; any exception of the lookup
// counts as absence. Gives the attribute on success.
Ref attribute_if_any(PyObject* obj, PyObject* name) {
  Ref found = Ref::steal(PyObject_GetAttr(obj, name));
  if (!found) PyErr_Clear();
  return found;
}

// The bases after `__mro_entries__`: a new tuple, also when nothing changed.
Ref resolve_bases(PyObject* declared) {
  // A list, because the final count is open: a base whose `__mro_entries__` gives () vanishes, and
  // one that gives (A, B) adds two.
  Ref resolved = Ref::steal(PyList_New(0));
  if (!resolved) return Ref();
  for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(declared); i < n; ++i) {
    PyObject* base = PyTuple_GET_ITEM(declared, i);
    Ref entries_of;
    // A real type is kept as it stands and never asked, so a metaclass that defines
    // `__mro_entries__` has no effect here.
    if (!PyType_Check(base)) entries_of = attribute_if_any(base, K().dunder_mro_entries);
    if (!entries_of) {
      if (PyList_Append(resolved.get(), base) < 0) return Ref();
      continue;
    }
    PyObject* arg = declared;
    Ref entries = Ref::steal(PyObject_Vectorcall(entries_of.get(), &arg, 1, nullptr));
    if (!entries) return Ref();
    Ref iter = Ref::steal(PyObject_GetIter(entries.get()));
    if (!iter) return Ref();
    while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
      if (PyList_Append(resolved.get(), item.get()) < 0) return Ref();
    }
    // PyIter_Next returns null both at the end and on an error; only the pending exception tells
    // them apart.
    if (PyErr_Occurred()) return Ref();
  }
  return Ref::steal(PyList_AsTuple(resolved.get()));
}

// The most derived type among the bases' types, starting from the first.
Ref choose_metaclass(PyObject* bases) {
  const Py_ssize_t n = PyTuple_GET_SIZE(bases);
  PyTypeObject* winner = n == 0 ? &PyType_Type : Py_TYPE(PyTuple_GET_ITEM(bases, 0));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyTypeObject* type = Py_TYPE(PyTuple_GET_ITEM(bases, i));
    // For bases of types `type` and ABCMeta the winner starts as `type` and moves to ABCMeta,
    // which derives from it; in the reverse order ABCMeta stays. Two metaclasses of which neither
    // derives from the other end in the TypeError.
    if (PyType_IsSubtype(winner, type)) continue;
    if (PyType_IsSubtype(type, winner)) {
      winner = type;
      continue;
    }
    PyErr_SetString(PyExc_TypeError,
                    "metaclass conflict: the metaclass of a derived class must be a (non-strict) "
                    "subclass of the metaclasses of all its bases");
    return Ref();
  }
  return Ref::borrow(reinterpret_cast<PyObject*>(winner));
}

// Returns false on every path, with an exception set: the TypeError, or the error that reading one
// of the names raised.
bool not_a_mapping(PyObject* meta, PyObject* ns) {
  Ref meta_name = Ref::steal(PyObject_GetAttr(meta, K().dunder_name));
  if (!meta_name) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    meta_name = Ref::steal(PyUnicode_FromString("<metaclass>"));
    if (!meta_name) return false;
  }
  // Held for the read: the code it may run could give `ns` another class.
  Ref type = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(ns)));
  Ref type_name = Ref::steal(PyObject_GetAttr(type.get(), K().dunder_name));
  if (!type_name) return false;
  PyErr_Format(PyExc_TypeError, "%S.__prepare__() must return a mapping, not %S", meta_name.get(),
               type_name.get());
  return false;
}

// The class namespace: what the metaclass's `__prepare__` returns, or a new dict.
Ref prepare_namespace(PyObject* meta, PyObject* name, PyObject* bases) {
  Ref prepare = attribute_if_any(meta, K().dunder_prepare);
  if (!prepare) return Ref::steal(PyDict_New());
  PyObject* args[] = {name, bases};
  Ref ns = Ref::steal(PyObject_Vectorcall(prepare.get(), args, 2, nullptr));
  if (!ns) return Ref();
  // Only the presence of `__getitem__` is tested; a namespace that cannot be assigned to fails
  // later, at its first store.
  if (!attribute_if_any(ns.get(), K().dunder_getitem)) {
    not_a_mapping(meta, ns.get());
    return Ref();
  }
  return ns;
}

// Uses the generic item assignment because `__prepare__` may return a mapping that is no dict, or
// one whose own `__setitem__` has to see the stores.
bool store(PyObject* ns, PyObject* key, PyObject* value) {
  return PyObject_SetItem(ns, key, value) == 0;
}

// An annotation's value, found by the class body's name lookup.
Ref annotation_value(const ClassBody& body, Annotation annotation) {
  switch (annotation) {
    case Annotation::kAny:
      return body.lookup(K().Any);
    case Annotation::kStr:
      return body.lookup(K().str);
    case Annotation::kCallable:
      return body.lookup(K().callable);
    case Annotation::kUnionDateInt: {
      Ref union_ = body.lookup(K().Union);
      if (!union_) return Ref();
      Ref date = body.lookup(K().date);
      if (!date) return Ref();
      Ref int_ = body.lookup(K().int_);
      if (!int_) return Ref();
      Ref pair = Ref::steal(PyTuple_Pack(2, date.get(), int_.get()));
      if (!pair) return Ref();
      return Ref::steal(PyObject_GetItem(union_.get(), pair.get()));
    }
    case Annotation::kNone:
      break;
  }
  return Ref::borrow(Py_None);
}

// A method's annotation dictionary, keys in parameter order; empty (null)
// for a method without annotations, whose dictionary the function type makes
// when it is first read.
bool make_annotations(const ClassBody& body, const MethodSpec& spec, Ref& out) {
  for (int i = 0; i < spec.positional; ++i) {
    if (spec.annotations[i] == Annotation::kNone) continue;
    if (!out) {
      out = Ref::steal(PyDict_New());
      if (!out) return false;
    }
    Ref value = annotation_value(body, spec.annotations[i]);
    if (!value || PyDict_SetItem(out.get(), K().*spec.params[i], value.get()) < 0) return false;
  }
  return true;
}

Ref entry_value(const ClassBody& body, const ClassEntry& entry, PyObject* module_ns,
                PyObject* cell) {
  switch (entry.kind) {
    case EntryKind::kName:
      return body.lookup(K().*entry.name);
    case EntryKind::kComputed:
      return entry.make(body);
    case EntryKind::kMethod: {
      Ref annotations;
      // Annotations are evaluated at the method's place in the body, so an earlier entry stored
      // under `str` would be what kStr yields here.
      if (!make_annotations(body, method_spec(entry.method), annotations)) return Ref();
      return make_method(entry.method, module_ns, cell, annotations.get());
    }
  }
  return Ref();
}

// Fills the namespace: the three standard entries, the body's entries, and
// `__orig_bases__` when the bases were resolved to something else.
bool fill_namespace(const ClassSpec& spec, PyObject* ns, PyObject* module_ns, PyObject* declared,
                    PyObject* resolved, PyObject* cell) {
  Ref module_name = load_name(module_ns, K().dunder_name);
  if (!module_name || !store(ns, K().dunder_module, module_name.get()) ||
      !store(ns, K().dunder_doc, K().*spec.doc) ||
      !store(ns, K().dunder_qualname, K().*spec.name)) {
    return false;
  }
  const ClassBody body(ns, module_ns);
  for (int i = 0; i < spec.entry_count; ++i) {
    const ClassEntry& entry = spec.entries[i];
    Ref value = entry_value(body, entry, module_ns, cell);
    if (!value || !store(ns, K().*entry.key, value.get())) return false;
  }
  // `resolved` is a new tuple, so identity says nothing and the contents are compared: (A,)
  // against (A,) gives 0 and stores nothing, while an alias replaced by A gives 1 and keeps the
  // declared tuple.
  int changed = PyObject_RichCompareBool(resolved, declared, Py_NE);
  if (changed < 0) return false;
  return !changed || store(ns, K().dunder_orig_bases, declared);
}

}  // namespace

Ref ClassBody::lookup(PyObject* name) const {
  Ref value;
  // Exact dicts only: a subclass may define `__missing__` or its own `__getitem__`, which the
  // direct dict lookup would bypass.
  if (PyDict_CheckExact(ns_)) {
    value = Ref::borrow(PyDict_GetItemWithError(ns_, name));
    if (value || PyErr_Occurred()) return value;
  } else {
    value = Ref::steal(PyObject_GetItem(ns_, name));
    if (value) return value;
    // Only KeyError means that the name is absent; any other exception ends the lookup instead of
    // being hidden by a global of the same name.
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return Ref();
    PyErr_Clear();
  }
  return load_name(module_ns_, name);
}

bool run_class_statement(const ClassSpec& spec, PyObject* module_ns, PyObject* cell) {
  PyObject* name = K().*spec.name;
  Ref base = load_name(module_ns, K().*spec.base);
  if (!base) return false;
  Ref declared = Ref::steal(PyTuple_Pack(1, base.get()));
  if (!declared) return false;
  Ref resolved = resolve_bases(declared.get());
  if (!resolved) return false;
  Ref meta = choose_metaclass(resolved.get());
  if (!meta) return false;
  Ref ns = prepare_namespace(meta.get(), name, resolved.get());
  if (!ns || !fill_namespace(spec, ns.get(), module_ns, declared.get(), resolved.get(), cell))
    return false;
  PyObject* args[] = {name, resolved.get(), ns.get()};
  Ref cls = Ref::steal(PyObject_Vectorcall(meta.get(), args, 3, nullptr));
  if (!cls) return false;
  // An empty cell makes super_method raise NameError, so the class goes in as soon as the
  // metaclass returns it. The result is not required to be a type; super_method checks that when
  // it reads the cell.
  if (cell != nullptr && PyCell_Set(cell, cls.get()) < 0) return false;
  return PyDict_SetItem(module_ns, name, cls.get()) == 0;
}

}  // namespace quorval
