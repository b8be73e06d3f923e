#include "campaign/engine_deps.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "campaign/engine_deps_internal.h"
#include "campaign/sent_confirm.h"
#include "core/random.h"

namespace pellora {

namespace {

double secure_unit() {
  std::string bytes = secure_random_bytes(8);
  uint64_t v = 0;
  std::memcpy(&v, bytes.data(), sizeof v);
  return static_cast<double>(v >> 11) / 9007199254740992.0;  // 53 bits: [0, 1)
}

CampaignDeps with_defaults(CampaignDeps d) {
  if (!d.clock) d.clock = &system_clock();
  GenerationDeps gen = default_generation_deps();
  if (!d.generation.call_ai) d.generation.call_ai = gen.call_ai;
  if (!d.generation.fetch_page) d.generation.fetch_page = gen.fetch_page;
  if (!d.generation.seconds_now) d.generation.seconds_now = gen.seconds_now;
  if (!d.random_unit) d.random_unit = secure_unit;
  if (!d.sleep)
    d.sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  if (!d.submit)
    d.submit = [](const Cfg& cfg, const ComposedMail& mail, const std::string& to,
                  const MailOptions& options) { return submit_mail(cfg, mail, to, options); };
  if (!d.confirm_sent) {
    MailOptions mail = d.mail;
    const Clock* clock = d.clock;
    d.confirm_sent = [mail, clock] { confirm_unconfirmed_attempts(mail, *clock); };
  }
  if (!d.scan) {
    MailOptions mail = d.mail;
    d.scan = [mail] { return scan_unsubscribes(mail); };
  }
  return d;
}

std::mutex g_deps_lock;
std::shared_ptr<const CampaignDeps> g_deps;

}  // namespace

std::shared_ptr<const CampaignDeps> campaign_deps() {
  std::lock_guard<std::mutex> lock(g_deps_lock);
  if (!g_deps) g_deps = std::make_shared<const CampaignDeps>(with_defaults(CampaignDeps{}));
  return g_deps;
}

void _set_campaign_deps(CampaignDeps deps) {
  auto fresh = std::make_shared<const CampaignDeps>(with_defaults(std::move(deps)));
  std::lock_guard<std::mutex> lock(g_deps_lock);
  g_deps = std::move(fresh);
}

void _reset_campaign_deps() {
  std::lock_guard<std::mutex> lock(g_deps_lock);
  g_deps.reset();
}

}  // namespace pellora
