// Entry point: compute the run-time locations, then start, serve and shut down.
#include "app/startup.h"
#include "core/paths.h"

int main() {
  using namespace pellora;
  init_locations(compute_locations(executable_path(), process_env()));
  return run_program();
}
