#include "frmUpdate.h"

#include "frmSettings.h"

#include "core/Module1.h"
#include "core/Module1Globals.h"
#include "core/Module1Language.h"
#include "core/mdlDataDir.h"
#include "korvex32/korvex32.h"
#include "platform/Desktop.h"
#include "platform/Numbers.h"
#include "platform/Process.h"
#include "platform/Screen.h"
#include "platform/WebRequest.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>
#include <QTimer>

#include <unistd.h>

using Module1Windows::ClickLabel;
using Module1Windows::FormWindow;
using Module1Windows::PlaceTwips;

namespace {

QString T(const char* key) { return Module1::LangText(QStringLiteral("Updater"), QLatin1String(key)); }

// The agent's page: service base URL + language + "/agent/", ended at a NUL.
QString SiteUrl() {
  return Module1Windows::UpToNul(platform::ServiceBaseUrl() + Module1::Setting(QStringLiteral("language")) +
                                 QStringLiteral("/agent/"));
}

const char16_t* Utf16(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

// SHA-256 of a file's bytes; empty when it cannot be read.
QByteArray FileHash(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Sha256);
  if (!h.addData(&f)) return {};
  return h.result();
}

// A picture of width by 15 pixels shaded from top to bottom.
QImage VerticalShade(int width, const QColor& top, const QColor& bottom) {
  QImage img(width, 15, QImage::Format_RGB32);
  QPainter p(&img);
  QLinearGradient g(0, 0, 0, 15);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.fillRect(img.rect(), g);
  return img;
}

// The bar's background: a sunken trough of 593 by 15 pixels.
QImage BarBackground() {
  QImage img = VerticalShade(593, QColor(0xd8, 0xd8, 0xd8), QColor(0xf4, 0xf4, 0xf4));
  QPainter p(&img);
  p.setPen(QColor(0x9a, 0x9a, 0x9a));
  p.drawRect(0, 0, 592, 14);
  return img;
}

// The bar's fill picture: 6 by 15 pixels.
QImage BarFill() { return VerticalShade(6, QColor(0x7c, 0xd6, 0x5a), QColor(0x2e, 0x9a, 0x1e)); }

}  // namespace

struct frmUpdateControls {
  QLabel* lbl1;
  QLabel* picProgressBar;
  QImage barBackground;  // picProgressBar's background bitmap
  QImage barCanvas;      // background plus what was painted on it
  QImage imgPB;          // the fill picture
  QLabel* lbl3;
  QLabel* Label8;
  QLabel* lbl4;
  QLabel* lbl5;
  ClickLabel* lblSite;
};

frmUpdate::Controls& frmUpdate::c() {
  Load();
  // A load whose update ended by unloading the window again: the caller gets a window in its
  // design state, hidden, without a second update.
  if (!c_) Create();
  return *c_;
}

void frmUpdate::Show() {
  if (form_) {
    BringForward();
    return;
  }
  Load();
}

void frmUpdate::Create() {
  FormWindow* f = NewWindow(9495, 2940);
  Controls& k = *c_;

  auto label = [f](double l, double t, double w, double h) { return Module1Windows::PlainLabel(f, l, t, w, h); };
  k.lbl1 = label(300, 180, 8895, 420);
  Module1Windows::SetTitleFont(k.lbl1);
  k.picProgressBar = new QLabel(f);
  PlaceTwips(k.picProgressBar, 300, 720, 8895, 255);
  k.picProgressBar->setScaledContents(true);
  k.barBackground = BarBackground().scaled(k.picProgressBar->size());
  k.barCanvas = k.barBackground;
  k.picProgressBar->setPixmap(QPixmap::fromImage(k.barCanvas));
  k.imgPB = BarFill();
  k.lbl3 = label(300, 1110, 1800, 300);
  k.Label8 = label(2160, 1110, 1200, 300);
  k.Label8->setText(QStringLiteral("0%"));
  k.lbl4 = label(300, 1680, 8895, 300);
  k.lbl5 = label(300, 1980, 8895, 300);
  k.lblSite = Module1Windows::LinkLabel(f, 300, 2280, 8895, 300);
  k.lblSite->setText(SiteUrl());
  k.lblSite->onClick = On(f, &frmUpdate::lblSite_Click);
}

void frmUpdate::Form_Load() {
  try {
    Controls& k = *c_;
    // 2. Fonts and icons.
    Module1::SetFormFonts(form_);
    form_->setWindowIcon(QIcon(mdlDataDir::GetInstallPath() + QStringLiteral("/update.ico")));
    // 3. Settings and language afresh.
    Module1::SettingsIni.setFileName(mdlDataDir::GetDataDir() + QStringLiteral("settings.ini"));
    Module1::LangIni.setFileName(Module1::LanguageFilePath(Module1::Setting(QStringLiteral("language"))));
    // 4. Texts.
    form_->setWindowTitle(T("0001"));
    k.lbl1->setText(T("0002"));
    k.lbl3->setText(T("0004"));
    k.lbl4->setText(T("0005"));
    k.lbl5->setText(T("0006"));
    // 5. Show and paint.
    if (!form_->isVisible()) Module1Windows::PlaceForShow(form_);
    form_->show();
    QCoreApplication::processEvents();
  } catch (...) {
  }
  // 6. One download at a time.
  if (!UpdateRunning) {
    UpdateRunning = true;
    update();
    UpdateRunning = false;
  }
}

void frmUpdate::Form_Unload() { StopDownloadThread(hDownloadThread); }

QString frmUpdate::InstallerPath() { return mdlDataDir::GetDataDir() + QStringLiteral("update.exe"); }

QString frmUpdate::InstallerUrl() { return platform::ServiceBaseUrl() + QStringLiteral("agent/pavlune_agent_setup.exe"); }

void frmUpdate::update() {
  const QString path = InstallerPath();
  if (Module1::FileExists(path)) QFile::remove(path);
  int32_t result = 0;
  if (DFP(InstallerUrl(), path, result)) {
    UpdateComplete();
    return;
  }
  if (result != 2)
    Module1Windows::MsgBox(T("0008"), QMessageBox::Ok, QMessageBox::Critical);
  Unload();
}

bool frmUpdate::DFP(const QString& URL, const QString& localpath, int32_t& otvet) {
  EraseProgress();
  downloadedSize_ = -1;
  downloadedHash_.clear();
  otvet = DownloadFileProgress(Utf16(URL), Utf16(localpath), &Module1::UpdateProgress);
  const bool ok = otvet != 0 && otvet != 2;
  if (ok) {
    downloadedSize_ = QFileInfo(localpath).size();
    downloadedHash_ = FileHash(localpath);
  }
  return ok;
}

void frmUpdate::EraseProgress() {
  Controls& k = c();
  k.barCanvas = k.barBackground;
  k.picProgressBar->setPixmap(QPixmap::fromImage(k.barCanvas));
}

void frmUpdate::ShowProgress(int32_t total, int32_t done) {
  if (total <= 0) return;  // the library reports a positive total
  Controls& k = c();
  const int tppx = platform::Screen::TwipsPerPixelX();
  const double w = double(k.picProgressBar->width()) * tppx;
  const double fill = double(platform::RoundHalfEven((w - 30) * double(done) / double(total)));
  {
    QPainter p(&k.barCanvas);
    const int x = Module1Windows::TwipsToPixelsX(15);
    const int width = Module1Windows::TwipsToPixelsX(fill);
    if (width > 0) p.drawImage(QRect(x, 0, width, k.imgPB.height()), k.imgPB);
  }
  k.picProgressBar->setPixmap(QPixmap::fromImage(k.barCanvas));
  k.Label8->setText(QString::number(platform::RoundHalfEven(double(done) / double(total) * 100)) + u'%');
  QCoreApplication::processEvents();
}

QImage frmUpdate::ProgressPicture() { return c().barCanvas; }

QStringList frmUpdate::InstallerArguments(const QString& language, const QString& installPath) {
  // The parameters as one text end at a NUL (a missing language value is the NUL text).
  const qsizetype nul = language.indexOf(QChar(u'\0'));
  if (nul >= 0) return {QStringLiteral("/LANG=") + language.left(nul)};
  return {QStringLiteral("/LANG=") + language, QStringLiteral("/SILENT"),
          QStringLiteral("/DIR=") + Module1Windows::UpToNul(installPath)};
}

// The installer runs only when it is the regular file that the last download delivered whole
// (the complete, length-checked reply: same size and SHA-256 as when the download ended); it
// is then made executable for its owner only.
bool frmUpdate::VerifiedInstaller(const QString& path) const {
  const QFileInfo fi(path);
  if (fi.isSymLink() || !fi.isFile() || fi.size() <= 0 || fi.size() != downloadedSize_) return false;
  if (downloadedHash_.isEmpty() || FileHash(path) != downloadedHash_) return false;
  return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void frmUpdate::UpdateComplete() {
  if (InstallerStarted || elevating_) return;
  int64_t pid = 0;
  QString elevator;
  const bool newerRoad = platform::Desktop::OsMajorVersion() > 5;
  try {
    clsINI installIni;
    const QString installPath = mdlDataDir::GetInstallPath();
    installIni.setFileName(installPath + QStringLiteral("/settings.ini"));
    const QString language = installIni.Value(QStringLiteral("PavluneSettings"), QStringLiteral("language"));
    const QString file = InstallerPath();
    QStringList args = InstallerArguments(language, installPath);
    QString program = file;
    if (newerRoad) {
      // "runas": raised rights are asked for only where the person may not write the
      // installation folder. Without an elevation program the installer could not do its work
      // there: it is not started, as after a refusal.
      const bool writable = InstallFolderWritable
                                ? InstallFolderWritable(installPath)
                                : ::access(QFile::encodeName(installPath).constData(), W_OK) == 0;
      if (!writable) {
        elevator = QStandardPaths::findExecutable(ElevationProgram);
        if (elevator.isEmpty()) {
          StartRefused();
          return;
        }
        args.prepend(file);
        program = elevator;
      }
    }
    if (VerifiedInstaller(file))
      pid = StartProcess ? StartProcess(program, args) : platform::Process::Start(program, args);
  } catch (...) {
    pid = 0;
  }
  if (newerRoad && pid == 0) {
    StartRefused();
    return;
  }
  if (!elevator.isEmpty() && !StartProcess) {
    // The elevation program asks first: the agent ends only once the installer runs.
    elevating_ = true;
    Unload();
    WatchElevation(pid, elevator);
    return;
  }
  InstallerStarted = true;
  Unload();
  if (OnInstallerStarted) OnInstallerStarted();
}

void frmUpdate::StartRefused() {
  frmSettings::Instance().lblUpdate()->setText(
      Module1::LangText(QStringLiteral("frmsettings"), QStringLiteral("0026")));
  if (ShowMainTrayIcon) ShowMainTrayIcon();
  Unload();
}

// Until the elevated process runs something else than the elevation program, the person may
// still refuse: an end with 126 or 127 (dismissed or failed authorisation) keeps the agent
// running as after a refused start; any other change means the installer runs, and the agent
// ends.
void frmUpdate::WatchElevation(int64_t pid, const QString& elevator) {
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, timer, [this, timer, pid, elevator] {
    const int status = platform::Process::ExitStatus(pid);
    if (status < 0) {
      const QStringList cmd = platform::Process::CommandLine(pid);
      // Empty: ending, its status follows. The elevation program shows as itself (a binary)
      // or as the script its interpreter runs.
      if (cmd.isEmpty() || cmd.value(0) == elevator || cmd.value(1) == elevator) return;
    }
    timer->deleteLater();
    elevating_ = false;
    if (status == 126 || status == 127) {
      // Refused: no message (a connection error text would mislead); the settings window's
      // link and the tray icon tell the update is still there.
      StartRefused();
      return;
    }
    InstallerStarted = true;
    if (OnInstallerStarted) OnInstallerStarted();
  });
  timer->start(100);
}

void frmUpdate::lblSite_Click() { Module1Windows::OpenPage(SiteUrl()); }

QLabel* frmUpdate::lbl1() { return c().lbl1; }
QLabel* frmUpdate::picProgressBar() { return c().picProgressBar; }
QLabel* frmUpdate::lbl3() { return c().lbl3; }
QLabel* frmUpdate::Label8() { return c().Label8; }
QLabel* frmUpdate::lbl4() { return c().lbl4; }
QLabel* frmUpdate::lbl5() { return c().lbl5; }
ClickLabel* frmUpdate::lblSite() { return c().lblSite; }
