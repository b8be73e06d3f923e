// Test entry points of the campaign engine's outside parties.
#pragma once

#include "campaign/engine_deps.h"

namespace pellora {

// Installs `deps` for every later read (empty members take their defaults).
void _set_campaign_deps(CampaignDeps deps);
// Back to the shipped defaults.
void _reset_campaign_deps();

}  // namespace pellora
