#pragma once
// The run's application object. A run starts without Qt's GUI (connecting to the display costs
// more than a cached apply, a deletion or an add from the cache take); the GUI starts on the
// first need of a window, a message box or the screen.
#include <QSize>
#include <QString>

namespace brimble::Gui {

// Makes the windowless application object; argc and argv must live as long as the run.
void Start(int& argc, char** argv);

// What a road needs of the GUI.
enum class Need {
  Hidden,   // windows that are never shown and the screen's size (the progress window's
            // download, the fitting): without a display they work only with PAVLUNE_SCREEN set
  Visible,  // windows and message boxes that the person sees
};

// True when the need can be met, starting the GUI when it has not started yet. Without a
// display a need that cannot be met writes `what` with the cause to standard error and the log
// and makes the run's exit status 1.
bool Ensure(Need need, const QString& what);

// True once the GUI has started.
bool Started();

// The run's exit status: 0, or 1 after a need that could not be met.
int ExitCode();

// The X server's screen size, asked without the GUI; invalid without DISPLAY or a server.
QSize DisplaySize();

}  // namespace brimble::Gui
