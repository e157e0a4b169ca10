/*
 * Shows a message box and returns the answer, or, when PAVLUNE_AUTO_ANSWER is "yes" or "no",
 * returns that answer without showing anything. In that mode, if PAVLUNE_MSGBOX_RECORD names a
 * file, one tab-separated line (kind, title, text, answer) is appended to it for each box. Escaped
 * keeps each record on one line.
 */
#include "modMsgBox.h"

#include "platform/Codec.h"

#include <QFile>
#include <QMessageBox>

namespace modMsgBox {

namespace {

QString Shown(const QString& t) { return platform::IsNulText(t) ? QString() : t; }

QString Escaped(QString t) {
  t = Shown(t);
  // Backslashes go first so the ones added by later replacements are not doubled; a real line feed
  // becomes \n, while a typed \n becomes \\n, so the two stay distinct.
  t.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  t.replace(QLatin1Char('\r'), QLatin1String("\\r"));
  t.replace(QLatin1Char('\n'), QLatin1String("\\n"));
  t.replace(QLatin1Char('\t'), QLatin1String("\\t"));
  return t;
}

const char* KindName(BoxKind kind) {
  switch (kind) {
    case BoxKind::YesNo: return "yesno";
    case BoxKind::CriticalOk: return "critical";
    case BoxKind::ExclamationOk: return "exclamation";
    case BoxKind::PlainOk: return "ok";
  }
  // Reached only for a value outside the four named kinds.
  return "";
}

}  // namespace

bool MsgBox(BoxKind kind, const QString& text, const QString& titleIn) {
  const QString title = titleIn.isEmpty() ? QStringLiteral("Pavlune Agent") : titleIn;
  const bool yesNo = kind == BoxKind::YesNo;
  const QByteArray answerEnv = qgetenv("PAVLUNE_AUTO_ANSWER").trimmed().toLower();
  if (answerEnv == "yes" || answerEnv == "no") {
    // OK-only kinds count as yes under either answer; CriticalOk with "no" still returns true.
    const bool yes = !yesNo || answerEnv == "yes";
    const QString record = qEnvironmentVariable("PAVLUNE_MSGBOX_RECORD");
    if (!record.isEmpty()) {
      QFile f(record);
      // If the record file cannot be opened, nothing is written, but the answer is still returned.
      if (f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        const QString answer = yesNo ? (yes ? QStringLiteral("yes") : QStringLiteral("no")) : QStringLiteral("ok");
        f.write((QLatin1String(KindName(kind)) + '\t' + Escaped(title) + '\t' + Escaped(text) + '\t' + answer + '\n')
                    .toUtf8());
      }
    }
    return yes;
  }
  QMessageBox box;
  box.setTextFormat(Qt::PlainText);  // outside text is never rich text
  box.setWindowTitle(Shown(title));
  box.setText(Shown(text));
  switch (kind) {
    case BoxKind::CriticalOk: box.setIcon(QMessageBox::Critical); break;
    case BoxKind::ExclamationOk: box.setIcon(QMessageBox::Warning); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
  box.setStandardButtons(yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok);
  const int answer = box.exec();
  // For a yes/no box, any close other than Yes counts as no.
  return !yesNo || answer == QMessageBox::Yes;
}

}  // namespace modMsgBox
