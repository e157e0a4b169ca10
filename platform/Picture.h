#pragma once
// Pictures and pixel arrays: 32-bit pixels, rows top-down, blue in the lowest byte (QImage's
// Format_RGB32 exactly), BMP/JPEG load and BMP save.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

struct PixelArray {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> px;  // width * height, element (x, y) at y * width + x
  uint32_t& at(int x, int y) { return px[size_t(y) * width + x]; }
  uint32_t at(int x, int y) const { return px[size_t(y) * width + x]; }
};

// The most pixels that any loading decodes (a 12000 x 8000 photo has 96 million): a picture
// whose header claims more is refused before decoding.
constexpr int64_t kMaxDecodePixels = 100'000'000;
// The most memory that any decoding takes: the decoded pixels at 4 bytes each, what the decoder
// keeps besides them (all coefficients of a progressive JPEG), and a conversion or turned copy.
// Checked from the header before anything is decoded; a baseline JPEG of kMaxDecodePixels fits.
constexpr int64_t kMaxDecodeBytes = kMaxDecodePixels * 4;
// True for a valid, non-empty size of at most kMaxDecodePixels pixels.
bool WithinDecodeBudget(QSize size);

// A share of the memory that all decodes of the process take together, at most kMaxDecodeBytes:
// every load takes its decode's cost before decoding, so that pictures decoded side by side
// never hold more than one decode budget. Given back when the share is released or destroyed.
class DecodeShare {
 public:
  DecodeShare() = default;
  ~DecodeShare() { release(); }
  DecodeShare(DecodeShare&& other) noexcept;
  DecodeShare& operator=(DecodeShare&& other) noexcept;
  DecodeShare(const DecodeShare&) = delete;
  DecodeShare& operator=(const DecodeShare&) = delete;

  // Gives back what this share held, then takes `bytes`, waiting as long as the other shares
  // leave too little. False at once, with nothing taken, when `bytes` alone is beyond the budget.
  // A thread that holds a share and takes another may wait for itself.
  bool take(int64_t bytes);
  // Keeps at most `bytes` of this share and gives back the rest.
  void keep(int64_t bytes);
  void release() { keep(0); }
  int64_t bytes() const { return bytes_; }

  // What all shares of the process hold now, and how many takes are waiting.
  static int64_t InUse();
  static int Waiting();

 private:
  int64_t bytes_ = 0;
};

// What a load asks of a picture file.
struct LoadRequest {
  // When set: given the picture's (upright) size, the least size to decode it at; a JPEG is then
  // decoded at 1/2, 1/4 or 1/8 of its size (libjpeg's own scaling) as long as it stays that large.
  std::function<QSize(QSize upright)> least;
  // Turned upright by the camera's orientation (EXIF).
  bool upright = false;
  // When set, receives the decode budget's share of the loaded picture (its pixels), to be held
  // while the caller keeps the picture; what it held before is given back first. Otherwise the
  // share goes back when the load returns.
  DecodeShare* hold = nullptr;
};

// A drawing surface that keeps what is drawn (a picture box's picture).
class Picture {
 public:
  Picture() = default;
  explicit Picture(QImage image);
  bool isNull() const { return image_.isNull(); }
  int width() const { return image_.width(); }
  int height() const { return image_.height(); }
  QImage& image() { return image_; }
  const QImage& image() const { return image_; }
  // New size; keeps the top-left part of what was drawn, the rest filled with fill.
  void resize(int w, int h, uint32_t fill = 0xFF000000u);
  void clear(uint32_t fill = 0xFF000000u);
  // Block copy of src's (sx, sy, w, h) to (dx, dy) of this picture (BitBlt SRCCOPY).
  void blit(int dx, int dy, const Picture& src, int sx, int sy, int w, int h);

  // BMP or JPEG (or any format Qt reads), by content; false (the picture unchanged) when it
  // cannot be read, is no plain file, its data ends before its last row, or its header claims
  // more than the decode budget.
  bool load(const QString& path);
  // The one road of every load. `fullSize` receives the picture's size in its file (upright when
  // asked for), also when the load fails after reading the header.
  bool loadWith(const QString& path, const LoadRequest& request, QSize* fullSize = nullptr);
  // A load whose JPEG may be decoded at 1/2, 1/4 or 1/8 of its size as long as the result stays
  // at least minWidth x minHeight. For previews only: the fitting needs the full picture.
  bool loadForSize(const QString& path, int minWidth, int minHeight, QSize* fullSize = nullptr);
  // 24-bit BMP, atomically replaced; on failure the old file stays and `error` gets the cause.
  bool saveBmp(const QString& path, QString* error = nullptr) const;

 private:
  QImage image_;
};

// 24-bit BMP files of w x h pixels: the 54-byte header (empty when too large), then the rows
// bottom-up, each BmpRowBytes(w) long; PackBmpRow makes one row (padding included).
QByteArray BmpHeader(int w, int h);
qsizetype BmpRowBytes(int w);
void PackBmpRow(const uint32_t* in, char* out, int w);

// The rows of an uncompressed 24-bit BMP (what saveBmp and BmpHeader make) read straight from
// the file, a band at a time, without decoding the whole picture. Other kinds of BMP (palettes,
// 16 or 32 bits, compression, the old OS/2 header) and files too short for their header are
// refused by open(): those are left to load().
class BmpRows {
 public:
  BmpRows() = default;
  ~BmpRows();
  BmpRows(const BmpRows&) = delete;
  BmpRows& operator=(const BmpRows&) = delete;

  bool open(const QString& path);
  int width() const { return width_; }
  int height() const { return height_; }
  // Bytes from one row's start to the next in the file (BmpRowBytes(width())).
  qsizetype stride() const { return BmpRowBytes(width_); }
  // Reads rows [first, first + count) of the picture, counted from its top, into band (count *
  // stride() bytes) as they lie in the file. False on a read error or a file that became shorter.
  bool read(int first, int count, char* band) const;
  // Row first + i of such a band: blue, green, red for each pixel.
  const char* row(const char* band, int count, int i) const {
    return band + stride() * (bottomUp_ ? count - 1 - i : i);
  }

 private:
  int fd_ = -1;
  int width_ = 0;
  int height_ = 0;
  bool bottomUp_ = true;
  int64_t pixels_ = 0;  // offset of the pixel data in the file
};

}  // namespace platform
