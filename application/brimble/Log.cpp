#include "Log.h"

#include "core/mdlDataDir.h"
#include "platform/Codec.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace brimble {

QString LogLineBody(const QString& source, const QString& procedure, const QString& text) {
  return source + QLatin1Char('.') + procedure + QLatin1String(" \"") + text + QLatin1Char('"');
}

void WriteLog(const QString& source, const QString& procedure, const QString& text) {
  const QString dataDir = mdlDataDir::GetDataDir();
  if (!QDir(dataDir).exists()) return;  // the log never creates the data folder
  const QString when = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  const QByteArray line =
      platform::ToAnsi(when + QLatin1String(": ") + LogLineBody(source, procedure, text) + QLatin1String("\r\n"));
  QFile f(dataDir + QLatin1String("log.txt"));
  // One unbuffered write per line, so that runs side by side never mix their lines.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return;
  f.write(line);
  f.close();
}

}  // namespace brimble
