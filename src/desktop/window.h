// Window and console integration behind one interface; one implementation per platform
// (window_posix.cpp, window_win32.cpp). Best effort: nothing here ever stops the program.
#pragma once

#include <string>

namespace pellora {

// Brings the starter console back to the front (nothing to do where the console is a terminal).
void restore_console();

// Shows a blocking error message with a title and waits until the user has seen it. Where no
// dialog exists the text goes to the console's error stream. Returns false when nothing could be
// shown; never throws.
bool show_message_box(const std::string& title, const std::string& text);

}  // namespace pellora
