/*
 * Shows one message box and returns whether it was accepted; with the auto-answer variable set, it
 * answers at once, never builds a window, and may append a record line. FitTitle runs after the
 * box is built, because it needs the box's grid layout and title.
 */
#include "core/MsgBoxSeam.h"

#include "platform/Codec.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace MsgBoxSeam {

namespace {

QString Shown(const QString& t) { return platform::IsNulText(t) ? QString() : t; }

// Backslashes are doubled first so that the escapes added afterwards are not doubled too; "a\b"
// plus a newline becomes a\\b\n.
QString Escaped(QString t) {
  t = Shown(t);
  t.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  t.replace(QLatin1Char('\r'), QLatin1String("\\r"));
  t.replace(QLatin1Char('\n'), QLatin1String("\\n"));
  t.replace(QLatin1Char('\t'), QLatin1String("\\t"));
  return t;
}

}  // namespace

void FitTitle(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  // With no grid layout or an empty title there is nothing to widen.
  if (!grid || box.windowTitle().isEmpty()) return;
  // Title bars use a bold face of about the interface's size; the window icon and the buttons
  // take about 140 pixels of the bar.
  QFont font = QApplication::font();
  font.setBold(true);
  // A 200-pixel title gives 200 * 11 / 10 + 140 = 360 pixels.
  const int width = QFontMetrics(font).horizontalAdvance(box.windowTitle()) * 11 / 10 + 140;
  // A zero-height spacer in a new row across every column sets the box's minimum width.
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                grid->columnCount());
}

bool Show(const Box& b, const QString& text, const QString& title) {
  const QByteArray autoAnswer = qgetenv("PAVLUNE_AUTO_ANSWER").trimmed().toLower();
  if (autoAnswer == "yes" || autoAnswer == "no") {
    // An OK box counts as accepted even under "no".
    const bool yes = !b.yesNo || autoAnswer == "yes";
    const QString record = qEnvironmentVariable("PAVLUNE_MSGBOX_RECORD");
    if (!record.isEmpty()) {
      QFile f(record);
      // A record file that cannot be opened is skipped without error.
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
  FitTitle(box);
  const int answer = box.exec();
  // A closed OK box still returns true.
  return !b.yesNo || answer == QMessageBox::Yes;
}

}  // namespace MsgBoxSeam
