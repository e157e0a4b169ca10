#pragma once
// The shared part of the browser test programs: their entry point (the engine's settings are
// made before the application object exists, the engine keeps its files in a temporary folder,
// and every browser is gone before the application object ends), the engine profile shared by
// the tests, and waiting on the event loop.
#include <functional>

class QWebEngineProfile;

namespace webtestmain {

// An off-the-record engine profile shared by the tests; released before the application ends.
QWebEngineProfile* Profile();

// Runs the event loop until cond holds or ms pass; returns cond().
bool WaitFor(const std::function<bool()>& cond, int ms);
// Runs the event loop for ms.
void Pump(int ms);

// Runs the program's tests. beforeApp runs just before the application object is made (address
// schemes), withApp once it exists, before the tests.
int Main(int argc, char** argv, const std::function<void()>& beforeApp = {},
         const std::function<void()>& withApp = {});

}  // namespace webtestmain
