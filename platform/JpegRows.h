#pragma once
// A JPEG decoded row by row straight into 32-bit pixels (blue in the lowest byte, the highest
// byte 0xFF), at its own size or at M/8 of it in the decoder's DCT (libjpeg's scaling), so that
// work on the first rows can start while later rows are still being decoded. The file is read
// as the decoder asks for it, never whole.
//
// Every decode is held to the decode budget (platform/Picture.h): the memory that the decoder
// and its output take is counted from the header before anything is decoded, and data that ends
// before the rows asked for is broken data, never rows made up by the decoder.
#include <QImage>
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

  // Reads the header of a plain file. False when it is no JPEG, holds colours other than grey,
  // RGB, YCbCr, CMYK or YCCK, or is arithmetic-coded (its decoder cannot tell data that ends early).
  bool open(const QString& path);
  QSize fullSize() const;
  // The bytes that a decode at eighths/8 of the full size takes: the output at 4 bytes a pixel,
  // and for a picture of several scans (progressive) the coefficients of the whole picture that
  // the decoder keeps (2 bytes each, padded to whole blocks of each component's sampling).
  int64_t memoryFor(int eighths) const;
  // Starts the decode at eighths/8 of the full size (1 to 8; 8 is the picture itself). False,
  // with nothing decoded, when memoryFor(eighths) plus `extraBytes` (what the caller adds for the
  // same picture) is beyond the decode budget.
  bool start(int eighths, int64_t extraBytes = 0);
  QSize size() const;  // the decoded size, known after start()
  // Decodes the next rows, at most `count`, into dst (stride pixels apart). Returns the rows
  // decoded, 0 when all rows are done, -1 when the data is broken or ends before these rows.
  int read(uint32_t* dst, std::ptrdiff_t stride, int count);
  // Passes over the next `count` rows without making their pixels (the entropy decoding still
  // runs). Returns the rows passed over, -1 on broken data.
  int skip(int count);
  // Decodes every remaining row into a new picture of size(); a null image on broken data.
  QImage readImage();

  // The eighths to decode a picture of `full` size at so that it is still at least minWidth x
  // minHeight: 2 or 4 when that holds (the scaled decodes that cost less than the full one), else 8.
  static int EighthsFor(QSize full, int minWidth, int minHeight);
  // The same with every scale libjpeg offers at a reduced cost (1, 2 or 4), for previews.
  static int SmallestEighthsFor(QSize full, int minWidth, int minHeight);
  // The size libjpeg decodes `full` at eighths/8 (rounded up).
  static QSize ScaledSize(QSize full, int eighths);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace platform
