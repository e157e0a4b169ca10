#pragma once
// A small X session manager (XSMP over ICE) for the tests: it listens, lets one client register,
// asks it to save itself for a shutdown and then to die, as a desktop session does at logout.
// Messages are handled only in Pump(), which the test calls while it waits.
#include <QString>

namespace agenttest {

class SessionManager {
 public:
  SessionManager();
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  bool ok() const { return !address_.isEmpty(); }
  // The value of SESSION_MANAGER for a client.
  QString Address() const { return address_; }
  // Accepts connections and handles the messages that are waiting.
  void Pump();
  bool Registered() const;
  bool SaveDone() const;
  bool Closed() const;
  // SaveYourself (global, for a shutdown, no interaction), then Die.
  void SaveYourselfForShutdown();
  void Die();

 private:
  QString address_;
};

}  // namespace agenttest
