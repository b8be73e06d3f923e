// Window and console integration behind one interface; one implementation per platform
// (window_posix.cpp, window_win32.cpp) under the shared decisions of app_window.h. Best effort:
// nothing here ever stops the program.
#pragma once

#include <functional>
#include <string>

namespace pellora {

// Opens `url` (the interface with this run's key) in a window of its own and puts the console
// away: on Windows a browser in application mode, maximised, with the console minimised; on a
// Linux desktop the default browser; on a machine without a desktop nothing. Waits a moment
// first so that the server is listening. Runs once, on a thread of its own.
void open_app_window(const std::string& url);

// Runs open_app_window on a detached thread of its own (named "window-opener" where threads have
// names) and returns at once. `first`, other start-up work to do beside serving, always runs:
// on Windows on the opener's thread before the window, since each thread started before serving
// costs a millisecond or more under Wine; elsewhere on a thread of its own, so that the threads
// it starts do not inherit the opener's name; inline when no thread can be started.
void start_app_window(const std::string& url, const std::function<void()>& first = {});

// Brings the starter console back to the front (nothing to do where the console is a terminal).
void restore_console();

// Shows a blocking error message with a title and waits until the user has seen it. Where no
// dialog exists the text goes to the console's error stream. Returns false when nothing could be
// shown; never throws.
bool show_message_box(const std::string& title, const std::string& text);

}  // namespace pellora
