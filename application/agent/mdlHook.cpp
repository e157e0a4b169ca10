/*
 * Receives messages that other processes post through a local socket named after this process id.
 * Each connection sends lines of three numbers. These are parsed and delivered to the window
 * procedure, and delivery waits while a page call is in progress. Only the show-main message on
 * the main window reaches the handler set by SetShowMain.
 */
#include "mdlHook.h"

#include "mdlProcWindow.h"
#include "platform/web/WebBrowser.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace mdlHook {

namespace {

QPointer<QLocalServer> g_server;
std::function<void()> g_showMain;

struct Posted {
  uint32_t msg = 0, wParam = 0;
  int32_t lParam = 0;
};

// A valid line has exactly three fields split on single spaces: unsigned msg and wParam, then
// signed lParam, e.g. "5 1 -3"; a double space makes four fields and rejects the line.
bool ParseLine(const QByteArray& line, Posted* out) {
  const QList<QByteArray> parts = line.trimmed().split(' ');
  if (parts.size() != 3) return false;
  bool a = false, b = false, c = false;
  out->msg = parts[0].toUInt(&a);
  out->wParam = parts[1].toUInt(&b);
  out->lParam = parts[2].toInt(&c);
  return a && b && c;
}

// Delivers a posted message to each of the agent's top-level windows, outside any handler
// that waits on a page.
void Deliver(Posted p) {
  // The delivery is retried every 20 ms until no page call is in progress.
  if (platform::WebBrowser::PageCallInProgress()) {
    QTimer::singleShot(20, [p] { Deliver(p); });
    return;
  }
  // Once the server has been removed, deliveries that are still pending are dropped.
  if (!g_server) return;
  GetMessageProc(Window::Main, p.msg, p.wParam, p.lParam);
  GetMessageProc(Window::Other, p.msg, p.wParam, p.lParam);
}

void OnConnection() {
  if (!g_server) return;
  while (QLocalSocket* s = g_server->nextPendingConnection()) {
    QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    QObject::connect(s, &QLocalSocket::readyRead, s, [s] {
      while (s->canReadLine()) {
        Posted p;
        if (ParseLine(s->readLine(64), &p)) Deliver(p);
      }
      // readLine(64) caps each line, and more than 256 unread bytes without a complete line aborts
      // the connection.
      if (s->bytesAvailable() > 256) s->abort();  // not one of our lines
    });
  }
}

}  // namespace

// Sockets left by agents that ended without their exit sequence.
static void RemoveStaleSockets() {
  const QDir dir(mdlProcWindow::WindowsFolder());
  for (const QString& name : dir.entryList(QDir::System | QDir::Files)) {
    bool ok = false;
    const qint64 pid = name.toLongLong(&ok);
    if (!ok || pid <= 0) continue;
    // Only ESRCH (no such process) removes a file, so files named after a live pid, or one this
    // process may not signal, are kept.
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) QFile::remove(dir.filePath(name));
  }
}

bool Install() {
  if (g_server) return true;
  RemoveStaleSockets();
  const QString path = mdlProcWindow::SocketPath(int64_t(::getpid()));
  // A leftover socket at this path is cleared so that listen can succeed.
  QLocalServer::removeServer(path);
  auto* server = new QLocalServer();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(path)) {
    delete server;
    return false;
  }
  QObject::connect(server, &QLocalServer::newConnection, server, &OnConnection);
  g_server = server;
  return true;
}

void Remove() {
  if (!g_server) return;
  const QString path = g_server->fullServerName();
  g_server->close();
  delete g_server.data();
  g_server = nullptr;
  QFile::remove(path);
}

bool Installed() { return !g_server.isNull(); }

void SetShowMain(std::function<void()> handler) { g_showMain = std::move(handler); }

void GetMessageProc(Window window, uint32_t msg, uint32_t wParam, int32_t) {
  if (window == Window::Main && msg == mdlProcWindow::MSG_SHOW_MAIN && wParam == mdlProcWindow::MSG_SHOW_MAIN_WPARAM &&
      g_showMain)
    g_showMain();
}

}  // namespace mdlHook
