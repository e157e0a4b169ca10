/*
 * Decides whether an address belongs to the service. Both the address and ServiceBaseUrl() are
 * parsed and must be http or https with a host, then host (any case) and effective port are
 * compared.
 */
#include "platform/ServiceUrl.h"

#include "platform/WebRequest.h"

namespace platform {

namespace {

int DefaultPort(const QString& scheme) {
  if (scheme == QLatin1String("http")) return 80;
  if (scheme == QLatin1String("https")) return 443;
  return -1;
}

}  // namespace

bool IsServiceUrl(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  const int port = DefaultPort(scheme);
  if (port < 0 || url.host().isEmpty()) return false;
  const QUrl base(ServiceBaseUrl());
  const int basePort = DefaultPort(base.scheme().toLower());
  if (basePort < 0 || base.host().isEmpty()) return false;
  return url.host().compare(base.host(), Qt::CaseInsensitive) == 0 && url.port(port) == base.port(basePort);
}

bool IsServiceUrl(const QString& url) { return IsServiceUrl(QUrl(url.trimmed(), QUrl::TolerantMode)); }

}  // namespace platform
