#pragma once
// The user's own photos: the list in memory and its file localpic.bin in the data folder.
// Layout (little-endian, no padding): a signed 32-bit count, then per record Position (32-bit),
// FileName (16-bit byte length + file-codec text), CropX and CropY (8-byte doubles), Selected
// (16-bit flag, FF FF for true), CacheId (text), Rendered (flag), Dimensions (text).
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

class clsINI;

namespace mdlLocalPics {

struct LocalPic {
  int32_t Position = 0;  // 0 the global framing, 1 cover, 2 fit, 3 stretch
  QString FileName;      // full path of the photo
  double CropX = 0;      // hidden left part of the cover-scaled photo / its width (sign ignored)
  double CropY = 0;      // hidden top part / its height (sign ignored)
  bool Selected = false; // marked in the grid; cleared at every load
  QString CacheId;       // base name of the preview bitmaps in lp/; empty before rendering
  bool Rendered = false; // the three previews have been written
  QString Dimensions;    // "<width>x<height>" of the photo file
};

// Smallest record on disk: Position, three empty texts, two doubles, two flags.
constexpr int kMinRecordBytes = 4 + 2 + 8 + 8 + 2 + 2 + 2 + 2;

// Module state: photo number n (1-based) is LocalPics[n - 1]; LocalPicCount equals
// LocalPics.size() after every load, addition and removal.
extern QList<LocalPic> LocalPics;
extern int32_t LocalPicCount;

// Reads DataDir/localpic.bin. A file that cannot be read leaves the list as it is; otherwise
// the records whose photo file exists (the program's file test) become the list, each with
// Selected cleared. The file is not rewritten.
void LoadLocalPics();
// Writes the list to DataDir/localpic.bin, replacing the file atomically. False when it could
// not be written (the file keeps its old bytes; error, when given, receives the cause).
bool SaveLocalPics(QString* error = nullptr);
// Appends a record for path with Position from [LocalPictures] gPosition of the data folder's
// settings.ini (its leading number, rounded half to even; 0 when missing). Nothing is saved.
void AddLocalPic(const QString& path);
// The same with the caller's settings object.
void AddLocalPic(const QString& path, const clsINI& settings);
// Deletes every DataDir/lp/*.bmp whose cache id no record uses.
void DeleteUnusedCacheFiles();
// True when a record has exactly this CacheId (case-sensitive).
bool IsCacheIdUsed(const QString& id);
// The text before the first "_" of a file name; empty when it holds none.
QString CacheIdFromFileName(const QString& name);

// The photo test of both programs, used by LoadLocalPics and the folder scan, so that the
// agent and the helper program number the same list: an existing regular file (a link to one
// counts; a dangling link, a folder, a pipe or a device does not). Never opens the file.
bool IsPhotoFile(const QString& path);
// The number that photo n (1-based) of the list in memory has in the list that the next load
// of it makes (the photos whose file is missing dropped): what the helper program is given so
// that it takes that very photo. 0 when n is outside the list or its own file is missing.
int32_t NumberAfterLoad(int32_t n);
// Replaces the file test of LoadLocalPics (null restores IsPhotoFile).
using FileTest = bool (*)(const QString& path);
void SetFileTest(FileTest test);

// The byte layout, without files. Parse reads a count that the data cannot hold as far as
// whole records go; a negative count gives no records.
QList<LocalPic> ParseLocalPics(const QByteArray& data);
QByteArray EncodeLocalPics(const QList<LocalPic>& records);

}  // namespace mdlLocalPics
