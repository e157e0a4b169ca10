#pragma once
// Whether an address is the service's: the one test that every part which lets the site drive
// the local system asks.
#include <QString>
#include <QUrl>

namespace platform {

// True when url is an http or https address whose host (any letter case) and port are those of
// the service base URL (ServiceBaseUrl, WebRequest.h). The address is parsed: the service's
// host text inside the path, the query or a user name does not count.
bool IsServiceUrl(const QUrl& url);
bool IsServiceUrl(const QString& url);

}  // namespace platform
