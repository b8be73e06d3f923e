// The production wiring of body generation: the real service clients, the guarded page reader
// and the steady clock, and the sample route on them. Kept apart so that tests of generation
// link without the outside parties.
#include <chrono>

#include "writing/body.h"
#include "writing/body_internal.h"
#include "writing/page_reader.h"
#include "writing/providers.h"

namespace pellora {

GenerationDeps default_generation_deps() {
  GenerationDeps deps;
  deps.call_ai = [](const std::string& code, const std::string& api_key,
                    const std::string& user_prompt) { return call_ai(code, api_key, user_prompt); };
  deps.fetch_page = [](const std::string& url) { return fetch_page_text(url); };
  deps.seconds_now = [] {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  };
  return deps;
}

Reply api_list_sample(const Request& req) { return _list_sample(req, default_generation_deps()); }

}  // namespace pellora
