// The scheduler and the news notices.
#include "frmMain.h"

#include "Module1Agent.h"
#include "core/Module1.h"
#include "core/Module1Change.h"
#include "core/Module1Globals.h"
#include "core/Module1News.h"
#include "core/UtfToString.h"
#include "core/mdlDataDir.h"
#include "core/mdlLocalPics.h"
#include "frmTrayRss.h"
#include "mdlPreviewCleanup.h"
#include "modMsgBox.h"
#include "modTrayIcon.h"
#include "platform/Codec.h"
#include "platform/Numbers.h"
#include "platform/WebRequest.h"

#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QSet>

#include <algorithm>

namespace {

// The floor for the wallpaper change interval, in seconds.
constexpr int32_t kMinChangeIntervalSeconds = 5 * 60;

bool IsWebAddress(const QString& link) {
  return link.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
         link.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

}  // namespace

void frmMain::tmrSheduler_Timer() {
  if (Module1::ProcessEnded) return;
  // A page call or browser handler in progress finishes first.
  if (platform::WebBrowser::PageCallInProgress()) {
    // This is a one-off retry 100 ms later, separate from the timer's own ticks, so a tick is
    // delayed rather than lost.
    QTimer::singleShot(100, this, &frmMain::tmrSheduler_Timer);
    return;
  }
  // Each distinct error is shown once while the agent runs: a fault that lasts would bring
  // the box back at every tick.
  auto trap = [](int number, const QString& description) {
    // The set is static, so it outlives each tick. Its key is the title and the text together, so
    // a new text under the same number shows again.
    static QSet<QString> shown;
    const QString title = QStringLiteral("Pavlune ts error #") + QString::number(number);
    if (shown.contains(title + QLatin1Char('\n') + description)) return;
    shown.insert(title + QLatin1Char('\n') + description);
    modMsgBox::MsgBox(modMsgBox::BoxKind::CriticalOk, description, title);
  };
  QString error;
  // A failed delete ends this tick: no wallpaper change or news check runs until a later tick
  // succeeds.
  KillJpegs(&error);
  if (!error.isEmpty()) {
    trap(70, error);
    return;
  }
  int32_t errNo = 0;
  QString errText;
  int32_t seconds = Module1::GetChangeIntervalSeconds(&errNo, &errText);
  if (errNo != 0) {
    trap(errNo, errText);
    return;
  }
  // A stored interval of 0, a negative one or one below 5 minutes waits 5 minutes.
  seconds = std::max<int32_t>(seconds, kMinChangeIntervalSeconds);
  // The setting must be exactly "1". For example, a stored 60 is raised to 300, so after a change
  // at 10:00 the next one waits until after 10:05.
  if (Module1::Setting(QStringLiteral("chkAutoChangeWallpaper")) == QLatin1String("1") &&
      LastChange.addSecs(seconds) < QDateTime::currentDateTime()) {
    Module1::ChangeWallpaper(Module1::ChangeAny, 0);
    LastChange = QDateTime::currentDateTime();
  }
  if (platform::Val(Module1::Setting(QStringLiteral("chkShowNotifications"))) == 1 &&
      (!LastRssCheck.isValid() || LastRssCheck.addSecs(3600) < QDateTime::currentDateTime())) {
    // The time is taken before sending, so a failed request also waits the full hour.
    LastRssCheck = QDateTime::currentDateTime();
    WHRSS->Open(platform::ServiceBaseUrl() + Language() + QStringLiteral("/rss/?fromagent=1&isutf=yes"), true);
    WHRSS->SetUserAgent(Module1::UserAgent());
    WHRSS->SetReplyKind(platform::ReplyKind::List);
    WHRSS->Send();
  }
  mdlPreviewCleanup::DeleteUnusedCacheFilesLater();
}

// Removes .jpg files in the favorites folder last modified over an hour ago, hidden ones included,
// and skips symbolic links. Only the first failure is reported, and the loop still tries the rest.
void frmMain::KillJpegs(QString* errorText) {
  const QDir dir(mdlDataDir::GetDataDir() + QStringLiteral("favorites"));
  const QDateTime limit = QDateTime::currentDateTime().addSecs(-3600);
  const QFileInfoList files =
      dir.entryInfoList({QStringLiteral("*.jpg")}, QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
  for (const QFileInfo& fi : files) {
    if (fi.isSymLink()) continue;
    if (!(fi.lastModified() < limit)) continue;
    QFile f(fi.absoluteFilePath());
    if (!f.remove() && errorText && errorText->isEmpty()) *errorText = QStringLiteral("Permission denied");
  }
}

// Each response starts a fresh buffer, so a second reply never appends to the first.
void frmMain::WHRSS_OnResponseStart() { RssBuffer.clear(); }

void frmMain::WHRSS_OnResponseDataAvailable(const QByteArray& block) { RssBuffer += Module1::BytesToString(block); }

void frmMain::WHRSS_OnResponseFinished() {
  // An error page is no feed.
  if (!platform::IsSuccessStatus(WHRSS->Status())) return;
  const Module1::NewsItem item = Module1::ParseNewsReply(Module1::StringToBytes(RssBuffer));
  if (!item.found) return;  // no item: nothing to record
  const QString& title = item.title;
  const QString& date = item.date;
  // Only web addresses are recorded and opened, in the form the settings file reads back.
  const QString link = Module1::NewsLinkForStore(item.link);
  const QString last = Module1::SettingsIni.Value(QStringLiteral("rss"), QStringLiteral("lasturl"));
  const bool lastShort = platform::IsNulText(last) || last.size() <= 7;
  // The link is recorded; when the file cannot take it, the old one stays in memory too.
  auto record = [&] {
    Module1::SettingsIni.setValue(QStringLiteral("rss"), QStringLiteral("lasturl"), link);
    // Keeping the old value in memory means the next hourly check sees the link as new again and
    // retries the write.
    if (!Module1::SettingsIni.UpdateFile()) Module1::SettingsIni.setValue(QStringLiteral("rss"), QStringLiteral("lasturl"), last);
  };
  // A notice is shown only for a non-empty link that differs from the recorded one.
  if (link != Module1::NewsLinkForStore(last) && !link.isEmpty() && !lastShort) {
    record();
    modTrayIcon::ShowTrayIcon(TrayRss.get(), title, QStringLiteral("Pavlune RSS"), 4, 0, 15000);
    TrayRss->RssUrl = link;
    tmrRssIcon.start();
    int16_t day = 0, month = 0, year = 0;
    QString dateText;
    // The date is read as two-digit day, two-digit month and the year from character 7 on. Any
    // part that fails the strict conversion, or a date that does not exist, leaves the date label
    // empty.
    if (platform::StrictToInt(date.mid(0, 2), &day) && platform::StrictToInt(date.mid(3, 2), &month) &&
        platform::StrictToInt(date.mid(6), &year)) {
      const QDate d(year, month, day);
      if (d.isValid()) dateText = QLocale::system().toString(d, QLocale::ShortFormat);
    }
    lblRSSDate->setText(dateText);
    lblRSSTitle->setText(title);
    RssLink = link;
    ShowRss();
  } else if (!link.isEmpty()) {
    record();
  }
}

void frmMain::RssIconTimerProc() {
  // Stopped first so the timer removes the tray icon only once.
  tmrRssIcon.stop();
  modTrayIcon::RemoveTrayIcon(TrayRss.get());
}

void frmMain::ShowRss() {
  imgRSS->show();
  lblRSSTitle->show();
  lblRSSDate->show();
  cmdRSSClose->show();
}

void frmMain::CloseRss() {
  imgRSS->hide();
  lblRSSTitle->hide();
  lblRSSDate->hide();
  cmdRSSClose->hide();
  modTrayIcon::RemoveTrayIcon(TrayRss.get());
}

void frmMain::cmdRSSClose_Click() { CloseRss(); }

void frmMain::lblRSSTitle_Click() {
  // A link that is not a web address is not opened, but the notice still closes.
  if (IsWebAddress(RssLink)) Browser->Navigate(RssLink);
  CloseRss();
}

bool frmMain::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::MouseMove) {
    // Hovering the title underlines it as a link. Moving onto the date or the icon removes the
    // underline again.
    if (watched == lblRSSTitle) {
      lblRSSTitle->setCursor(Qt::PointingHandCursor);
      QFont f = lblRSSTitle->font();
      if (!f.underline()) {
        f.setUnderline(true);
        lblRSSTitle->setFont(f);
      }
    } else if (watched == lblRSSDate || watched == imgRSS) {
      QFont f = lblRSSTitle->font();
      f.setUnderline(false);
      lblRSSTitle->setFont(f);
    } else if (watched == imgToolbarBackgroundLabel) {
      imgToolbarBackground_MouseMove();
    }
  } else if (e->type() == QEvent::MouseButtonRelease && watched == lblRSSTitle) {
    // A left release on the title is consumed, so the label sees no click of its own.
    if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      lblRSSTitle_Click();
      return true;
    }
  } else if (e->type() == QEvent::KeyPress && watched == txtAdress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      // Modifiers are packed into the bits txtAdress_KeyDown tests.
      int shift = 0;
      if (k->modifiers() & Qt::ShiftModifier) shift |= 1;
      if (k->modifiers() & Qt::ControlModifier) shift |= 2;
      if (k->modifiers() & Qt::AltModifier) shift |= 4;
      txtAdress_KeyDown(13, shift);
      return true;
    }
  } else if (e->type() == QEvent::MouseButtonRelease && watched == txtAdress) {
    // Deferred so the edit handles the release and sets the caret before txtAdress_Click reads it.
    QTimer::singleShot(0, this, &frmMain::txtAdress_Click);
  }
  return QWidget::eventFilter(watched, e);
}
