/*
 * Replaces shared files atomically and reads and writes the little-endian binary layouts.
 * AtomicFile is used as open, any writes, then commit: it writes a uniquely named temporary file
 * beside the target and renames it over the target. The first errno it records decides the
 * outcome, and the destructor unlinks any temporary file left behind. WriteFileAtomic runs exactly
 * that sequence. BinReader moves a position over its bytes and stays failed after the first short
 * read, while BinWriter appends values and can overwrite a 32-bit one in place.
 */
#include "platform/SharedFile.h"

#include "platform/Codec.h"

#include <QFile>
#include <QtEndian>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <sys/stat.h>

namespace platform {

bool IsPlainPathComponent(const QString& text) {
  if (text.isEmpty() || text == u"." || text == u"..") return false;
  // A file-name component holds at most 255 bytes (file names are UTF-8 here).
  if (text.size() > kMaxNameBytes || text.toUtf8().size() > kMaxNameBytes) return false;
  // Checking below 0x20 and 0x7F catches ASCII controls at once; Other_Control then also rejects
  // the other control characters, such as 0x80 to 0x9F.
  for (const QChar ch : text) {
    const char16_t u = ch.unicode();
    if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7F) return false;
    if (ch.category() == QChar::Other_Control) return false;
  }
  return true;
}

namespace {

QString ErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

}  // namespace

bool WriteFileAtomic(const QString& path, const QByteArray& data, QString* error,
                     Durability durability) {
  AtomicFile file;
  // A failed open skips the write, and commit then reports the error that open recorded, so every
  // failure comes out of commit.
  if (file.open(path)) file.write(0, data.constData(), data.size());
  return file.commit(durability, error);
}

// temp_ is cleared only after a successful rename or a failed open, so a temporary file that was
// never committed is removed here.
AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.isEmpty()) ::unlink(temp_.constData());
}

bool AtomicFile::fail(int err) {
  int none = 0;
  // Exchanging only from 0 keeps the first errno, even when concurrent write() calls fail
  // together.
  error_.compare_exchange_strong(none, err);
  return false;
}

bool AtomicFile::open(const QString& path) {
  target_ = QFile::encodeName(path);
  // A name joins pid, process-wide counter and attempt, e.g. data.bin.tmp.4242.7.0. O_EXCL turns
  // an existing name into EEXIST and the loop tries the next attempt, up to 100; any other error
  // stops the loop.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_ = target_ + ".tmp." + QByteArray::number(::getpid()) + '.' + QByteArray::number(counter.fetch_add(1)) +
            '.' + QByteArray::number(attempt);
    fd_ = ::open(temp_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int err = errno ? errno : EEXIST;
    // Cleared so the destructor never unlinks a name this object did not create.
    temp_.clear();
    return fail(err);
  }
  struct stat old {};
  // Only the permission bits of an existing regular target are copied; a new target keeps 0666
  // less the umask.
  if (::stat(target_.constData(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd_, old.st_mode & 07777);
  return true;
}

bool AtomicFile::write(qint64 offset, const char* data, qint64 size) {
  if (fd_ < 0) return fail(EBADF);
  while (size > 0) {
    // pwrite takes its own offset and uses no shared file position, which lets threads write
    // different ranges at once. A short write loops over the rest, EINTR retries, and a zero
    // return becomes EIO so the loop cannot spin.
    const ssize_t n = ::pwrite(fd_, data, size_t(size), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    data += n;
    offset += n;
    size -= n;
  }
  return true;
}

bool AtomicFile::commit(Durability durability, QString* error) {
  int err = error_.load();
  if (fd_ < 0) {
    if (err == 0) err = EBADF;
  } else {
    // Sync only while nothing has failed; close always runs, and its error counts only as the
    // first one.
    if (err == 0 && durability == Durability::Synced && ::fsync(fd_) != 0) err = errno;
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
  }
  // The rename runs only without an earlier error, so the target is either replaced whole or left
  // as it was; on failure temp_ stays set for the destructor.
  if (err == 0 && ::rename(temp_.constData(), target_.constData()) != 0) err = errno;
  if (err == 0) temp_.clear();  // renamed: nothing to remove
  if (err != 0) fail(err);
  if (err != 0 && error) *error = ErrnoText(err);
  return err == 0;
}

FileLock::FileLock(const QString& path, bool create) {
  const QByteArray p = QFile::encodeName(path);
  fd_ = create ? ::open(p.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)
               : ::open(p.constData(), O_RDONLY | O_CLOEXEC);
  // flock waits until the exclusive lock is granted and retries when a signal interrupts the wait.
  if (fd_ >= 0)
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

QByteArray ReadWholeFile(const QString& path, bool* ok) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (ok) *ok = false;
    return {};
  }
  QByteArray all = f.readAll();
  // A read that stops with an error still returns the bytes read so far, with ok set to false.
  if (ok) *ok = f.error() == QFileDevice::NoError;
  return all;
}

bool BinReader::take(int64_t n) {
  // n is compared with what is left rather than added to pos_, so a large n cannot overflow; once
  // ok_ is false every later take fails.
  if (!ok_ || n < 0 || n > remaining()) {
    ok_ = false;
    return false;
  }
  return true;
}

int32_t BinReader::readInt32() {
  if (!take(4)) return 0;
  uint32_t v;
  std::memcpy(&v, data_.constData() + pos_, 4);
  pos_ += 4;
  // memcpy reads the bytes without any alignment need; qFromLittleEndian gives host order, so
  // bytes 01 00 00 00 read as 1.
  return int32_t(qFromLittleEndian(v));
}

int16_t BinReader::readInt16() { return int16_t(readUInt16()); }

uint16_t BinReader::readUInt16() {
  if (!take(2)) return 0;
  uint16_t v;
  std::memcpy(&v, data_.constData() + pos_, 2);
  pos_ += 2;
  return qFromLittleEndian(v);
}

bool BinReader::readFlag() { return readUInt16() != 0; }

double BinReader::readDouble() {
  if (!take(8)) return 0;
  uint64_t v;
  std::memcpy(&v, data_.constData() + pos_, 8);
  pos_ += 8;
  v = qFromLittleEndian(v);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

QByteArray BinReader::readTextBytes() {
  const uint16_t n = readUInt16();
  // A missing length field or fewer than n bytes left both give an empty array.
  if (!ok_ || !take(n)) return {};
  QByteArray out = data_.mid(pos_, n);
  pos_ += n;
  return out;
}

QString BinReader::readText() { return FromAnsi(readTextBytes()); }

void BinWriter::writeInt32(int32_t v) {
  const uint32_t le = qToLittleEndian(uint32_t(v));
  data_.append(reinterpret_cast<const char*>(&le), 4);
}

void BinWriter::writeInt16(int16_t v) { writeUInt16(uint16_t(v)); }

void BinWriter::writeUInt16(uint16_t v) {
  const uint16_t le = qToLittleEndian(v);
  data_.append(reinterpret_cast<const char*>(&le), 2);
}

void BinWriter::writeFlag(bool v) { writeUInt16(v ? 0xFFFF : 0); }

void BinWriter::writeDouble(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  bits = qToLittleEndian(bits);
  data_.append(reinterpret_cast<const char*>(&bits), 8);
}

void BinWriter::writeTextBytes(const QByteArray& bytes) {
  // Cut to 65535 bytes so that the length fits the 16-bit field written before the bytes.
  const QByteArray b = bytes.left(0xFFFF);
  writeUInt16(uint16_t(b.size()));
  data_.append(b);
}

void BinWriter::writeText(const QString& text) { writeTextBytes(ToAnsi(text)); }

void BinWriter::patchInt32(int64_t offset, int32_t v) {
  const uint32_t le = qToLittleEndian(uint32_t(v));
  // Patching happens only when all four bytes fall inside the data already written; any other
  // offset changes nothing.
  if (offset >= 0 && offset + 4 <= data_.size()) std::memcpy(data_.data() + offset, &le, 4);
}

}  // namespace platform
