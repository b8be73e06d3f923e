// Test entry points of body generation: the sample route with the outside parties injected.
#pragma once

#include "core/http.h"
#include "writing/body.h"

namespace pellora {

Reply _list_sample(const Request& req, const GenerationDeps& deps);

}  // namespace pellora
