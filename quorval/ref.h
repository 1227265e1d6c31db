// Owning handle for one reference to a host object.
#pragma once

#include <Python.h>

namespace quorval {

// Ref owns at most one strong reference and releases it when it goes out of
// scope, so that no error path can leak one. The reference counting of the
// whole module happens here.
class Ref {
 public:
  Ref() noexcept = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
  Ref& operator=(Ref&& other) noexcept {
    PyObject* old = obj_;
    obj_ = other.obj_;
    other.obj_ = nullptr;
    Py_XDECREF(old);
    return *this;
  }
  ~Ref() { Py_XDECREF(obj_); }

  // Takes over a new reference (possibly NULL, meaning an error is set).
  static Ref steal(PyObject* obj) noexcept { return Ref(obj); }
  // Adds a reference of its own to a borrowed one.
  static Ref borrow(PyObject* obj) noexcept {
    Py_XINCREF(obj);
    return Ref(obj);
  }

  PyObject* get() const noexcept { return obj_; }
  explicit operator bool() const noexcept { return obj_ != nullptr; }
  // Gives up ownership to the caller, who must release it.
  PyObject* release() noexcept {
    PyObject* obj = obj_;
    obj_ = nullptr;
    return obj;
  }
  // A second, independent reference to the same object.
  Ref share() const noexcept { return borrow(obj_); }

 private:
  explicit Ref(PyObject* obj) noexcept : obj_(obj) {}
  PyObject* obj_ = nullptr;
};

// Holds the exception that is set, if any, and puts it back when it goes out
// of scope, so that clean-up work in between cannot lose or replace it.
class SavedError {
 public:
  SavedError() noexcept { PyErr_Fetch(&type_, &value_, &traceback_); }
  SavedError(const SavedError&) = delete;
  SavedError& operator=(const SavedError&) = delete;
  ~SavedError() { PyErr_Restore(type_, value_, traceback_); }

 private:
  PyObject* type_;
  PyObject* value_;
  PyObject* traceback_;
};

}  // namespace quorval
