/*
 * Runs a small XSMP session manager over ICE, with all of its state in the single global g. This
 * is because SMlib calls plain functions that get no manager pointer. The constructor sets up
 * SMlib, listens and keeps the network id list as the address. Pump polls the listeners and
 * connections without blocking. It accepts clients and dispatches their messages to the callbacks
 * NewClient installed, and those callbacks set the flags read by Registered, SaveDone and Closed.
 */
#include "SessionManager.h"

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <cstdlib>
#include <poll.h>
#include <vector>

namespace agenttest {

namespace {

// Shared by the static callbacks; the manager data passed to SmsInitialize is nullptr.
struct State {
  int listenCount = 0;
  IceListenObj* listen = nullptr;
  std::vector<IceConn> connections;
  SmsConn client = nullptr;
  bool registered = false, saveDone = false, closed = false;
};
// nullptr while no manager exists; the constructor and destructor set and clear it.
State* g = nullptr;

// Host-based authentication accepts every host, both for SMlib and for each listener.
Bool AnyHost(char*) { return True; }
// A broken connection is the client's end, not the test's: never exit.
void IgnoreIoError(IceConn) {}

Status RegisterClient(SmsConn conn, SmPointer, char* previousId) {
  // The callback owns previousId; the old id is dropped and a new one is generated.
  if (previousId) free(previousId);
  g->client = conn;
  g->registered = true;
  char* id = SmsGenerateClientID(conn);  // the reply keeps a copy
  const Status ok = SmsRegisterClientReply(conn, id);
  free(id);
  return ok;
}
// Interaction is granted at once.
void InteractRequest(SmsConn conn, SmPointer, int) { SmsInteract(conn); }
void InteractDone(SmsConn, SmPointer, Bool) {}
void SaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
// Phase 2 is granted at once, so the client can go on to SaveYourselfDone.
void SaveYourselfPhase2Request(SmsConn conn, SmPointer) { SmsSaveYourselfPhase2(conn); }
void SaveYourselfDone(SmsConn, SmPointer, Bool) { g->saveDone = true; }
// Only the registered client's close sets closed; other connections are just cleaned up.
void CloseConnection(SmsConn conn, SmPointer, int count, char** reasons) {
  SmFreeReasons(count, reasons);
  if (conn == g->client) {
    g->closed = true;
    g->client = nullptr;
  }
  SmsCleanUp(conn);
}
// The properties are owned by the callback and are freed without being kept.
void SetProperties(SmsConn, SmPointer, int count, SmProp** props) {
  for (int i = 0; i < count; ++i) SmFreeProperty(props[i]);
  free(props);
}
void DeleteProperties(SmsConn, SmPointer, int count, char** names) {
  for (int i = 0; i < count; ++i) free(names[i]);
  free(names);
}
// Always answers with an empty property list.
void GetProperties(SmsConn conn, SmPointer) { SmsReturnProperties(conn, 0, nullptr); }

// The mask names every callback set below; returning 1 accepts the client.
Status NewClient(SmsConn, SmPointer, unsigned long* mask, SmsCallbacks* cb, char**) {
  *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
          SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
          SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
          SmsGetPropertiesProcMask;
  cb->register_client.callback = RegisterClient;
  cb->interact_request.callback = InteractRequest;
  cb->interact_done.callback = InteractDone;
  cb->save_yourself_request.callback = SaveYourselfRequest;
  cb->save_yourself_phase2_request.callback = SaveYourselfPhase2Request;
  cb->save_yourself_done.callback = SaveYourselfDone;
  cb->close_connection.callback = CloseConnection;
  cb->set_properties.callback = SetProperties;
  cb->delete_properties.callback = DeleteProperties;
  cb->get_properties.callback = GetProperties;
  return 1;
}

}  // namespace

SessionManager::SessionManager() {
  // A second manager while g exists leaves address_ empty, so its ok() is false.
  if (g) return;  // one at a time
  IceSetIOErrorHandler(IgnoreIoError);
  char error[256] = {};
  char vendor[] = "pavlune-test", release[] = "1";
  if (!SmsInitialize(vendor, release, NewClient, nullptr, AnyHost, sizeof error, error)) return;
  g = new State;
  // If listening fails, g stays with no listeners: Pump returns at once and the destructor still
  // frees g.
  if (!IceListenForConnections(&g->listenCount, &g->listen, sizeof error, error) || g->listenCount == 0) return;
  for (int i = 0; i < g->listenCount; ++i) IceSetHostBasedAuthProc(g->listen[i], AnyHost);
  // The comma-separated id list is the form SESSION_MANAGER takes.
  char* ids = IceComposeNetworkIdList(g->listenCount, g->listen);
  if (ids) {
    address_ = QString::fromLocal8Bit(ids);
    free(ids);
  }
}

SessionManager::~SessionManager() {
  if (!g) return;
  // Open connections are closed before the listeners are freed.
  for (IceConn c : g->connections) IceCloseConnection(c);
  if (g->listen) IceFreeListenObjs(g->listenCount, g->listen);
  delete g;
  g = nullptr;
}

void SessionManager::Pump() {
  if (!g || !g->listen) return;
  // At most 20 rounds per call, and the poll set is rebuilt each round because connections come
  // and go.
  for (int round = 0; round < 20; ++round) {
    std::vector<pollfd> fds;
    for (int i = 0; i < g->listenCount; ++i)
      fds.push_back({IceGetListenConnectionNumber(g->listen[i]), POLLIN, 0});
    for (IceConn c : g->connections) fds.push_back({IceConnectionNumber(c), POLLIN, 0});
    // A zero timeout means the loop ends as soon as nothing is waiting.
    if (::poll(fds.data(), fds.size(), 0) <= 0) return;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // The first listenCount entries are listeners and the rest are connections in order; with 2
      // listeners, fds[3] is connections[1].
      if (int(i) < g->listenCount) {
        IceAcceptStatus status;
        if (IceConn c = IceAcceptConnection(g->listen[i], &status)) g->connections.push_back(c);
      } else {
        IceConn c = g->connections[i - size_t(g->listenCount)];
        if (IceProcessMessages(c, nullptr, nullptr) == IceProcessMessagesIOError) {
          IceCloseConnection(c);
          std::erase(g->connections, c);
          // Erasing shifts the indices, so the round stops and the next one rebuilds the set.
          break;  // the list changed
        }
      }
    }
  }
}

bool SessionManager::Registered() const { return g && g->registered; }
bool SessionManager::SaveDone() const { return g && g->saveDone; }
bool SessionManager::Closed() const { return g && g->closed; }

void SessionManager::SaveYourselfForShutdown() {
  // Asks for a save of both kinds for a shutdown, with no interaction and not in fast mode.
  if (g && g->client) SmsSaveYourself(g->client, SmSaveBoth, True, SmInteractStyleNone, False);
}

void SessionManager::Die() {
  if (g && g->client) SmsDie(g->client);
}

}  // namespace agenttest
