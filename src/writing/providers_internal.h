// Test entry points of the service clients: the two routes with the transport injected, so that
// a test can count calls and reach a local stand-in of a service.
#pragma once

#include "core/http.h"
#include "writing/providers.h"

namespace pellora {

Reply _test_key(const Request& req, const AiTransport& transport);
Reply _ai_models(const Request& req, const AiTransport& transport);

// The options every call of a service is sent with (60-second time-outs).
HttpRequestOptions _service_options();

}  // namespace pellora
