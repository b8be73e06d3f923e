// The single route table of the program: method, path pattern and handler for every route.
// Built once; read-only afterwards.
#pragma once

#include <string>
#include <vector>

#include "core/http.h"

namespace pellora {

struct Route {
  std::string method;  // GET (also answers HEAD), POST, DELETE
  std::string path;    // literal path; {lid}, {acc_id}, {sid} stand for decimal integers
  Handler handler;
};

const std::vector<Route>& route_table();

}  // namespace pellora
