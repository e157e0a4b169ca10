#include "platform/JpegRows.h"

#include <QFile>
#include <csetjmp>
#include <algorithm>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace platform {

namespace {

struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void errorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1); }
void quiet(j_common_ptr, int) {}  // warnings (a short file is decoded as far as it goes) stay silent

}  // namespace

struct JpegRows::State {
  jpeg_decompress_struct cinfo{};
  ErrorJump err{};
  QByteArray data;  // the whole file: one read, then the decoder works from memory
  bool created = false;
  bool started = false;
  std::vector<JSAMPROW> rows;

  ~State() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

JpegRows::JpegRows() = default;
JpegRows::~JpegRows() = default;

bool JpegRows::open(const QString& path) {
  s_ = std::make_unique<State>();
  State* s = s_.get();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.peek(2) != QByteArray("\xFF\xD8", 2)) return false;
  s->data = file.readAll();
  if (s->data.size() < 4) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s->data.constData());
  if (bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  s->cinfo.err = jpeg_std_error(&s->err.mgr);
  s->err.mgr.error_exit = errorExit;
  s->err.mgr.emit_message = quiet;
  if (setjmp(s->err.jump)) return false;
  jpeg_create_decompress(&s->cinfo);
  s->created = true;
  jpeg_mem_src(&s->cinfo, bytes, static_cast<unsigned long>(s->data.size()));
  if (jpeg_read_header(&s->cinfo, TRUE) != JPEG_HEADER_OK) return false;
  switch (s->cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_RGB:
    case JCS_YCbCr: break;
    default: return false;
  }
  return s->cinfo.image_width > 0 && s->cinfo.image_height > 0;
}

QSize JpegRows::fullSize() const {
  if (!s_ || !s_->created) return {};
  return QSize(int(s_->cinfo.image_width), int(s_->cinfo.image_height));
}

bool JpegRows::start(int eighths) {
  if (!s_ || !s_->created || s_->started || eighths < 1 || eighths > 8) return false;
  State* s = s_.get();
  if (setjmp(s->err.jump)) return false;
  s->cinfo.out_color_space = JCS_EXT_BGRA;  // the fourth byte 0xFF: opaque pixels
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
  return done;
}

int JpegRows::EighthsFor(QSize full, int minWidth, int minHeight) {
  // Only the scales whose reduced inverse DCT costs less than the full one (which has vector
  // code): a quarter and a half.
  for (int m : {2, 4}) {
    // libjpeg rounds scaled sizes up.
    const int64_t w = (int64_t(full.width()) * m + 7) / 8;
    const int64_t h = (int64_t(full.height()) * m + 7) / 8;
    if (w >= minWidth && h >= minHeight) return m;
  }
  return 8;
}

}  // namespace platform
