/*
 * Writes deliberately faulty HTTP replies for robustness tests. ParseHostile builds rules from
 * options. FindHostile maps a request to a route name and picks the first rule that names it.
 * ServeHostile takes the socket from its server and writes the rule's reply, reusing the normal
 * reply's content type and body as its pattern. Served sockets delete themselves on disconnect or
 * error.
 */
#include "service/Hostile.h"

#include "service/Catalog.h"

#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace pavsvc {

namespace {

constexpr qint64 kDefaultTrickleMs = 1000;
constexpr qint64 kDefaultOversize = 300LL * 1024 * 1024;
constexpr qint64 kHangLength = 1000;
constexpr qint64 kCutMissing = 4096;    // bytes announced but never sent
constexpr qint64 kFloodBuffered = 256 * 1024;  // written ahead of the peer at most

// ErrorRouteOf decides first. Then "/pictures/186x105/1000.jpg" splits into four segments and
// gives "preview", while any other WxH, malformed ones included, gives "picture".
QByteArray HostileRouteOf(const Request& req) {
  const QByteArray route = ErrorRouteOf(req);
  if (!route.isEmpty()) return route;
  if (req.path == "/agent/pavlune_agent_setup.exe") return "installer";
  const QList<QByteArray> seg = req.path.split('/');
  if (seg.size() == 4 && seg[1] == "pictures") {
    const QList<QByteArray> wh = seg[2].split('x');
    if (wh.size() == 2 && IsPreviewSize(wh[0].toInt(), wh[1].toInt())) return "preview";
    return "picture";
  }
  return {};
}

// length < 0: no Content-Length (the body ends when the connection closes).
QByteArray Head(const QByteArray& type, qint64 length) {
  return "HTTP/1.1 200 OK\r\nServer: pavlune-service\r\nContent-Type: " + type + "\r\n" +
         (length >= 0 ? "Content-Length: " + QByteArray::number(length) + "\r\n" : QByteArray()) +
         "Connection: close\r\n\r\n";
}

}  // namespace

bool ParseHostile(const QString& value, QList<HostileRule>& rules) {
  static const QList<QByteArray> kRoutes = {"cats", "count", "rand",    "sizes",   "news",
                                            "version", "rating", "picture", "preview", "installer"};
  const qsizetype colon = value.indexOf(QLatin1Char(':'));
  if (colon <= 0) return false;
  QString mode = value.left(colon);
  HostileRule rule;
  const qsizetype eq = mode.indexOf(QLatin1Char('='));
  bool hasValue = eq >= 0;
  if (hasValue) {
    bool ok = false;
    rule.value = mode.mid(eq + 1).toLongLong(&ok);
    // An explicit N must be a positive integer, or the whole option is refused.
    if (!ok || rule.value <= 0) return false;
    mode.truncate(eq);
  }
  if (mode == u"trickle") {
    rule.mode = HostileRule::Mode::Trickle;
    if (!hasValue) rule.value = kDefaultTrickleMs;
  } else if (mode == u"oversize" || mode == u"flood") {
    rule.mode = mode == u"flood" ? HostileRule::Mode::Flood : HostileRule::Mode::Oversize;
    if (!hasValue) rule.value = kDefaultOversize;
  } else if (mode == u"hang" && !hasValue) {
    rule.mode = HostileRule::Mode::Hang;
  } else if (mode == u"cut" && !hasValue) {
    rule.mode = HostileRule::Mode::Cut;
  } else {
    return false;
  }
  // An unknown or empty route (a trailing comma) refuses the option. The rule is appended only
  // after every route has passed, so rules is left unchanged on failure.
  for (const QString& r : value.mid(colon + 1).split(QLatin1Char(','))) {
    if (!kRoutes.contains(r.toLatin1())) return false;
    rule.routes.append(r.toLatin1());
  }
  rules.append(rule);
  return true;
}

// Rules are tried in list order, so an earlier rule for a route shadows later ones.
const HostileRule* FindHostile(const QList<HostileRule>& rules, const Request& request) {
  if (rules.isEmpty()) return nullptr;
  const QByteArray route = HostileRouteOf(request);
  if (route.isEmpty()) return nullptr;
  for (const HostileRule& r : rules)
    if (r.routes.contains(route)) return &r;
  return nullptr;
}

void ServeHostile(const HostileRule& rule, QTcpSocket* sock, const Response& normal) {
  QByteArray pattern = normal.body;
  if (pattern.isEmpty()) pattern = "0123456789abcdef";
  // Detached from its owner, so it lives until its own deleteLater.
  sock->setParent(nullptr);
  QObject::connect(sock, &QTcpSocket::disconnected, sock, &QObject::deleteLater);
  QObject::connect(sock, &QTcpSocket::errorOccurred, sock, [sock] { sock->deleteLater(); });
  // Requests that follow on the connection are not read.
  sock->setReadBufferSize(1);
  switch (rule.mode) {
    case HostileRule::Mode::Hang:
      sock->write(Head(normal.contentType, kHangLength));
      break;
    case HostileRule::Mode::Cut:
      // Announces kCutMissing bytes more than it sends, then closes once the written data is out.
      sock->write(Head(normal.contentType, pattern.size() + kCutMissing));
      sock->write(pattern);
      sock->disconnectFromHost();
      break;
    case HostileRule::Mode::Trickle: {
      sock->write(Head(normal.contentType, -1));
      // The timer is a child of the socket and dies with it. Nothing else stops it, so this reply
      // ends only when the peer goes.
      auto* timer = new QTimer(sock);
      auto sent = std::make_shared<qint64>(0);
      QObject::connect(timer, &QTimer::timeout, sock, [sock, pattern, sent] {
        // Writes one byte per tick, cycling through the pattern: with the 16-byte fallback, tick
        // 17 sends '0' again.
        sock->write(pattern.constData() + (*sent)++ % pattern.size(), 1);
      });
      timer->start(int(rule.value));
      break;
    }
    case HostileRule::Mode::Oversize:
    case HostileRule::Mode::Flood: {
      // The body is made as the peer takes it: the pattern repeated to the size.
      const qint64 total = rule.value;
      sock->write(Head(normal.contentType, rule.mode == HostileRule::Mode::Oversize ? total : -1));
      QByteArray block;
      while (block.size() < 64 * 1024) block += pattern;
      auto sent = std::make_shared<qint64>(0);
      auto fill = [sock, block, sent, total] {
        // Tops the socket up only while less than kFloodBuffered waits in it, so memory stays
        // bounded. Each bytesWritten calls this again, and the last block is cut to what remains.
        while (*sent < total && sock->bytesToWrite() < kFloodBuffered) {
          const qint64 n = std::min<qint64>(block.size(), total - *sent);
          sock->write(block.constData(), n);
          *sent += n;
        }
        // Flood has no Content-Length, so this close is what ends its body.
        if (*sent >= total && sock->state() == QAbstractSocket::ConnectedState) sock->disconnectFromHost();
      };
      QObject::connect(sock, &QTcpSocket::bytesWritten, sock, fill);
      fill();
      break;
    }
  }
}

}  // namespace pavsvc
