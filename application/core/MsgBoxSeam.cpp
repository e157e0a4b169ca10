#include "core/MsgBoxSeam.h"

#include "platform/Codec.h"

#include <QFile>
#include <QMessageBox>

namespace MsgBoxSeam {

namespace {

QString Shown(const QString& t) { return platform::IsNulText(t) ? QString() : t; }

QString Escaped(QString t) {
  t = Shown(t);
  t.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  t.replace(QLatin1Char('\r'), QLatin1String("\\r"));
  t.replace(QLatin1Char('\n'), QLatin1String("\\n"));
  t.replace(QLatin1Char('\t'), QLatin1String("\\t"));
  return t;
}

}  // namespace

bool Show(const Box& b, const QString& text, const QString& title) {
  const QByteArray autoAnswer = qgetenv("PAVLUNE_AUTO_ANSWER").trimmed().toLower();
  if (autoAnswer == "yes" || autoAnswer == "no") {
    const bool yes = !b.yesNo || autoAnswer == "yes";
    const QString record = qEnvironmentVariable("PAVLUNE_MSGBOX_RECORD");
    if (!record.isEmpty()) {
      QFile f(record);
      if (f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        const QString answer = b.yesNo ? (yes ? QStringLiteral("yes") : QStringLiteral("no")) : QStringLiteral("ok");
        f.write((QLatin1String(b.kindName) + '\t' + Escaped(title) + '\t' + Escaped(text) + '\t' + answer + '\n')
                    .toUtf8());
      }
    }
    return yes;
  }
  QMessageBox box;
  box.setTextFormat(Qt::PlainText);  // outside text is never rich text
  box.setWindowTitle(Shown(title));
  box.setText(Shown(text));
  switch (b.icon) {
    case Icon::Question: box.setIcon(QMessageBox::Question); break;
    case Icon::Critical: box.setIcon(QMessageBox::Critical); break;
    case Icon::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case Icon::None: box.setIcon(QMessageBox::NoIcon); break;
  }
  box.setStandardButtons(b.yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok);
  if (b.onTop) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  const int answer = box.exec();
  return !b.yesNo || answer == QMessageBox::Yes;
}

}  // namespace MsgBoxSeam
