// A read connection kept open between requests, for results that are cached until the file
// changes: opening a connection and parsing the schema again costs more than most of the reads
// it serves. The file counts as changed when another connection committed (SQLite's
// data_version), when the file at the path was replaced or removed, or when the path itself
// changed.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "storage/db.h"
#include "storage/kept_db.h"

namespace pellora {

// The connection and the change test; not thread-safe (SharedReader locks around it).
class DbWatch {
 public:
  DbWatch();
  ~DbWatch();
  // Whether the file at `path` changed since loaded() was last called (true at first).
  // Opens or reopens the connection as needed; throws when the file cannot be read.
  bool changed(const std::string& path);
  Db& conn();
  // The result of the current version is in hand.
  void loaded();
  void reset();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// One cached result of type T, computed by load(conn) again only when the file changed.
// Thread-safe: the check and the load run under one mutex; callers share the result.
template <class T>
class SharedReader {
 public:
  std::shared_ptr<const T> get(const std::string& path, const std::function<T(Db&)>& load) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      const bool stale = watch_.changed(path);
      if (stale || !value_) {
        value_.reset();
        value_ = std::make_shared<const T>(load(watch_.conn()));
        watch_.loaded();
      }
    } catch (...) {
      value_.reset();
      watch_.reset();  // a broken connection is opened afresh next time
      throw;
    }
    return value_;
  }

 private:
  std::mutex mutex_;
  DbWatch watch_;
  std::shared_ptr<const T> value_;
  // Last, so that it is gone before what it closes. The value stays: the connection only is
  // closed, and the next get() sees the file as changed and reads it again.
  KeptRegistration kept_{[this] {
    std::lock_guard<std::mutex> lock(mutex_);
    watch_.reset();
  }};
};

}  // namespace pellora
