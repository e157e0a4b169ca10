#pragma once
// A JPEG decoded row by row straight into 32-bit pixels (blue in the lowest byte, the highest
// byte 0xFF), at its own size or at M/8 of it in the decoder's DCT (libjpeg's scaling), so that
// work on the first rows can start while later rows are still being decoded.
#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>

namespace platform {

class JpegRows {
 public:
  JpegRows();
  ~JpegRows();
  JpegRows(const JpegRows&) = delete;
  JpegRows& operator=(const JpegRows&) = delete;

  // Reads the header. False when the file is no JPEG or holds colours other than grey, RGB or
  // YCbCr (such files are left to the general loader).
  bool open(const QString& path);
  QSize fullSize() const;
  // Starts the decode at eighths/8 of the full size (1 to 8; 8 is the picture itself).
  bool start(int eighths);
  QSize size() const;  // the decoded size, known after start()
  // Decodes the next rows, at most `count`, into dst (stride pixels apart). Returns the rows
  // decoded, 0 when all rows are done, -1 when the data is broken beyond use.
  int read(uint32_t* dst, std::ptrdiff_t stride, int count);

  // The eighths to decode a picture of `full` size at so that it is still at least minWidth x
  // minHeight: 2 or 4 when that holds (the scaled decodes that cost less than the full one), else 8.
  static int EighthsFor(QSize full, int minWidth, int minHeight);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace platform
