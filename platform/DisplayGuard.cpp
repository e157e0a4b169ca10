/*
 * Turns Qt's fatal startup message into a short exit while a DisplayGuard lives, through a
 * process-wide message handler whose state sits in file-level globals. The handler ends the
 * process on a fatal message, queues messages of categories starting with qt.qpa, and passes the
 * rest to the handler installed before it, or to standard error. The destructor puts that handler
 * back and replays the queue through qt_message_output in arrival order.
 */
#include "platform/DisplayGuard.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

// Copies of the context's strings, so a held message can be replayed after the handler call that
// received it has returned.
struct Held {
  QtMsgType type;
  QByteArray file, function, category;
  int line;
  QString text;
};

QtMessageHandler g_previous = nullptr;
const char* g_program = "";
std::function<void(const QString&)> g_report;
std::vector<Held>* g_held = nullptr;

void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    const QString line = NoDisplayText();
    if (g_report) g_report(line);
    std::fprintf(stderr, "%s: %s\n", g_program, line.toLocal8Bit().constData());
    std::fflush(stderr);
    // _Exit skips atexit handlers and need not flush streams, hence the explicit flush before it.
    std::_Exit(1);
  }
  const QByteArray category = context.category ? QByteArray(context.category) : QByteArray();
  if (g_held && category.startsWith("qt.qpa")) {
    g_held->push_back({type, QByteArray(context.file), QByteArray(context.function), category, context.line, text});
    return;
  }
  if (g_previous) g_previous(type, context, text);
  else std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

}  // namespace

QString NoDisplayText() {
  const bool x = !qEnvironmentVariableIsEmpty("DISPLAY");
  const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  if (!x && !wayland) return QStringLiteral("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  QString which;
  if (x) which = QStringLiteral("DISPLAY=") + qEnvironmentVariable("DISPLAY");
  if (wayland) {
    if (!which.isEmpty()) which += QStringLiteral(", ");
    which += QStringLiteral("WAYLAND_DISPLAY=") + qEnvironmentVariable("WAYLAND_DISPLAY");
  }
  return QStringLiteral("no display could be opened (") + which + QStringLiteral(")");
}

DisplayGuard::DisplayGuard(const char* program, std::function<void(const QString&)> report) {
  g_program = program;
  g_report = std::move(report);
  g_held = new std::vector<Held>;
  g_previous = qInstallMessageHandler(Handler);
}

DisplayGuard::~DisplayGuard() {
  // The previous handler goes back first, so replayed qt.qpa messages reach it instead of being
  // queued again.
  qInstallMessageHandler(g_previous);
  std::vector<Held>* held = g_held;
  g_held = nullptr;
  g_report = nullptr;
  for (const Held& h : *held) {
    const QMessageLogContext context(h.file.isEmpty() ? nullptr : h.file.constData(), h.line,
                                     h.function.isEmpty() ? nullptr : h.function.constData(),
                                     h.category.constData());
    qt_message_output(h.type, context, h.text);
  }
  delete held;
}

}  // namespace platform
