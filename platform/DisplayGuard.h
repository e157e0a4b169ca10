#pragma once
// Starting the window toolkit where no display can be reached: Qt ends the process with an
// abort (status 134 and a core dump). While a DisplayGuard lives, that end becomes one line on
// standard error ("<program>: no display ...") and exit status 1; the toolkit's own messages
// about its platform are held back and passed on only when the start succeeds.
#include <QString>
#include <functional>

namespace platform {

class DisplayGuard {
 public:
  // report, when given, also records the line (for example in the program's log) first.
  explicit DisplayGuard(const char* program, std::function<void(const QString&)> report = {});
  ~DisplayGuard();
  DisplayGuard(const DisplayGuard&) = delete;
  DisplayGuard& operator=(const DisplayGuard&) = delete;
};

// The line's text after "<program>: ", for the display settings of this process.
QString NoDisplayText();

}  // namespace platform
