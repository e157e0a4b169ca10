/*
 * Gives process tests a throwaway user for the brimble helper and tools to judge its runs.
 * HelperEnv builds the installation folder, language file and settings, then launches brimble with
 * one command in an environment that answers and records message boxes. Afterwards its readers
 * pull back the box record, desktop record, log and favorites store. ServiceWith starts the local
 * service and publishes its URL while it lives. Free functions seed stores, and they compare
 * output pictures against an exact resampling.
 */
#include "Harness.h"

#include "core/mdlFavorites.h"
#include "core/mdlMyPicResize.h"
#include "platform/Registry.h"
#include "platform/SharedFile.h"
#include "platform/WebRequest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <cmath>
#include <unistd.h>

namespace brimbletest {

// Writes lang/en.ini as CRLF ini lines so the three texts from Harness.h are what runs read. It
// also points the registry value InstallPath at the temporary installation folder before the
// settings are written.
HelperEnv::HelperEnv(const QString& screen, const QString& extraSettings) : env_(screen) {
  QDir().mkpath(installDir() + "/lang");
  QFile lang(installDir() + "/lang/en.ini");
  if (lang.open(QIODevice::WriteOnly)) {
    lang.write(("[frmMain]\r\n0001=" + kTitle + "\r\n\r\n[frmSettings]\r\n0021=Close\r\n\r\n[supportexe]\r\n0001=" +
                kNoSizes + "\r\n0002=" + kAskSet + "\r\n")
                   .toUtf8());
    lang.close();
  }
  platform::Registry::SetString(platform::Registry::LocalMachine, "software\\pavlune agent", "InstallPath",
                                installDir());
  writeSettings(extraSettings);
}

// Rewrites settings.ini whole and atomically: language=en first, then each non-empty line of
// extraSettings, trimmed and ended with CRLF. For example, the text "a=1", an empty line and " b=2
// " give the lines a=1 and b=2.
void HelperEnv::writeSettings(const QString& extraSettings) const {
  QDir().mkpath(dataDir());
  QString text = "[PavluneSettings]\r\nlanguage=en\r\n";
  for (const QString& line : extraSettings.split('\n', Qt::SkipEmptyParts)) text += line.trimmed() + "\r\n";
  platform::WriteFileAtomic(dataDir() + "settings.ini", text.toUtf8());
}

QProcessEnvironment HelperEnv::runEnvironment(const QString& answer) const {
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert("PAVLUNE_AUTO_ANSWER", answer);
  e.insert("PAVLUNE_MSGBOX_RECORD", boxRecord());
  // The offscreen Qt platform lets runs create windows without a display.
  e.insert("QT_QPA_PLATFORM", "offscreen");
  return e;
}

// Standard output is discarded and standard error goes to the test's own. The start wait is not
// checked, so the caller gets the process even when it failed to start.
std::unique_ptr<QProcess> HelperEnv::start(const QString& command, const QString& answer) const {
  auto p = std::make_unique<QProcess>();
  p->setProgram(testsupport::StagePath("brimble"));
  p->setArguments({command});
  p->setProcessEnvironment(runEnvironment(answer));
  p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p->setStandardOutputFile(QProcess::nullDevice());
  p->start();
  p->waitForStarted(10000);
  return p;
}

// Returns -1 when the start fails, or when the run outlives 60 seconds and is killed. Returns -2
// after a crash, otherwise the exit code. errors is filled only when the run finishes in time.
int HelperEnv::runIn(const QString& command, const QProcessEnvironment& environment, QString* errors) const {
  QProcess p;
  p.setProgram(testsupport::StagePath("brimble"));
  p.setArguments({command});
  p.setProcessEnvironment(environment);
  p.setStandardOutputFile(QProcess::nullDevice());
  p.start();
  if (!p.waitForStarted(10000)) return -1;
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished(3000);
    return -1;
  }
  if (errors) *errors = QString::fromUtf8(p.readAllStandardError());
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

// Gives the same result codes as runIn but uses the caller's timeout, and stderr is forwarded
// rather than captured.
int HelperEnv::run(const QString& command, const QString& answer, int timeoutMs) const {
  auto p = start(command, answer);
  if (!p->waitForFinished(timeoutMs)) {
    p->kill();
    p->waitForFinished(3000);
    return -1;
  }
  return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
}

HelperEnv::FaultRun HelperEnv::runWithFault(Fault fault, const QString& command, const QString& answer) const {
  FaultRun result;
  QProcess p;
  QProcessEnvironment e = runEnvironment(answer);
  // Box records go to the run's stderr pipe instead of the record file, so a size limit or a
  // read-only folder cannot lose them.
  e.insert("PAVLUNE_MSGBOX_RECORD", "/dev/stderr");
  p.setProcessEnvironment(e);
  p.setStandardOutputFile(QProcess::nullDevice());
  const QString brimble = testsupport::StagePath("brimble");
  const QString folder = QDir::cleanPath(dataDir());
  bool chmodded = false;
  if (fault == Fault::FileSizeLimit) {
    p.setProgram("/bin/bash");
    // bash ignores SIGXFSZ, sets the file size limit to 0 and execs brimble. In the -c form, $0 is
    // the brimble path and $@ the command. The ignored signal survives exec, so growing writes
    // fail instead of killing the run.
    p.setArguments({"-c", "trap '' XFSZ; ulimit -f 0 && exec \"$0\" \"$@\"", brimble, command});
  } else if (::geteuid() == 0) {
    // As root, a private mount namespace bind-mounts the data folder onto itself and remounts it
    // read-only for this run only. Here $0 is the folder and $@ is brimble with its command. Exit
    // 77 marks that the mounts failed.
    p.setProgram("unshare");
    p.setArguments({"-m", "--propagation", "private", "/bin/sh", "-c",
                    "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\" \"$0\" || exit 77; exec \"$@\"",
                    folder, brimble, command});
  } else {
    // Without root, permission bits hold.
    chmodded = true;
    // Clears write bits on the whole data folder tree; the owner's write bits are given back once
    // the run has ended.
    QProcess::execute("chmod", {"-R", "a-w", folder});
    p.setProgram(brimble);
    p.setArguments({command});
  }
  p.start();
  if (!p.waitForStarted(10000)) return result;
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished(3000);
  }
  if (chmodded) QProcess::execute("chmod", {"-R", "u+w", folder});
  result.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
  const QString err = QString::fromUtf8(p.readAllStandardError());
  // The fault counts as not made when the mount script exited with 77 or unshare itself reported
  // an error; such runs return no boxes.
  if (result.code == 77 || (fault == Fault::ReadOnlyData && !chmodded && err.contains("unshare:"))) {
    result.skipped = true;
    return result;
  }
  // Only stderr lines that begin with a box kind and a tab are records; any other diagnostics are
  // dropped.
  static const QRegularExpression record("^(ok|question|yesno|critical)\t");
  for (const QString& line : err.split('\n'))
    if (record.match(line).hasMatch()) result.boxes << line;
  return result;
}

// A missing or unreadable file gives an empty list, and empty lines are dropped.
static QStringList Lines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

QStringList HelperEnv::boxes() const { return Lines(boxRecord()); }
QStringList HelperEnv::desktopChanges() const { return Lines(env_.desktopRecord()); }
QStringList HelperEnv::logLines() const {
  QStringList out;
  // Carriage returns left by CRLF line ends are removed after splitting on newlines.
  for (QString l : Lines(dataDir() + "log.txt")) out << l.remove('\r');
  return out;
}

// Returns the raw contents of cwp.path without trimming.
QString HelperEnv::cwpPath() const { return QString::fromUtf8(platform::ReadWholeFile(dataDir() + "cwp.path")); }

QStringList HelperEnv::storeIds() const {
  QStringList ids;
  bool ok = false;
  // A missing or unreadable store gives an empty list.
  const QByteArray data = platform::ReadWholeFile(dataDir() + "favorites/base.bin", &ok);
  if (!ok) return ids;
  for (const auto& f : mdlFavorites::ParseStore(data)) ids << f.WallpaperId;
  return ids;
}

// The options follow --port 0, and the port actually listened on is learned from the service's
// merged output.
ServiceWith::ServiceWith(const QStringList& options) : proc_(std::make_unique<QProcess>()) {
  proc_->setProgram(testsupport::StagePath("pavlune-service"));
  proc_->setArguments(QStringList{"--port", "0"} + options);
  proc_->setProcessChannelMode(QProcess::MergedChannels);
  proc_->start();
  if (!proc_->waitForStarted(10000)) return;
  static const QRegularExpression re("listening on 127\\.0\\.0\\.1:(\\d+)");
  QByteArray out;
  // Polls up to 200 times for 50 ms each, about 10 seconds, stopping once a port is found or the
  // service exits. Output is accumulated because the line can arrive in pieces. When no port is
  // found, ok() is false and PAVLUNE_SERVICE_URL is left unset.
  for (int i = 0; i < 200 && port_ == 0 && proc_->state() == QProcess::Running; ++i) {
    proc_->waitForReadyRead(50);
    out += proc_->readAll();
    const auto m = re.match(QString::fromUtf8(out));
    if (m.hasMatch()) port_ = m.captured(1).toInt();
  }
  if (port_ > 0) url_ = std::make_unique<testsupport::ScopedEnv>("PAVLUNE_SERVICE_URL", baseUrl());
}

ServiceWith::~ServiceWith() {
  // The environment variable is restored before the service stops. A service that ignores
  // terminate for 3 seconds is killed.
  url_.reset();
  if (proc_->state() != QProcess::NotRunning) {
    proc_->terminate();
    if (!proc_->waitForFinished(3000)) {
      proc_->kill();
      proc_->waitForFinished(3000);
    }
  }
}

// Each id gets a 1920x1080 record whose FileName is the absolute path of its red 8x8 BMP;
// duplicate ids give duplicate records over one file.
void SeedStore(const QString& dataDir, const QStringList& ids) {
  QDir().mkpath(dataDir + "favorites");
  QList<mdlFavorites::FavoriteRecord> records;
  for (const QString& id : ids) {
    mdlFavorites::FavoriteRecord f;
    f.Resolution = {"1920x1080", 1920, 1080, ""};
    f.WallpaperId = id;
    f.FileName = dataDir + "favorites/" + id + ".bmp";
    records.append(f);
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::red);
    img.save(dataDir + "favorites/" + id + ".bmp", "BMP");
  }
  platform::WriteFileAtomic(dataDir + "favorites/base.bin", mdlFavorites::EncodeStore(records));
}

// Includes hidden files and sorts by name; folders, including . and .., are excluded by
// QDir::Files.
QStringList FilesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

QImage FetchPicture(const QString& url) {
  // A body that does not decode as a picture leaves a null image, and converting it keeps it null.
  const QByteArray body = platform::HttpGet(url, QStringLiteral("pavlune test"));
  QImage img;
  img.loadFromData(body);
  return img.convertToFormat(QImage::Format_RGB32);
}

// Copies the source row by row into a PixelArray, resamples it to tw x th, then copies the W x H
// block at (cx, cy) with alpha forced opaque. Pixels past the resampled edge stay black. For a
// 2000x1125 fit at (40, 22) into 1920x1080, columns 40 to 1959 and rows 22 to 1101 are used.
QImage ExpectedFit(const QImage& source, int tw, int th, int cx, int cy, int W, int H) {
  const QImage src = source.convertToFormat(QImage::Format_RGB32);
  platform::PixelArray px;
  px.width = src.width();
  px.height = src.height();
  px.px.resize(size_t(px.width) * px.height);
  for (int y = 0; y < px.height; ++y) {
    const auto* line = reinterpret_cast<const uint32_t*>(src.constScanLine(y));
    std::copy(line, line + px.width, px.px.begin() + size_t(y) * px.width);
  }
  const platform::PixelArray r = mdlMyPicResize::MyPicResize(px, px.width, px.height, tw, th);
  QImage out(W, H, QImage::Format_RGB32);
  out.fill(0xFF000000u);
  for (int y = 0; y < H && cy + y < r.height; ++y)
    for (int x = 0; x < W && cx + x < r.width; ++x)
      reinterpret_cast<uint32_t*>(out.scanLine(y))[x] = 0xFF000000u | r.at(cx + x, cy + y);
  return out;
}

// Compares the channels at shifts 0, 8 and 16 of each RGB32 pixel (blue, green, red) and ignores
// alpha. For example, 0xFF102030 against 0xFF10202A gives 6.
int MaxChannelDifference(const QImage& a0, const QImage& b0) {
  if (a0.size() != b0.size()) return -1;
  const QImage a = a0.convertToFormat(QImage::Format_RGB32);
  const QImage b = b0.convertToFormat(QImage::Format_RGB32);
  int worst = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* la = reinterpret_cast<const uint32_t*>(a.constScanLine(y));
    const auto* lb = reinterpret_cast<const uint32_t*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x)
      for (int s = 0; s < 24; s += 8)
        worst = std::max(worst, std::abs(int((la[x] >> s) & 0xFF) - int((lb[x] >> s) & 0xFF)));
  }
  return worst;
}

// Returns 0 for mismatched sizes or a null first picture. The squared error is averaged over three
// channels per pixel. An MSE of 1 gives 10*log10(65025), about 48.1 dB, and equal pictures return
// 99 instead of infinity.
double Psnr(const QImage& a0, const QImage& b0) {
  if (a0.size() != b0.size() || a0.isNull()) return 0;
  const QImage a = a0.convertToFormat(QImage::Format_RGB32);
  const QImage b = b0.convertToFormat(QImage::Format_RGB32);
  double se = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* la = reinterpret_cast<const uint32_t*>(a.constScanLine(y));
    const auto* lb = reinterpret_cast<const uint32_t*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x)
      for (int s = 0; s < 24; s += 8) {
        const double d = double((la[x] >> s) & 0xFF) - double((lb[x] >> s) & 0xFF);
        se += d * d;
      }
  }
  const double mse = se / (double(a.width()) * a.height() * 3);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

void WriteSizedFile(const QString& path, qint64 size) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  // ASSERT_TRUE returns from this void function on failure, so the file may then be missing or
  // short. QFile::resize extends the file with zero bytes up to size.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_TRUE(f.resize(size));
}

// Takes the list by value, so the caller's list keeps its order.
QStringList Sorted(QStringList l) {
  l.sort();
  return l;
}

}  // namespace brimbletest
