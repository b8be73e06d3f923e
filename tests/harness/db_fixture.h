// A test fixture with the program's database in a fresh temporary folder, and small helpers to
// call route handlers the way the HTTP layer does.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/http.h"
#include "harness/temp_dir.h"
#include "harness/test_env.h"
#include "storage/db.h"
#include "storage/schema.h"
#include "storage/settings.h"

namespace pellora::test {

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_env("XDG_CONFIG_HOME", dir_.file("config"));
    use_locations_in(dir_);
    init_db();
  }

  // Calls a handler with a JSON body (and optional path ids); HttpError becomes its reply. A
  // streamed body is gathered into `body`, as a client reads it.
  static Reply call(const Handler& h, const std::string& body = "",
                    std::vector<std::string> path_params = {},
                    std::map<std::string, std::string> query = {}) {
    Request req;
    req.method = body.empty() ? "GET" : "POST";
    req.body = body;
    req.path_params = std::move(path_params);
    req.query = std::move(query);
    Reply r;
    try {
      r = h(req);
    } catch (const HttpError& e) {
      return e.reply;
    }
    if (r.stream) {
      r.body = r.collect();
      r.stream = nullptr;
    }
    return r;
  }
  static json body_of(const Reply& r) { return json::parse(r.body); }

  TempDir dir_;
};

}  // namespace pellora::test
