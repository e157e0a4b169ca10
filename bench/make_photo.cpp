// make_photo <out.jpg> <width> <height> [seed]: a photo-like JPEG (quality 92, 4:2:0).
#include "PhotoLike.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_photo <out.jpg> <width> <height> [seed]\n");
    return 2;
  }
  const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  // Without a fourth argument the seed is 1.
  const uint32_t seed = argc > 4 ? uint32_t(std::strtoul(argv[4], nullptr, 10)) : 1u;
  // A size atoi cannot read becomes 0 and is refused with exit code 2, as bad usage is.
  if (w <= 0 || h <= 0) return 2;
  return benchphoto::SavePhotoLike(QString::fromLocal8Bit(argv[1]), w, h, seed) ? 0 : 1;
}
