// Test entry points of the send pipeline.
#pragma once

namespace pellora {

// Waits until no background work of the engine runs (bounded by `timeout_s`); false on time-out.
bool _wait_engine_idle(double timeout_s = 60.0);

}  // namespace pellora
