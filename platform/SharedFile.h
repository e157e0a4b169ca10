#pragma once
// Files that several processes share: atomic replacement, and bounded reading and writing of
// the little-endian binary layouts (32-bit count, 16-bit-length texts in the file codec).
#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>

namespace platform {

// Longest file-name component, in bytes.
constexpr int kMaxNameBytes = 255;

// True when text is one plain file-name component: not empty, not "." or "..", at most 255
// bytes in UTF-8, no separator and no control character. Ids and codes from outside become file
// names only when this holds.
bool IsPlainPathComponent(const QString& text);

// How a replacement reaches the disk: stores are synced before the rename; files that can be
// made again (cache bitmaps, the applied copy) are only renamed into place.
enum class Durability { Synced, Unsynced };

// Writes a new file beside the old one and renames it over the old one, so that readers never
// see a missing or half-written file. The folder must exist. Every write, the sync and the close
// are checked: on any failure (full disk, file size limit, read-only folder) the new file is
// removed, the old file stays byte for byte, false is returned and `error` (when given) gets
// the cause, as the system words it (strerror).
bool WriteFileAtomic(const QString& path, const QByteArray& data, QString* error = nullptr,
                     Durability durability = Durability::Synced);

// The new file of an atomic replacement, for callers that write it piece by piece: made beside
// the target under a name of its own (never an existing file, never through a link) with the
// old file's mode; commit() syncs (when asked), closes and renames it over the target. The
// first failure of any step fails the whole file; the destructor removes an uncommitted one.
// write() is safe from several threads at once at different offsets.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool open(const QString& path);
  bool write(qint64 offset, const char* data, qint64 size);
  // True when every step succeeded and the file replaced the target; else `error` gets the cause.
  bool commit(Durability durability, QString* error = nullptr);
  // The cause of the first failure as an errno value; 0 while every step succeeded.
  int errorNumber() const { return error_.load(); }

 private:
  bool fail(int err);
  QByteArray target_, temp_;
  int fd_ = -1;
  std::atomic<int> error_{0};
};

// Exclusive advisory lock (flock) held for the object's lifetime on an open file or folder;
// none when it cannot be opened. A process that dies gives it back.
class FileLock {
 public:
  // Locks `path`; with create, makes the file (mode 0600, never through a symbolic link).
  FileLock(const QString& path, bool create);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Whole file, or an empty array when it is missing or unreadable.
QByteArray ReadWholeFile(const QString& path, bool* ok = nullptr);

// Reads the binary layouts. Every read checks the bytes that are left; a failing read sets
// ok() to false and returns zero or an empty text, and every later read fails too.
class BinReader {
 public:
  explicit BinReader(QByteArray data) : data_(std::move(data)) {}
  int32_t readInt32();
  int16_t readInt16();
  uint16_t readUInt16();
  bool readFlag();  // 16-bit, nonzero is true
  double readDouble();
  QString readText();           // 16-bit length, then that many bytes of file-codec text
  QByteArray readTextBytes();   // the same, raw bytes
  bool ok() const { return ok_; }
  int64_t remaining() const { return data_.size() - pos_; }
  int64_t position() const { return pos_; }
  // True when `count` records of at least `minRecordSize` bytes can still follow.
  bool canHold(int64_t count, int64_t minRecordSize) const {
    return count >= 0 && minRecordSize > 0 && count <= remaining() / minRecordSize;
  }

 private:
  bool take(int64_t n);
  QByteArray data_;
  int64_t pos_ = 0;
  bool ok_ = true;
};

class BinWriter {
 public:
  void writeInt32(int32_t v);
  void writeInt16(int16_t v);
  void writeUInt16(uint16_t v);
  void writeFlag(bool v);  // FF FF for true
  void writeDouble(double v);
  // Text as 16-bit length and bytes; a text longer than 65535 bytes is cut at that length.
  void writeText(const QString& text);
  void writeTextBytes(const QByteArray& bytes);
  const QByteArray& data() const { return data_; }
  void patchInt32(int64_t offset, int32_t v);

 private:
  QByteArray data_;
};

}  // namespace platform
