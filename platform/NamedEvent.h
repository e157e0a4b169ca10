#pragma once
// Named auto-reset events, created signalled, taken with an unbounded wait and given back with
// a set. Backed by flock on one lock file per name in the per-user runtime folder, so a
// process that dies gives back what it held.
#include <QString>

namespace platform {

class NamedEvent {
 public:
  // Creates or opens the event (CreateEvent: auto-reset, initially signalled).
  explicit NamedEvent(const QString& name);
  ~NamedEvent();  // CloseHandle; an event still held by this object is given back
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  bool isValid() const { return fd_ >= 0; }
  // WaitForSingleObject(INFINITE): blocks until the event is signalled and takes it.
  bool wait();
  // Non-blocking attempt; true when taken.
  bool tryWait();
  // SetEvent: gives it back.
  void set();
  bool held() const { return held_; }

  // Folder that holds the lock files, only this user's: XDG_RUNTIME_DIR/pavlune, else
  // /run/user/<uid>/pavlune, else <temporary folder>/pavlune-<uid>; empty when none is safe.
  static QString LockFolder();

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace platform
