// The recording backend: one line per wallpaper change, for tests and demo runs.
#include "platform/DesktopBackends.h"

#include "platform/Codec.h"

#include <QFile>

namespace platform::Desktop::detail {

bool AppendRecord(const QString& file, const QString& picture, Style style) {
  QString line;
  line.reserve(picture.size() + 12);
  for (const QChar ch : picture) {
    switch (ch.unicode()) {
      case u'\\': line += QLatin1String("\\\\"); break;
      case u'\t': line += QLatin1String("\\t"); break;
      case u'\r': line += QLatin1String("\\r"); break;
      case u'\n': line += QLatin1String("\\n"); break;
      default: line += ch;
    }
  }
  line += u'\t';
  line += QLatin1String(StyleWord(style));
  line += u'\n';
  QFile f(file);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return false;
  // One write, so that lines of processes that apply side by side do not mix.
  const QByteArray bytes = ToAnsi(line);
  return f.write(bytes) == bytes.size();
}

}  // namespace platform::Desktop::detail
