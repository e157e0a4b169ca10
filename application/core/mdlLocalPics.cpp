/*
 * Holds the user's photo list in module state and moves it to and from localpic.bin.
 * ParseLocalPics and EncodeLocalPics hold only the byte layout. LoadLocalPics keeps just the
 * records whose photo passes the file test, and SaveLocalPics writes the whole list atomically.
 * SetFileTest can swap that test, and NumberAfterLoad uses the same test to predict the numbering
 * a reload gives. The cache functions tie the preview bitmaps in lp/ to records by the text before
 * the first underscore of each file name.
 */
#include "core/mdlLocalPics.h"

#include "core/Module1.h"
#include "core/clsINI.h"
#include "core/mdlDataDir.h"
#include "platform/Numbers.h"
#include "platform/SharedFile.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace mdlLocalPics {

QList<LocalPic> LocalPics;
int32_t LocalPicCount = 0;

namespace {

// Loaded atomically by PhotoExists, so the pointer may be swapped while another thread runs a
// test; null selects IsPhotoFile.
std::atomic<FileTest> g_fileTest{nullptr};

bool PhotoExists(const QString& path) {
  const FileTest test = g_fileTest.load();
  return test ? test(path) : IsPhotoFile(path);
}

QString ListPath() { return mdlDataDir::GetDataDir() + QStringLiteral("localpic.bin"); }

// Reads the fields in EncodeLocalPics's order. ParseLocalPics drops the record when the reader
// fails anywhere inside it.
LocalPic ReadRecord(platform::BinReader& r) {
  LocalPic p;
  p.Position = r.readInt32();
  p.FileName = r.readText();
  p.CropX = r.readDouble();
  p.CropY = r.readDouble();
  p.Selected = r.readFlag();
  p.CacheId = r.readText();
  p.Rendered = r.readFlag();
  p.Dimensions = r.readText();
  return p;
}

int32_t PositionFrom(const clsINI& settings) {
  const double v = platform::Val(settings.Value(QStringLiteral("LocalPictures"), QStringLiteral("gPosition")));
  // The negated test also catches NaN, and any value whose size reaches INT32_MAX gives 0. With
  // rounding half to even, 2.5 gives 2 and 3.5 gives 4.
  if (!(std::fabs(v) < double(std::numeric_limits<int32_t>::max()))) return 0;
  return int32_t(platform::RoundHalfEven(v));
}

}  // namespace

bool IsPhotoFile(const QString& path) {
  if (path.isEmpty()) return false;
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes and a dangling link fails.
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

void SetFileTest(FileTest test) { g_fileTest.store(test); }

int32_t NumberAfterLoad(int32_t n) {
  // Counts the existing photos before n: with photos 1 and 3 present and 2 missing, n = 3 gives 2.
  if (n < 1 || n > LocalPics.size() || !PhotoExists(LocalPics[n - 1].FileName)) return 0;
  int32_t number = 1;
  for (int32_t i = 0; i < n - 1; ++i)
    if (PhotoExists(LocalPics[i].FileName)) ++number;
  return number;
}

QList<LocalPic> ParseLocalPics(const QByteArray& data) {
  QList<LocalPic> out;
  platform::BinReader r(data);
  const int32_t count = r.readInt32();
  if (!r.ok() || count <= 0) return out;
  // The count never sizes an allocation: reserve only what the bytes left can hold.
  out.reserve(qsizetype(std::min<int64_t>(count, r.remaining() / kMinRecordBytes)));
  for (int32_t i = 0; i < count; ++i) {
    LocalPic p = ReadRecord(r);
    if (!r.ok()) break;  // the file ends inside this record
    out.append(std::move(p));
  }
  return out;
}

QByteArray EncodeLocalPics(const QList<LocalPic>& records) {
  platform::BinWriter w;
  w.writeInt32(int32_t(records.size()));
  for (const LocalPic& p : records) {
    w.writeInt32(p.Position);
    w.writeText(p.FileName);
    w.writeDouble(p.CropX);
    w.writeDouble(p.CropY);
    w.writeFlag(p.Selected);
    w.writeText(p.CacheId);
    w.writeFlag(p.Rendered);
    w.writeText(p.Dimensions);
  }
  return w.data();
}

void LoadLocalPics() {
  bool ok = false;
  const QByteArray data = platform::ReadWholeFile(ListPath(), &ok);
  // On a failed read nothing changes: the list and its count keep their values.
  if (!ok) return;
  QList<LocalPic> read = ParseLocalPics(data);
  QList<LocalPic> kept;
  kept.reserve(read.size());
  for (LocalPic& p : read) {
    p.Selected = false;
    if (PhotoExists(p.FileName)) kept.append(std::move(p));
  }
  LocalPics = std::move(kept);
  LocalPicCount = int32_t(LocalPics.size());
}

bool SaveLocalPics(QString* error) {
  // The list is the truth; a count that strayed from it is not written.
  LocalPicCount = int32_t(LocalPics.size());
  return platform::WriteFileAtomic(ListPath(), EncodeLocalPics(LocalPics), error);
}

void AddLocalPic(const QString& path) {
  clsINI settings;
  settings.setFileName(mdlDataDir::GetDataDir() + QStringLiteral("settings.ini"));
  AddLocalPic(path, settings);
}

void AddLocalPic(const QString& path, const clsINI& settings) {
  LocalPic p;
  p.FileName = path;
  p.Position = PositionFrom(settings);
  LocalPics.append(std::move(p));
  LocalPicCount = int32_t(LocalPics.size());
}

bool IsCacheIdUsed(const QString& id) {
  // Bounded by both the count and the list, so a count that strayed never indexes past the list.
  const qsizetype n = std::min<qsizetype>(LocalPicCount, LocalPics.size());
  for (qsizetype i = 0; i < n; ++i)
    if (LocalPics[i].CacheId == id) return true;
  return false;
}

QString CacheIdFromFileName(const QString& name) {
  // Example: "abc_2.bmp" gives "abc", and "a_b_1.bmp" gives "a".
  const qsizetype k = name.indexOf(QLatin1Char('_'));
  return k < 0 ? QString() : name.left(k);
}

void DeleteUnusedCacheFiles() {
  const QString folder = mdlDataDir::GetDataDir() + QStringLiteral("lp/");
  const QStringList names =
      QDir(folder).entryList({QStringLiteral("*.bmp")}, QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
  if (names.isEmpty()) return;
  // The ids in use, looked up once per file.
  QSet<QString> used;
  const qsizetype n = std::min<qsizetype>(LocalPicCount, LocalPics.size());
  used.reserve(n);
  for (qsizetype i = 0; i < n; ++i) used.insert(LocalPics[i].CacheId);
  for (const QString& name : names)
    if (!used.contains(CacheIdFromFileName(name))) QFile::remove(folder + name);
}

}  // namespace mdlLocalPics
