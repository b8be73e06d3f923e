#include "app/settings_api.h"

#include "common/tokens.h"
#include "discovery/releases.h"
#include "storage/settings.h"

namespace pellora {

std::string setting_text(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";  // switches are stored as "1"/"0"
  return json_text(v);
}

Reply api_settings(const Request& req) {
  json body = json_body(req);
  Settings values;
  for (auto it = body.begin(); it != body.end(); ++it) {
    std::string v = setting_text(it.value());
    // The page never receives stored secrets, so an empty secret field means "keep it".
    if ((it.key() == "smtp_pass" || it.key() == "api_key") && v.empty()) continue;
    values[it.key()] = v;
  }
  // A model name belongs to its service: when the provider changes and the model does not change
  // with it, the old service's model is dropped, so that the new one starts from its default.
  auto provider = values.find("ai_provider");
  if (provider != values.end()) {
    Settings current = get_settings();
    auto model = values.find("ai_model");
    bool model_changed = model != values.end() && model->second != current["ai_model"];
    if (provider->second != current["ai_provider"] && !model_changed) values["ai_model"] = "";
  }
  save_settings(values);
  // A new manifest address or local copy is used from the next discovery request on, not after
  // the caches would have expired.
  if (values.count("overture_manifest_url")) overture_forget_manifest();
  if (values.count("overture_local_release")) {
    overture_forget_manifest();
    overture_forget_release();
  }
  std::string footer;
  if (body.contains("footer"))
    footer = setting_text(body["footer"]);
  else
    footer = get_settings()["footer"];
  return Reply::ok(footer_warning_members(footer));
}

}  // namespace pellora
