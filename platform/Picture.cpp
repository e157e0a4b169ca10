// Pictures over QImage (Format_RGB32): JPEG through our own row decoder, other formats through
// Qt, both under the decode budget; our own 24-bit BMP writer.
#include "platform/Picture.h"

#include "platform/JpegRows.h"
#include "platform/SharedFile.h"

#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QTransform>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QImage toRgb32(QImage image) {
  if (image.isNull() || image.format() == QImage::Format_RGB32) return image;
  // In place where the depth allows (ARGB32): a large picture is not held twice.
  return std::move(image).convertToFormat(QImage::Format_RGB32);
}

QImage makeSurface(int w, int h, uint32_t fill) {
  if (w <= 0 || h <= 0) return {};
  QImage image(w, h, QImage::Format_RGB32);
  if (!image.isNull()) image.fill(fill | 0xFF000000u);
  return image;
}

uint32_t getLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t getLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Reads exactly size bytes at offset; false on an error or the end of the file.
bool preadAll(int fd, char* dst, int64_t size, int64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, dst, size_t(size), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    dst += n;
    offset += n;
    size -= n;
  }
  return true;
}

void putLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// One row of 32-bit pixels into 24-bit BGR.
void packRow24(const uint32_t* in, uint8_t* out, int width) {
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const uint64_t a = (in[x] & 0xFFFFFFu) | uint64_t(in[x + 1] & 0xFFFFFFu) << 24 |
                       uint64_t(in[x + 2] & 0xFFFFu) << 48;
    const uint32_t b = ((in[x + 2] >> 16) & 0xFFu) | (in[x + 3] & 0xFFFFFFu) << 8;
    std::memcpy(out, &a, 8);
    std::memcpy(out + 8, &b, 4);
    out += 12;
  }
  for (; x < width; ++x) {
    out[0] = uint8_t(in[x]);
    out[1] = uint8_t(in[x] >> 8);
    out[2] = uint8_t(in[x] >> 16);
    out += 3;
  }
}

// Qt's own limit on one decoded image, in MiB: the pixel budget at 4 bytes per pixel (own photos
// can be larger than Qt's default of 256 MiB). It only backs up the size check below.
void setDecodeLimit() {
  static const bool done = [] {
    QImageReader::setAllocationLimit(int((kMaxDecodePixels * 4 + (1 << 20) - 1) >> 20));
    return true;
  }();
  (void)done;
}

// As the camera's orientation says (the order of QImageIOHandler's own transformation).
QImage turnUpright(QImage image, QImageIOHandler::Transformations turn) {
  if (turn == QImageIOHandler::TransformationNone) return image;
  if (turn == QImageIOHandler::TransformationRotate270) return image.transformed(QTransform().rotate(270));
  image = std::move(image).mirrored(turn.testFlag(QImageIOHandler::TransformationMirror),
                                    turn.testFlag(QImageIOHandler::TransformationFlip));
  if (turn.testFlag(QImageIOHandler::TransformationRotate90)) image = image.transformed(QTransform().rotate(90));
  return image;
}

// What the decode shares of the process hold together.
struct DecodeGate {
  std::mutex mutex;
  std::condition_variable given;
  int64_t used = 0;
  int waiting = 0;
};

DecodeGate& decodeGate() {
  static DecodeGate gate;
  return gate;
}

}  // namespace

DecodeShare::DecodeShare(DecodeShare&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}

DecodeShare& DecodeShare::operator=(DecodeShare&& other) noexcept {
  if (this != &other) {
    release();
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool DecodeShare::take(int64_t bytes) {
  release();
  if (bytes < 0 || bytes > kMaxDecodeBytes) return false;
  DecodeGate& gate = decodeGate();
  std::unique_lock<std::mutex> lock(gate.mutex);
  ++gate.waiting;
  gate.given.wait(lock, [&] { return gate.used <= kMaxDecodeBytes - bytes; });
  --gate.waiting;
  gate.used += bytes;
  bytes_ = bytes;
  return true;
}

void DecodeShare::keep(int64_t bytes) {
  bytes = std::max<int64_t>(bytes, 0);
  if (bytes >= bytes_) return;
  DecodeGate& gate = decodeGate();
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.used -= bytes_ - bytes;
  }
  bytes_ = bytes;
  gate.given.notify_all();
}

int64_t DecodeShare::InUse() {
  DecodeGate& gate = decodeGate();
  std::lock_guard<std::mutex> lock(gate.mutex);
  return gate.used;
}

int DecodeShare::Waiting() {
  DecodeGate& gate = decodeGate();
  std::lock_guard<std::mutex> lock(gate.mutex);
  return gate.waiting;
}

Picture::Picture(QImage image) : image_(toRgb32(std::move(image))) {}

void Picture::resize(int w, int h, uint32_t fill) {
  QImage next = makeSurface(w, h, fill);
  if (!next.isNull() && !image_.isNull()) {
    const int cw = std::min(w, image_.width());
    const int ch = std::min(h, image_.height());
    for (int y = 0; y < ch; ++y)
      std::memcpy(next.scanLine(y), image_.constScanLine(y), size_t(cw) * 4);
  }
  image_ = std::move(next);
}

void Picture::clear(uint32_t fill) {
  if (!image_.isNull()) image_.fill(fill | 0xFF000000u);
}

void Picture::blit(int dx, int dy, const Picture& src, int sx, int sy, int w, int h) {
  if (image_.isNull() || src.image_.isNull() || w <= 0 || h <= 0) return;
  // Clip to the source, then to this picture.
  if (sx < 0) { dx -= sx; w += sx; sx = 0; }
  if (sy < 0) { dy -= sy; h += sy; sy = 0; }
  if (dx < 0) { sx -= dx; w += dx; dx = 0; }
  if (dy < 0) { sy -= dy; h += dy; dy = 0; }
  w = std::min({w, src.width() - sx, width() - dx});
  h = std::min({h, src.height() - sy, height() - dy});
  if (w <= 0 || h <= 0) return;
  if (&src == this) {
    const QImage copy = image_.copy(sx, sy, w, h);
    for (int y = 0; y < h; ++y)
      std::memcpy(reinterpret_cast<uint32_t*>(image_.scanLine(dy + y)) + dx, copy.constScanLine(y), size_t(w) * 4);
    return;
  }
  for (int y = 0; y < h; ++y) {
    std::memcpy(reinterpret_cast<uint32_t*>(image_.scanLine(dy + y)) + dx,
                reinterpret_cast<const uint32_t*>(src.image_.constScanLine(sy + y)) + sx, size_t(w) * 4);
  }
}

bool WithinDecodeBudget(QSize size) {
  return size.isValid() && !size.isEmpty() && int64_t(size.width()) * size.height() <= kMaxDecodePixels;
}

bool Picture::load(const QString& path) { return loadWith(path, {}); }

bool Picture::loadForSize(const QString& path, int minWidth, int minHeight, QSize* fullSize) {
  LoadRequest request;
  if (minWidth > 0 && minHeight > 0) request.least = [=](QSize) { return QSize(minWidth, minHeight); };
  return loadWith(path, request, fullSize);
}

bool Picture::loadWith(const QString& path, const LoadRequest& request, QSize* fullSize) {
  if (fullSize) *fullSize = QSize();
  if (request.hold) request.hold->release();
  setDecodeLimit();
  // Not blocking on a FIFO or a device: only a plain file is taken.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  unsigned char magic[2] = {0, 0};
  const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool jpeg = plain && ::pread(fd, magic, 2, 0) == 2 && magic[0] == 0xFF && magic[1] == 0xD8;
  QFile file;
  if (!plain || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return false;
  }
  QImageReader reader(&file);
  reader.setAutoTransform(false);
  const QImageIOHandler::Transformations turn =
      request.upright ? reader.transformation() : QImageIOHandler::TransformationNone;
  const bool turned = turn.testFlag(QImageIOHandler::TransformationRotate90);

  QImage loaded;
  // The decode's cost, taken from the process's budget before decoding (waiting for other
  // decodes to give back) and given back as the load ends.
  DecodeShare share;
  if (jpeg) {
    // Every JPEG goes through our own decoder: it counts the coefficients of progressive files
    // and refuses data that ends early.
    JpegRows rows;
    if (!rows.open(path)) return false;
    const QSize stored = rows.fullSize();
    const QSize upright = turned ? stored.transposed() : stored;
    if (fullSize) *fullSize = upright;
    int eighths = 8;
    if (request.least) {
      QSize least = request.least(upright);
      if (turned) least.transpose();
      eighths = JpegRows::SmallestEighthsFor(stored, least.width(), least.height());
    }
    const QSize decoded = JpegRows::ScaledSize(stored, eighths);
    // Turning makes a second picture of the same size.
    const int64_t copy = turn == QImageIOHandler::TransformationNone ? 0 : int64_t(decoded.width()) * decoded.height() * 4;
    const int64_t cost = rows.memoryFor(eighths);
    if (cost > kMaxDecodeBytes - copy || !share.take(cost + copy)) return false;
    if (!rows.start(eighths, copy)) return false;
    loaded = rows.readImage();
  } else {
    const QSize stored = reader.size();
    const QSize upright = turned ? stored.transposed() : stored;
    if (fullSize) *fullSize = upright;
    // The size in the file's header decides before anything is decoded: the picture as Qt
    // makes it, its conversion to 32 bits and a turned copy.
    if (!WithinDecodeBudget(stored)) return false;
    const int64_t pixels = int64_t(stored.width()) * stored.height();
    const QImage::Format format = reader.imageFormat();
    const int depth = format == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(format).bitsPerPixel();
    int64_t bytes = pixels * std::max(depth, 8) / 8;
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32) bytes += pixels * 4;
    if (turn != QImageIOHandler::TransformationNone) bytes += pixels * 4;
    if (!share.take(bytes)) return false;
    if (!reader.read(&loaded)) return false;
    loaded = toRgb32(std::move(loaded));
  }
  if (loaded.isNull()) return false;
  loaded = turnUpright(std::move(loaded), turn);
  if (loaded.isNull()) return false;
  if (fullSize && !fullSize->isValid()) *fullSize = loaded.size();
  image_ = std::move(loaded);
  if (request.hold) {
    share.keep(image_.sizeInBytes());
    *request.hold = std::move(share);
  }
  return true;
}

bool Picture::saveBmp(const QString& path, QString* error) const {
  if (image_.isNull()) return false;
  const int w = image_.width();
  const int h = image_.height();
  QByteArray data = BmpHeader(w, h);
  if (data.isEmpty()) return false;
  const qsizetype stride = BmpRowBytes(w);
  data.resize(data.size() + stride * h);
  for (int y = 0; y < h; ++y)  // rows bottom-up
    PackBmpRow(reinterpret_cast<const uint32_t*>(image_.constScanLine(y)), data.data() + 54 + stride * (h - 1 - y), w);
  return WriteFileAtomic(path, data, error);
}

QByteArray BmpHeader(int w, int h) {
  if (w <= 0 || h <= 0) return {};
  const int64_t pixelBytes = int64_t(BmpRowBytes(w)) * h;
  const int64_t total = 54 + pixelBytes;
  if (total > 0x7FFFFFFF) return {};
  QByteArray header(54, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(header.data());
  p[0] = 'B';
  p[1] = 'M';
  putLe32(p + 2, uint32_t(total));
  putLe32(p + 10, 54);
  putLe32(p + 14, 40);
  putLe32(p + 18, uint32_t(w));
  putLe32(p + 22, uint32_t(h));  // positive: rows bottom-up
  putLe16(p + 26, 1);
  putLe16(p + 28, 24);
  putLe32(p + 34, uint32_t(pixelBytes));
  return header;
}

qsizetype BmpRowBytes(int w) { return qsizetype((int64_t(w) * 3 + 3) & ~int64_t(3)); }

void PackBmpRow(const uint32_t* in, char* out, int w) {
  packRow24(in, reinterpret_cast<uint8_t*>(out), w);
  const qsizetype pad = BmpRowBytes(w) - qsizetype(w) * 3;
  if (pad) std::memset(out + qsizetype(w) * 3, 0, size_t(pad));
}

BmpRows::~BmpRows() {
  if (fd_ >= 0) ::close(fd_);
}

bool BmpRows::open(const QString& path) {
  if (fd_ >= 0) ::close(fd_);
  // Not blocking on a FIFO or a device: only a plain file is taken.
  fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  width_ = height_ = 0;
  if (fd_ < 0) return false;
  uint8_t h[54];
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || !preadAll(fd_, reinterpret_cast<char*>(h), sizeof h, 0))
    return false;
  const uint32_t infoSize = getLe32(h + 14);
  const int32_t w = int32_t(getLe32(h + 18));
  const int32_t rows = int32_t(getLe32(h + 22));
  // BITMAPINFOHEADER or one of its longer successors, one plane, 24 bits, BI_RGB.
  if (h[0] != 'B' || h[1] != 'M' || infoSize < 40 || infoSize > 4096 || getLe16(h + 26) != 1 ||
      getLe16(h + 28) != 24 || getLe32(h + 30) != 0 || w <= 0 || rows == 0 || rows == INT32_MIN)
    return false;
  const int absRows = rows < 0 ? -rows : rows;
  if (!WithinDecodeBudget(QSize(w, absRows))) return false;
  const int64_t offset = getLe32(h + 10);
  if (offset < 14 + int64_t(infoSize) || offset + int64_t(BmpRowBytes(w)) * absRows > int64_t(st.st_size)) return false;
  width_ = w;
  height_ = absRows;
  bottomUp_ = rows > 0;
  pixels_ = offset;
  return true;
}

bool BmpRows::read(int first, int count, char* band) const {
  if (fd_ < 0 || first < 0 || count < 0 || first + int64_t(count) > height_) return false;
  const int64_t stride = BmpRowBytes(width_);
  // Stored bottom-up, the band starts at the file row of its last row.
  const int start = bottomUp_ ? height_ - (first + count) : first;
  return preadAll(fd_, band, stride * count, pixels_ + stride * start);
}

}  // namespace platform
