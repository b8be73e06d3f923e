// Route handler of the settings store: POST /api/settings. Runs on request threads.
#pragma once

#include "core/http.h"

namespace pellora {

// Saves the known settings of the JSON body and answers {"ok": true, "footer_warnings": [...]}.
Reply api_settings(const Request& req);

// A JSON value as the text a setting stores: strings as they are, true/false as "1"/"0",
// numbers in their shortest form, null as "".
std::string setting_text(const json& v);

}  // namespace pellora
