// The welcome page's sentences in the sixteen interface languages. Constant data; any thread.
#pragma once

#include <vector>

namespace pellora {

struct WelcomeText {
  const char* lang;
  const char* title;  // after "Pellora - " in the window title
  const char* heading;
  const char* intro;
  const char* open_file;  // before the shortcut's file name
  const char* in_folder;  // between the file name and the data folder
  const char* window;     // the second way in
  const char* note;       // the key changes at every start
};

const std::vector<WelcomeText>& WELCOME_TEXTS();

}  // namespace pellora
