#include "MsgBox.h"

#include "platform/Codec.h"

#include <QFile>
#include <QMessageBox>

namespace brimble {

namespace {

QString KindName(BoxKind kind) {
  switch (kind) {
    case BoxKind::YesNoQuestion: return QStringLiteral("question");
    case BoxKind::YesNoPlain: return QStringLiteral("yesno");
    case BoxKind::CriticalOk: return QStringLiteral("critical");
    case BoxKind::PlainOk: return QStringLiteral("ok");
  }
  return {};
}

QString Escaped(QString t) {
  // A missing language text shows nothing.
  if (platform::IsNulText(t)) t.clear();
  t.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  t.replace(QLatin1Char('\r'), QLatin1String("\\r"));
  t.replace(QLatin1Char('\n'), QLatin1String("\\n"));
  t.replace(QLatin1Char('\t'), QLatin1String("\\t"));
  return t;
}

QString Shown(const QString& t) { return platform::IsNulText(t) ? QString() : t; }

}  // namespace

bool MsgBox(BoxKind kind, const QString& text, const QString& title) {
  const bool yesNo = kind == BoxKind::YesNoQuestion || kind == BoxKind::YesNoPlain;
  const QByteArray auto_ = qgetenv("PAVLUNE_AUTO_ANSWER").trimmed().toLower();
  if (auto_ == "yes" || auto_ == "no") {
    const bool yes = !yesNo || auto_ == "yes";
    const QString record = qEnvironmentVariable("PAVLUNE_MSGBOX_RECORD");
    if (!record.isEmpty()) {
      QFile f(record);
      if (f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        const QString answer = yesNo ? (yes ? QStringLiteral("yes") : QStringLiteral("no")) : QStringLiteral("ok");
        f.write((KindName(kind) + '\t' + Escaped(title) + '\t' + Escaped(text) + '\t' + answer + '\n').toUtf8());
      }
    }
    return yes;
  }
  QMessageBox box;
  box.setTextFormat(Qt::PlainText);  // outside text is never rich text
  box.setWindowTitle(Shown(title));
  box.setText(Shown(text));
  switch (kind) {
    case BoxKind::YesNoQuestion: box.setIcon(QMessageBox::Question); break;
    case BoxKind::CriticalOk: box.setIcon(QMessageBox::Critical); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
  box.setStandardButtons(yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  const int answer = box.exec();
  return !yesNo || answer == QMessageBox::Yes;
}

}  // namespace brimble
