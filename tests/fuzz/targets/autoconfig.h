// Fuzz target: the reader of mail autoconfiguration documents (config-v1.1.xml), which come from
// the public ISP database and from any domain a user types. Input: one document.
#pragma once

#include <string>

#include "fuzz/targets/common.h"
#include "mail/autoconfig.h"

namespace pellora::fuzz {

inline std::string autoconfig_one(const uint8_t* data, size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  std::optional<json> config = autoconfig_from_xml(xml);
  if (!config) return "";
  if (!config->is_object()) return "settings are not an object";
  for (const char* port : {"smtp_port", "imap_port"})
    if (config->contains(port) && !(*config)[port].is_number_integer())
      return std::string(port) + " is not a whole number";
  for (const char* host : {"smtp_host", "imap_host"})
    if (config->contains(host) && !(*config)[host].is_string())
      return std::string(host) + " is not text";
  // The settings go out to the page as JSON.
  try {
    (void)config->dump();
  } catch (const std::exception& e) {
    return std::string("settings cannot be written as JSON: ") + e.what();
  }
  return "";
}

}  // namespace pellora::fuzz
