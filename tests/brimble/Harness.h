#pragma once
// Process-test helpers for the helper program: a temporary installation folder with a language
// file, settings, starting brimble runs and a service with options.
#include "TestEnv.h"

#include <QImage>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace brimbletest {

// The texts that the runs read from the test's language file.
inline const QString kTitle = QStringLiteral("Pavlune Agent");
inline const QString kNoSizes = QStringLiteral("This wallpaper cannot be fetched.");
inline const QString kAskSet = QStringLiteral("Set this wallpaper as your background?");

// A user with data folder, settings.ini (language en plus `extraSettings` lines of section
// PavluneSettings) and an installation folder of its own holding lang/en.ini.
class HelperEnv {
 public:
  explicit HelperEnv(const QString& screen = QStringLiteral("1920x1080"), const QString& extraSettings = {});
  testsupport::TempEnv& env() { return env_; }
  QString dataDir() const { return env_.dataDir(); }
  QString installDir() const { return env_.root() + QStringLiteral("/install"); }
  QString boxRecord() const { return env_.root() + QStringLiteral("/boxes.txt"); }
  void writeSettings(const QString& extraSettings) const;

  // Environment of a run: the answer to message boxes and their record.
  QProcessEnvironment runEnvironment(const QString& answer = QStringLiteral("yes")) const;

  // Runs brimble with one argument (the starters' form) and waits for its end.
  int run(const QString& command, const QString& answer = QStringLiteral("yes"), int timeoutMs = 60000) const;
  // Runs brimble in the given environment and waits for its end; `errors` gets its stderr.
  int runIn(const QString& command, const QProcessEnvironment& environment, QString* errors = nullptr) const;
  // Starts a run without waiting.
  std::unique_ptr<QProcess> start(const QString& command, const QString& answer = QStringLiteral("yes")) const;

  // A run under a fault that the test makes real:
  //  - FileSizeLimit: RLIMIT_FSIZE 0 with SIGXFSZ ignored (every write that grows a file fails
  //    with "File too large", as on a full disk);
  //  - ReadOnlyData: the data folder mounted read-only in a mount namespace of the run's own
  //    (as root), else with its write permissions taken away.
  // Boxes go to the run's standard error (a pipe: no file size limit applies) and come back in
  // `boxes`, one record line each.
  enum class Fault { FileSizeLimit, ReadOnlyData };
  struct FaultRun {
    int code = -1;
    QStringList boxes;
    bool skipped = false;  // the fault could not be made here
  };
  FaultRun runWithFault(Fault fault, const QString& command, const QString& answer = QStringLiteral("yes")) const;

  // Lines of the box record, the desktop record and the log.
  QStringList boxes() const;
  QStringList desktopChanges() const;
  QStringList logLines() const;
  QString cwpPath() const;
  // Ids in favorites/base.bin, in stored order (read without a lock).
  QStringList storeIds() const;

 private:
  testsupport::TempEnv env_;
};

// The local service with extra options (e.g. "--fail-pictures", "drop"); sets
// PAVLUNE_SERVICE_URL while it lives.
class ServiceWith {
 public:
  explicit ServiceWith(const QStringList& options);
  ~ServiceWith();
  bool ok() const { return port_ > 0; }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }

 private:
  std::unique_ptr<QProcess> proc_;
  int port_ = 0;
  std::unique_ptr<testsupport::ScopedEnv> url_;
};

// Writes favorites/base.bin with one record per id (as the helper writes them) and an 8x8
// bitmap per id.
void SeedStore(const QString& dataDir, const QStringList& ids);
// Names of the files in a folder (no sub-folders), sorted.
QStringList FilesIn(const QString& folder);

// Synchronous GET of a service path as a picture.
QImage FetchPicture(const QString& url);
// A file of exactly `size` bytes (parent folders made).
void WriteSizedFile(const QString& path, qint64 size);
// The list sorted, for order-free comparisons.
QStringList Sorted(QStringList l);

// The exact expectation of a fitting: the source resampled to tw x th, then the W x H block
// at (cx, cy), in 24-bit colour (as a BMP keeps it).
QImage ExpectedFit(const QImage& source, int tw, int th, int cx, int cy, int W, int H);

// Largest difference of one colour channel between two pictures of the same size; -1 when
// the sizes differ.
int MaxChannelDifference(const QImage& a, const QImage& b);

// Peak signal-to-noise ratio of b against a (same size) over the colour channels, in dB; 99
// when they are equal. A fitting is within about 53 dB of ExpectedFit (its two stages run as one
// pass, without the intermediate's rounding); a block one row or column off is below 40 dB.
double Psnr(const QImage& a, const QImage& b);

// The BMP at path (a null picture when it is missing or unreadable).
// A folder path without its trailing slashes.
inline QString Folder(const QString& path) {
  QString f = path;
  while (f.endsWith('/')) f.chop(1);
  return f;
}

inline QImage LoadBmp(const QString& path) {
  QImage img;
  img.load(path, "BMP");
  return img;
}

}  // namespace brimbletest
