// Start-up, serving and shutdown of the program: the steps of main in order and every failure
// path with its console and dialog texts. Runs on the main thread.
#pragma once

#include <string>

namespace pellora {

// Shows an error the user must see: brings the console back, then a blocking message titled
// "Pellora". Never throws.
void show_fatal_error(const std::string& message);

// Whether a system error text out of binding the server's port means another program holds the
// port: the Linux text, or Windows' numbers for an address in use (10048) and for access to the
// port denied (10013).
bool is_port_taken(const std::string& text);

// The whole life of the program after the locations are known. Returns the exit status.
int run_program();

}  // namespace pellora
