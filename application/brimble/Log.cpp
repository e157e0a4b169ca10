#include "Log.h"

#include "core/mdlDataDir.h"
#include "platform/Codec.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace brimble {

namespace {

// Control characters (and line or paragraph separators) become "?": one entry is one line.
QString Plain(QString text) {
  for (QChar& ch : text) {
    const char16_t u = ch.unicode();
    if (u < 0x20 || u == 0x7F || ch.category() == QChar::Other_Control || u == 0x2028 || u == 0x2029)
      ch = QLatin1Char('?');
  }
  return text;
}

}  // namespace

QString LogLineBody(const QString& source, const QString& procedure, const QString& text) {
  return Plain(source) + QLatin1Char('.') + Plain(procedure) + QLatin1String(" \"") + Plain(text) + QLatin1Char('"');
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
