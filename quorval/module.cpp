// The module's entry point and its load sequence: the module object, its
// sys.modules entry, the three imports and the eight class statements.

#include <Python.h>

#include <array>
#include <cstring>

#include "class_statement.h"
#include "compat.h"
#include "constants.h"
#include "datetime_fast.h"
#include "fields.h"
#include "globals.h"
#include "methods.h"
#include "ref.h"

namespace quorval {
namespace {

// The module's full dotted name: the latest package context any
// initialisation in the process saw, copied; "quorval" before any.
char* g_full_name = nullptr;

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    nullptr,  // m_name, set at every initialisation
    nullptr,  // no docstring
    -1,       // single-phase, no per-module state
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The classes with a `__class__` cell, in the order of their statements.
constexpr int kCellCount = 6;

// The full name for this initialisation, or null with MemoryError set. The
// module definition points at it until the next initialisation, so an
// earlier copy is released only once it has been replaced.
const char* full_name() {
  const char* context = compat::package_context();
  if (context == nullptr) return g_full_name != nullptr ? g_full_name : "quorval";
  const size_t size = std::strlen(context) + 1;
  auto* copy = static_cast<char*>(PyMem_RawMalloc(size));
  if (copy == nullptr) {
    PyErr_NoMemory();
    return nullptr;
  }
  std::memcpy(copy, context, size);
  PyMem_RawFree(g_full_name);
  g_full_name = copy;
  return g_full_name;
}

// ---------------------------------------------------------------------------
// Taking the names of a from-import

// Every step below works on `ns`, the namespace of the module that this run
// of the body initialises: another run may start inside it (an import of the
// module under another name) and become the current module meanwhile.

bool bind(PyObject* ns, PyObject* name, PyObject* value) {
  return PyDict_SetItem(ns, name, value) == 0;
}

Ref builtin_import() {
  Ref builtins = current_builtins();
  Ref import = Ref::borrow(PyDict_GetItemWithError(builtins.get(), K().dunder_import));
  if (!import && !PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "__import__ not found");
  return import;
}

// `__spec__.parent` of a module namespace whose `__spec__` is set.
Ref spec_parent(PyObject* spec) {
  return Ref::steal(PyObject_GetAttr(spec, K().parent));
}

Ref dict_entry(PyObject* dict, PyObject* key, bool& failed) {
  Ref value = Ref::borrow(PyDict_GetItemWithError(dict, key));
  failed = !value && PyErr_Occurred();
  return value;
}

// The package a source module's submodules live in, as an import statement
// inside that module would resolve it from its namespace `globals`; an empty
// string for none.
Ref source_package(PyObject* globals) {
  bool failed = false;
  Ref package = dict_entry(globals, K().dunder_package, failed);
  if (failed) return Ref();
  Ref spec = dict_entry(globals, K().dunder_spec, failed);
  if (failed) return Ref();
  const bool has_package = package && package.get() != Py_None;
  const bool has_spec = spec && spec.get() != Py_None;
  if (has_package) {
    if (!PyUnicode_Check(package.get())) {
      PyErr_SetString(PyExc_TypeError, "package must be a string");
      return Ref();
    }
    if (has_spec) {
      Ref parent = spec_parent(spec.get());
      if (!parent) return Ref();
      int same = PyObject_RichCompareBool(package.get(), parent.get(), Py_EQ);
      if (same < 0) return Ref();
      if (!same && PyErr_WarnEx(PyExc_ImportWarning, "__package__ != __spec__.parent", 1) < 0) {
        return Ref();
      }
    }
    return package;
  }
  if (has_spec) {
    Ref parent = spec_parent(spec.get());
    if (!parent) return Ref();
    if (!PyUnicode_Check(parent.get())) {
      PyErr_SetString(PyExc_TypeError, "__spec__.parent must be a string");
      return Ref();
    }
    return parent;
  }
  if (PyErr_WarnEx(PyExc_ImportWarning,
                   "can't resolve package from __spec__ or __package__, falling back on "
                   "__name__ and __path__",
                   1) < 0) {
    return Ref();
  }
  Ref name = dict_entry(globals, K().dunder_name, failed);
  if (failed) return Ref();
  if (!name) {
    PyErr_SetString(PyExc_KeyError, "'__name__' not in globals");
    return Ref();
  }
  if (!PyUnicode_Check(name.get())) {
    PyErr_SetString(PyExc_TypeError, "__name__ must be a string");
    return Ref();
  }
  Ref path = dict_entry(globals, K().dunder_path, failed);
  if (failed) return Ref();
  if (path) return name;
  Py_ssize_t dot = PyUnicode_FindChar(name.get(), '.', 0, PyUnicode_GET_LENGTH(name.get()), -1);
  if (dot == -2) return Ref();
  return Ref::steal(PyUnicode_Substring(name.get(), 0, dot < 0 ? 0 : dot));
}

// Tries `name` as a submodule of the package of the source module whose
// namespace is `globals`. Gives the entry that sys.modules then holds for
// it, or nothing; an exception set means the module body must end.
Ref import_submodule(PyObject* ns, PyObject* globals, PyObject* name) {
  Ref package = source_package(globals);
  if (!package || PyUnicode_GET_LENGTH(package.get()) == 0) return Ref();
  Ref full = Ref::steal(PyUnicode_FromFormat("%U.%U", package.get(), name));
  if (!full) return Ref();
  Ref import = builtin_import();
  if (!import) return Ref();
  PyObject* args[] = {full.get(), ns, ns, K().empty_tuple, K().zero};
  Ref imported = Ref::steal(PyObject_Vectorcall(import.get(), args, 5, nullptr));
  if (!imported) {
    PyErr_Clear();
    return Ref();
  }
  Ref entry = Ref::steal(PyImport_GetModule(full.get()));
  if (!entry) PyErr_Clear();
  return entry;
}

bool cannot_import(PyObject* source, PyObject* name) {
  Ref source_name = Ref::steal(PyObject_GetAttr(source, K().dunder_name));
  if (!source_name) {
    PyErr_Clear();
    source_name = Ref::steal(PyUnicode_FromString("<unknown module name>"));
    if (!source_name) return false;
  }
  Ref file;
  if (PyModule_Check(source)) {
    file = Ref::steal(PyModule_GetFilenameObject(source));
    if (!file) PyErr_Clear();
  }
  if (!file) {
    file = Ref::steal(PyUnicode_FromString("unknown location"));
    if (!file) return false;
  }
  Ref message = Ref::steal(PyUnicode_FromFormat("cannot import name %R from %R (%S)", name,
                                                source_name.get(), file.get()));
  if (message) PyErr_SetObject(PyExc_ImportError, message.get());
  return false;
}

// Reads `name` from `source` a second time; AttributeError leads to the
// ImportError, any other exception ends the module body.
bool take_name_again(PyObject* ns, PyObject* source, PyObject* name) {
  Ref value = Ref::steal(PyObject_GetAttr(source, name));
  if (value) return bind(ns, name, value.get());
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
  PyErr_Clear();
  return cannot_import(source, name);
}

// Takes one name of a from-import from `source` and binds it.
bool take_name(PyObject* ns, PyObject* source, PyObject* name) {
  Ref value = Ref::steal(PyObject_GetAttr(source, name));
  if (value) return bind(ns, name, value.get());
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
  PyErr_Clear();
  if (!PyModule_Check(source)) return cannot_import(source, name);
  // A module object whose initialisation never ran has no namespace, and so
  // no package to look in.
  Ref globals = Ref::borrow(PyModule_GetDict(source));
  if (!globals) return cannot_import(source, name);
  Ref submodule = import_submodule(ns, globals.get(), name);
  if (submodule) return bind(ns, name, submodule.get());
  if (PyErr_Occurred()) return false;
  return take_name_again(ns, source, name);
}

bool take_names(PyObject* ns, PyObject* source, std::initializer_list<PyObject*> names) {
  for (PyObject* name : names) {
    if (!take_name(ns, source, name)) return false;
  }
  return true;
}

// `__import__(module, globals, None, fromlist, 0)`.
Ref import_for_names(PyObject* ns, PyObject* module, PyObject* fromlist) {
  Ref import = builtin_import();
  if (!import) return Ref();
  PyObject* args[] = {module, ns, Py_None, fromlist, K().zero};
  return Ref::steal(PyObject_Vectorcall(import.get(), args, 5, nullptr));
}

// The `typing` module of the first run in the current interpreter, imported
// then and reused by its later runs. A module belongs to the interpreter
// that imported it (one that has ended has cleared its namespace), so it is
// kept in the interpreter's own state dictionary, which ends with it.
Ref typing_module() {
  Ref state = Ref::borrow(PyInterpreterState_GetDict(PyInterpreterState_Get()));
  if (state) {
    Ref kept = Ref::borrow(PyDict_GetItemWithError(state.get(), K().typing_state_key));
    if (kept || PyErr_Occurred()) return kept;
  }
  Ref typing = Ref::steal(PyImport_ImportModule("typing"));
  if (typing && state && PyDict_SetItem(state.get(), K().typing_state_key, typing.get()) < 0) {
    return Ref();
  }
  return typing;
}

bool import_typing(PyObject* ns) {
  Ref typing = typing_module();
  return typing && take_names(ns, typing.get(), {K().Any, K().Union});
}

bool import_datetime(PyObject* ns) {
  Ref source = import_for_names(ns, K().datetime, K().fromlist_datetime);
  if (!source || !take_names(ns, source.get(), {K().datetime, K().timezone, K().date, K().time})) {
    return false;
  }
  fast::load_datetime_api(ns);
  return true;
}

bool import_fields(PyObject* ns) {
  Ref source = import_for_names(ns, K().qez_fields_fields, K().fromlist_fields);
  return source && take_names(ns, source.get(), {K().IntField, K().GeneralTimeField});
}

// ---------------------------------------------------------------------------
// The module body

bool run_class_statements(PyObject* ns, const std::array<Ref, kCellCount>& cells) {
  const std::array<const ClassSpec*, 8> classes = {
      &kInt64FieldClass, &kUInt64FieldClass, &kInt32FieldClass,     &kUInt32FieldClass,
      &kDateFieldClass,  &kTimeFieldClass,   &kTimestampFieldClass, &kDateTimeFieldClass,
  };
  int next_cell = 0;
  for (const ClassSpec* spec : classes) {
    PyObject* cell = spec->has_cell ? cells[next_cell++].get() : nullptr;
    if (!run_class_statement(*spec, ns, cell)) return false;
  }
  return true;
}

bool run_body_steps(PyObject* ns) {
  if (!ensure_constants() || !ensure_method_type()) return false;
  if (PyDict_SetItem(ns, K().dunder_doc, Py_None) < 0) return false;
  std::array<Ref, kCellCount> cells;
  for (Ref& cell : cells) {
    cell = Ref::steal(PyCell_New(nullptr));
    if (!cell) return false;
  }
  return import_typing(ns) && import_datetime(ns) && import_fields(ns) &&
         run_class_statements(ns, cells);
}

// Takes the failed module out of sys.modules under the name its namespace
// holds now, keeping the exception that ended the body.
void remove_failed_module(PyObject* ns) {
  SavedError error;
  Ref name = Ref::borrow(PyDict_GetItemString(ns, "__name__"));
  if (!name) return;
  Ref modules = Ref::borrow(PyImport_GetModuleDict());
  if (PyObject_DelItem(modules.get(), name.get()) < 0) PyErr_Clear();
}

PyObject* run_module_body(PyObject* module) {
  Ref builtins = Ref::borrow(PyEval_GetBuiltins());
  if (!builtins) {
    PyErr_SetString(PyExc_ImportError, "no builtins");
    return nullptr;
  }
  Ref ns = Ref::borrow(PyModule_GetDict(module));
  if (!ns) {
    PyErr_BadInternalCall();  // a module just made always has its namespace
    return nullptr;
  }
  set_current_module(module, ns.get(), builtins.get());
  if (!run_body_steps(ns.get())) {
    remove_failed_module(ns.get());
    return nullptr;
  }
  return Ref::borrow(module).release();
}

}  // namespace
}  // namespace quorval

PyMODINIT_FUNC PyInit_quorval() {
  using namespace quorval;
  g_module_def.m_name = full_name();
  if (g_module_def.m_name == nullptr) return nullptr;
  Ref module = Ref::steal(PyModule_Create2(&g_module_def, 1013));
  if (!module) return nullptr;
  Ref key = Ref::steal(PyUnicode_FromString(g_module_def.m_name));
  if (!key) return nullptr;
  Ref modules = Ref::borrow(PyImport_GetModuleDict());
  if (PyObject_SetItem(modules.get(), key.get(), module.get()) < 0) return nullptr;
  return run_module_body(module.get());
}
