// Test entry points of the scheduler.
#pragma once

namespace pellora {

// What the scheduler remembers across ticks for its whole life.
struct SchedulerMemory {
  double last_scan = 0.0;
  double last_schedule_note = 0.0;
  bool schedule_held = false;
  double last_budget_note = 0.0;
  bool budget_held = false;
};

// One tick without the leading sleep (steps 2 to 4); failures propagate.
void _scheduler_tick(SchedulerMemory& memory);

}  // namespace pellora
