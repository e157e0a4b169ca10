#pragma once
// Hostile replies for robustness tests: per route, a reply that trickles, hangs after its
// headers, grows far past any sensible size, or ends before its announced length.
#include "service/Site.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QTcpSocket;

namespace pavsvc {

struct HostileRule {
  enum class Mode { Trickle, Hang, Oversize, Flood, Cut };
  Mode mode = Mode::Trickle;
  qint64 value = 0;  // Trickle: milliseconds between bytes; Oversize, Flood: body bytes
  QList<QByteArray> routes;
};

// Parses "MODE[=N]:ROUTE[,ROUTE...]" and appends the rule: trickle[=MS] (no Content-Length,
// then one byte every MS ms, default 1000), hang (Content-Length 1000, no body),
// oversize[=BYTES] (that Content-Length and body, default 300 MiB), flood[=BYTES] (the same
// without Content-Length, ended by closing), cut (Content-Length beyond the body, then closing).
// Routes: those of ErrorRouteOf, and "picture", "preview", "installer".
bool ParseHostile(const QString& value, QList<HostileRule>& rules);

// The first rule for the request's route, or none.
const HostileRule* FindHostile(const QList<HostileRule>& rules, const Request& request);

// Takes the socket over (its owner lets go of it first) and sends the rule's reply; normal is
// the reply the site would give, whose body is the pattern of the hostile one. The socket is
// deleted when the peer goes or the reply ends.
void ServeHostile(const HostileRule& rule, QTcpSocket* socket, const Response& normal);

}  // namespace pavsvc
