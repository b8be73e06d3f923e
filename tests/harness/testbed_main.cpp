// Entry point of the test build of the program (pellora_testbed): the shipped program in every
// respect, except that the campaign's shortest interval between messages is a fraction of a
// second, so that its interval settings below a minute ("0.01") are honoured, and that the waits
// before a temporarily refused recipient is tried again and after an account-level fault start
// at seconds instead of minutes. The delivery test bed drives hundreds of contacts through real
// mail servers with it, on real clocks and real network time-outs (a sped-up clock would also
// shorten libcurl's waits and age the test certificates). Never installed or packaged.
#include "app/startup.h"
#include "campaign/engine_deps_internal.h"
#include "core/paths.h"

int main() {
  using namespace pellora;
  init_locations(compute_locations(executable_path(), process_env()));
  CampaignDeps deps;
  // 0.06 s: low enough for any interval a test sets, above zero so that a wrong setting cannot
  // turn the scheduler into a busy loop.
  deps.min_interval_minutes = 0.001;
  // 3 s, then 9 and 27 s before the last try; an account fault holds 6 s at first, doubling.
  deps.retry_base_minutes = 0.05;
  deps.account_backoff_minutes = 0.1;
  _set_campaign_deps(std::move(deps));
  return run_program();
}
