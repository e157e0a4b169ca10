// bench_fit_cli <in.jpg> <out.bmp> <W> <H>: fits the picture to W x H and saves it as a BMP.
#include "fit_pipeline.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <in.jpg> <out.bmp> <W> <H>\n", argv[0]);
    return 2;
  }
  const int W = std::atoi(argv[3]);
  const int H = std::atoi(argv[4]);
  if (W <= 0 || H <= 0) return 2;
  return benchfit::FitPictureToScreen(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), W, H) ? 0 : 1;
}
