#include "platform/JpegRows.h"

#include "platform/Picture.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace platform {

namespace {

struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void errorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1); }

// Warnings stay silent, except those that say the data ended (the file, or a scan before its
// last block): the decoder would make up the missing rows as flat grey.
void onMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER))
    errorExit(cinfo);
}

// The file read in blocks as the decoder asks for them.
struct FileSource {
  jpeg_source_mgr pub;
  int fd = -1;
  JOCTET buffer[64 * 1024];
};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<FileSource*>(cinfo->src);
  ssize_t n;
  do {
    n = ::read(src->fd, src->buffer, sizeof src->buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    WARNMS(cinfo, JWRN_JPEG_EOF);  // ends the decode (onMessage)
    static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
    src->pub.next_input_byte = eoi;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = size_t(n);
  return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<FileSource*>(cinfo->src);
  if (count <= 0) return;
  while (count > long(src->pub.bytes_in_buffer)) {
    count -= long(src->pub.bytes_in_buffer);
    fillInput(cinfo);
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= size_t(count);
}

// CMYK as Adobe writes it (inverted) into opaque BGRA, in place.
void cmykToBgra(uint8_t* p, int width) {
  for (int x = 0; x < width; ++x, p += 4) {
    const unsigned k = p[3];
    const uint8_t r = uint8_t(k * p[0] / 255), g = uint8_t(k * p[1] / 255), b = uint8_t(k * p[2] / 255);
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 0xFF;
  }
}

}  // namespace

struct JpegRows::State {
  jpeg_decompress_struct cinfo{};
  ErrorJump err{};
  FileSource source;
  bool created = false;
  bool started = false;
  bool cmyk = false;
  std::vector<JSAMPROW> rows;

  ~State() {
    if (created) jpeg_destroy_decompress(&cinfo);
    if (source.fd >= 0) ::close(source.fd);
  }
};

JpegRows::JpegRows() = default;
JpegRows::~JpegRows() = default;

bool JpegRows::open(const QString& path) {
  s_ = std::make_unique<State>();
  State* s = s_.get();
  // Not blocking on a FIFO or a device: only a plain file is taken.
  s->source.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat st {};
  unsigned char magic[2];
  if (s->source.fd < 0 || ::fstat(s->source.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::pread(s->source.fd, magic, 2, 0) != 2 || magic[0] != 0xFF || magic[1] != 0xD8)
    return false;
  s->cinfo.err = jpeg_std_error(&s->err.mgr);
  s->err.mgr.error_exit = errorExit;
  s->err.mgr.emit_message = onMessage;
  if (setjmp(s->err.jump)) return false;
  jpeg_create_decompress(&s->cinfo);
  s->created = true;
  s->source.pub.init_source = initSource;
  s->source.pub.fill_input_buffer = fillInput;
  s->source.pub.skip_input_data = skipInput;
  s->source.pub.resync_to_restart = jpeg_resync_to_restart;
  s->source.pub.term_source = termSource;
  s->source.pub.bytes_in_buffer = 0;
  s->source.pub.next_input_byte = nullptr;
  s->cinfo.src = &s->source.pub;
  if (jpeg_read_header(&s->cinfo, TRUE) != JPEG_HEADER_OK) return false;
  // libjpeg's arithmetic decoder reads the end of the data as zeros without a word: a cut file
  // would come out as made-up rows. Such files are not taken.
  if (s->cinfo.arith_code) return false;
  switch (s->cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_RGB:
    case JCS_YCbCr: break;
    case JCS_CMYK:
    case JCS_YCCK: s->cmyk = true; break;
    default: return false;
  }
  return s->cinfo.image_width > 0 && s->cinfo.image_height > 0;
}

QSize JpegRows::fullSize() const {
  if (!s_ || !s_->created) return {};
  return QSize(int(s_->cinfo.image_width), int(s_->cinfo.image_height));
}

QSize JpegRows::ScaledSize(QSize full, int eighths) {
  return QSize(int((int64_t(full.width()) * eighths + 7) / 8), int((int64_t(full.height()) * eighths + 7) / 8));
}

int64_t JpegRows::memoryFor(int eighths) const {
  if (!s_ || !s_->created || eighths < 1 || eighths > 8) return INT64_MAX;
  const jpeg_decompress_struct& c = s_->cinfo;
  const QSize out = ScaledSize(fullSize(), eighths);
  int64_t bytes = int64_t(out.width()) * out.height() * 4;
  if (jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&c))) {
    for (int i = 0; i < c.num_components; ++i) {
      const jpeg_component_info& k = c.comp_info[i];
      const int64_t h = std::max(1, k.h_samp_factor), v = std::max(1, k.v_samp_factor);
      const int64_t wide = (int64_t(k.width_in_blocks) + h - 1) / h * h;
      const int64_t high = (int64_t(k.height_in_blocks) + v - 1) / v * v;
      bytes += wide * high * DCTSIZE2 * int64_t(sizeof(JCOEF));
    }
  }
  return bytes;
}

bool JpegRows::start(int eighths, int64_t extraBytes) {
  if (!s_ || !s_->created || s_->started || eighths < 1 || eighths > 8 || extraBytes < 0) return false;
  State* s = s_.get();
  const int64_t needed = memoryFor(eighths);
  if (needed > kMaxDecodeBytes - extraBytes || !WithinDecodeBudget(ScaledSize(fullSize(), eighths))) return false;
  if (setjmp(s->err.jump)) return false;
  // The decoder's own memory (the coefficients, its row buffers) is held to what was counted,
  // with room for its small tables: beyond that it fails instead of growing.
  const int64_t output = int64_t(ScaledSize(fullSize(), eighths).width()) * ScaledSize(fullSize(), eighths).height() * 4;
  s->cinfo.mem->max_memory_to_use = long(needed - output + (64 << 20));
  s->cinfo.out_color_space = s->cmyk ? JCS_CMYK : JCS_EXT_BGRA;  // BGRA: the fourth byte 0xFF
  s->cinfo.scale_num = unsigned(eighths);
  s->cinfo.scale_denom = 8;
  if (!jpeg_start_decompress(&s->cinfo)) return false;
  s->started = true;
  return s->cinfo.output_components == 4;
}

QSize JpegRows::size() const {
  if (!s_ || !s_->started) return {};
  return QSize(int(s_->cinfo.output_width), int(s_->cinfo.output_height));
}

int JpegRows::read(uint32_t* dst, std::ptrdiff_t stride, int count) {
  if (!s_ || !s_->started) return -1;
  State* s = s_.get();
  const int left = int(s->cinfo.output_height - s->cinfo.output_scanline);
  if (left <= 0) return 0;
  const int n = std::min(count, left);
  s->rows.resize(size_t(n));
  for (int i = 0; i < n; ++i) s->rows[size_t(i)] = reinterpret_cast<JSAMPROW>(dst + stride * i);
  if (setjmp(s->err.jump)) return -1;
  int done = 0;
  while (done < n) {
    const JDIMENSION got = jpeg_read_scanlines(&s->cinfo, s->rows.data() + done, JDIMENSION(n - done));
    if (got == 0) break;
    done += int(got);
  }
  if (s->cmyk)
    for (int i = 0; i < done; ++i) cmykToBgra(reinterpret_cast<uint8_t*>(dst + stride * i), int(s->cinfo.output_width));
  return done;
}

int JpegRows::skip(int count) {
  if (!s_ || !s_->started || count < 0) return -1;
  State* s = s_.get();
  const int n = std::min(count, int(s->cinfo.output_height - s->cinfo.output_scanline));
  if (n <= 0) return 0;
  if (setjmp(s->err.jump)) return -1;
  return int(jpeg_skip_scanlines(&s->cinfo, JDIMENSION(n)));
}

QImage JpegRows::readImage() {
  const QSize sz = size();
  if (sz.isEmpty()) return {};
  QImage image(sz, QImage::Format_RGB32);
  if (image.isNull()) return {};
  uint32_t* bits = reinterpret_cast<uint32_t*>(image.bits());
  const std::ptrdiff_t stride = image.bytesPerLine() / 4;
  int done = 0;
  while (done < sz.height()) {
    const int n = read(bits + stride * done, stride, 16);
    if (n <= 0) return {};
    done += n;
  }
  return image;
}

int JpegRows::EighthsFor(QSize full, int minWidth, int minHeight) {
  // Only the scales whose reduced inverse DCT costs less than the full one (which has vector
  // code): a quarter and a half.
  for (int m : {2, 4}) {
    const QSize s = ScaledSize(full, m);
    if (s.width() >= minWidth && s.height() >= minHeight) return m;
  }
  return 8;
}

int JpegRows::SmallestEighthsFor(QSize full, int minWidth, int minHeight) {
  if (minWidth <= 0 || minHeight <= 0) return 8;
  for (int m : {1, 2, 4}) {
    const QSize s = ScaledSize(full, m);
    if (s.width() >= minWidth && s.height() >= minHeight) return m;
  }
  return 8;
}

}  // namespace platform
