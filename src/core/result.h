// The outcome of an operation that talks to an outside party: Status (success or an error text)
// and Result<T> (a value or an error text). Such operations never throw; they return one of these.
// Plain values: copy and move freely; no shared state.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace pellora {

class Status {
 public:
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The error text; "" on success.
  const std::string& message() const {
    static const std::string kNone;
    return error_ ? *error_ : kNone;
  }

 private:
  Status() = default;
  explicit Status(std::string message) : error_(std::move(message)) {}
  std::optional<std::string> error_;
};

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}       // NOLINT: a value converts implicitly
  Result(Status error) : error_(std::move(error)) {}  // NOLINT: so does a failed Status
  static Result Error(std::string message) { return Result(Status::Error(std::move(message))); }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The value; only when ok().
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const T* operator->() const { return &*value_; }
  const T& operator*() const& { return *value_; }
  // The error text; "" on success.
  const std::string& message() const { return error_.message(); }
  const Status& status() const { return error_; }

 private:
  std::optional<T> value_;
  Status error_ = Status::Ok();
};

}  // namespace pellora
