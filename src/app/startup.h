// Start-up, serving and shutdown of the program: the steps of main in order and every failure
// path with its console and dialog texts. Runs on the main thread.
#pragma once

#include <string>

namespace pellora {

// Shows an error the user must see: brings the console back, then a blocking message titled
// "Pellora". Never throws.
void show_fatal_error(const std::string& message);

// The whole life of the program after the locations are known. Returns the exit status.
int run_program();

}  // namespace pellora
