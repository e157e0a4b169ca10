// bench_screen_watch: what a person sees on an X screen, from grabs of the root window through
// shared memory (a grab of a region costs about a millisecond).
//
//   locate [timeout_ms]          waits for a 16x16 block of #ff00ff to show; prints "x y" of its
//                                top-left pixel (the marker that agent_start.sh puts on a page)
//   snap X Y W H out             writes the region's pixels (B, G, R, X bytes per pixel; a width
//                                or height of 0: the whole screen)
//   watch X Y W H ref rects [timeout_ms] [period_us]
//                                prints "ready", then grabs the region every period (2000 us)
//                                until a grab shows the text of ref: at least 90% of the text's
//                                ink pixels (inside the rectangles of the file rects, "x y w h"
//                                a line, relative to the region) match ref. Prints the
//                                CLOCK_MONOTONIC time in ns of the start of that grab, of the first
//                                grab that differed from the first one (the window appeared), and
//                                the number of grabs; "none" on timeout.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <unordered_map>
#include <vector>

namespace {

int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Grabber {
  Display* dpy = nullptr;
  XImage* img = nullptr;
  XShmSegmentInfo shm{};
  int x = 0, y = 0, w = 0, h = 0;

  bool Open(int rx, int ry, int rw, int rh) {
    dpy = XOpenDisplay(nullptr);
    if (!dpy || !XShmQueryExtension(dpy)) return false;
    const int scr = DefaultScreen(dpy);
    if (rw <= 0 || rh <= 0) rw = DisplayWidth(dpy, scr), rh = DisplayHeight(dpy, scr);
    x = rx, y = ry, w = rw, h = rh;
    img = XShmCreateImage(dpy, DefaultVisual(dpy, scr), unsigned(DefaultDepth(dpy, scr)), ZPixmap, nullptr, &shm,
                          unsigned(w), unsigned(h));
    if (!img || img->bits_per_pixel != 32) return false;
    shm.shmid = shmget(IPC_PRIVATE, size_t(img->bytes_per_line) * size_t(h), IPC_CREAT | 0600);
    if (shm.shmid < 0) return false;
    shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    const bool ok = XShmAttach(dpy, &shm);
    XSync(dpy, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);  // gone once both sides detach
    return ok;
  }
  bool Grab() { return XShmGetImage(dpy, DefaultRootWindow(dpy), img, x, y, AllPlanes); }
  const uint8_t* Row(int r) const { return reinterpret_cast<const uint8_t*>(img->data) + size_t(r) * size_t(img->bytes_per_line); }
};

int Locate(int timeoutMs) {
  Grabber g;
  if (!g.Open(0, 0, 0, 0)) return 2;
  const int64_t end = NowNs() + int64_t(timeoutMs) * 1000000;
  auto magenta = [](const uint8_t* p) { return p[0] == 255 && p[1] == 0 && p[2] == 255; };
  while (NowNs() < end) {
    if (g.Grab()) {
      for (int r = 0; r + 16 <= g.h; ++r) {
        const uint8_t* row = g.Row(r);
        for (int c = 0; c + 16 <= g.w; ++c) {
          if (!magenta(row + c * 4)) continue;
          if (r > 0 && magenta(g.Row(r - 1) + c * 4)) continue;
          if (c > 0 && magenta(row + (c - 1) * 4)) continue;
          bool block = true;
          for (int i = 0; i < 16 && block; ++i)
            for (int j = 0; j < 16 && block; ++j) block = magenta(g.Row(r + i) + (c + j) * 4);
          if (block) {
            std::printf("%d %d\n", c, r);
            return 0;
          }
        }
      }
    }
    timespec d{0, 10000000};
    nanosleep(&d, nullptr);
  }
  std::puts("none");
  return 1;
}

int Snap(int x, int y, int w, int h, const char* out) {
  Grabber g;
  if (!g.Open(x, y, w, h) || !g.Grab()) return 2;
  std::ofstream f(out, std::ios::binary);
  for (int r = 0; r < g.h; ++r) f.write(reinterpret_cast<const char*>(g.Row(r)), std::streamsize(g.w) * 4);
  return f.good() ? 0 : 2;
}

int Watch(int x, int y, int w, int h, const char* refPath, const char* rectsPath, int timeoutMs, int periodUs) {
  std::ifstream rf(refPath, std::ios::binary);
  std::vector<uint8_t> ref((std::istreambuf_iterator<char>(rf)), std::istreambuf_iterator<char>());
  if (ref.size() != size_t(w) * size_t(h) * 4) return 2;
  // The ink: pixels of the text rectangles that stand out from the rectangle's most common
  // colour, white ones left out (a blank or white-covered window would match those).
  std::vector<uint32_t> ink;  // offsets into a row-major w*h region
  std::FILE* rects = std::fopen(rectsPath, "r");
  if (!rects) return 2;
  int rx, ry, rw, rh;
  while (std::fscanf(rects, "%d %d %d %d", &rx, &ry, &rw, &rh) == 4) {
    if (rx < 0 || ry < 0 || rw <= 0 || rh <= 0 || rx + rw > w || ry + rh > h) continue;
    std::unordered_map<uint32_t, int> count;
    auto px = [&](int r, int c) { return ref.data() + (size_t(r) * size_t(w) + size_t(c)) * 4; };
    for (int r = ry; r < ry + rh; ++r)
      for (int c = rx; c < rx + rw; ++c) {
        const uint8_t* p = px(r, c);
        ++count[uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16];
      }
    uint32_t bg = 0;
    int most = 0;
    for (const auto& [colour, n] : count)
      if (n > most) most = n, bg = colour;
    for (int r = ry; r < ry + rh; ++r)
      for (int c = rx; c < rx + rw; ++c) {
        const uint8_t* p = px(r, c);
        const int d = std::abs(int(p[0]) - int(bg & 255)) + std::abs(int(p[1]) - int(bg >> 8 & 255)) +
                      std::abs(int(p[2]) - int(bg >> 16 & 255));
        const bool white = p[0] > 230 && p[1] > 230 && p[2] > 230;
        if (d > 96 && !white) ink.push_back(uint32_t(r) * uint32_t(w) + uint32_t(c));
      }
  }
  std::fclose(rects);
  if (ink.size() < 50) {
    std::fprintf(stderr, "too little text ink (%zu pixels)\n", ink.size());
    return 2;
  }

  Grabber g;
  if (!g.Open(x, y, w, h)) return 2;
  std::vector<uint8_t> first;
  std::puts("ready");
  std::fflush(stdout);
  const int64_t end = NowNs() + int64_t(timeoutMs) * 1000000;
  int64_t next = NowNs(), appeared = 0;
  long grabs = 0;
  while (NowNs() < end) {
    const int64_t at = NowNs();
    if (!g.Grab()) return 2;
    ++grabs;
    if (first.empty()) {
      for (int r = 0; r < h; ++r) first.insert(first.end(), g.Row(r), g.Row(r) + size_t(w) * 4);
    } else if (!appeared) {
      for (int r = 0; r < h && !appeared; ++r)
        if (std::memcmp(g.Row(r), first.data() + size_t(r) * size_t(w) * 4, size_t(w) * 4) != 0) appeared = at;
    }
    size_t match = 0;
    for (uint32_t o : ink) {
      const uint8_t* p = g.Row(int(o / uint32_t(w))) + (o % uint32_t(w)) * 4;
      const uint8_t* q = ref.data() + size_t(o) * 4;
      if (std::abs(int(p[0]) - int(q[0])) <= 32 && std::abs(int(p[1]) - int(q[1])) <= 32 &&
          std::abs(int(p[2]) - int(q[2])) <= 32)
        ++match;
    }
    if (match * 10 >= ink.size() * 9) {
      std::printf("%lld %lld %ld\n", static_cast<long long>(at), static_cast<long long>(appeared ? appeared : at), grabs);
      return 0;
    }
    next += int64_t(periodUs) * 1000;
    const int64_t now = NowNs();
    if (next < now) next = now;
    timespec d{time_t(next / 1000000000), long(next % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &d, nullptr);
  }
  std::puts("none");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  if (argc >= 2 && !std::strcmp(argv[1], "locate")) return Locate(arg(2, 20000));
  if (argc >= 7 && !std::strcmp(argv[1], "snap")) return Snap(arg(2, 0), arg(3, 0), arg(4, 0), arg(5, 0), argv[6]);
  if (argc >= 8 && !std::strcmp(argv[1], "watch"))
    return Watch(arg(2, 0), arg(3, 0), arg(4, 0), arg(5, 0), argv[6], argv[7], arg(8, 30000), arg(9, 2000));
  std::fprintf(stderr, "usage: bench_screen_watch locate | snap X Y W H out | watch X Y W H ref rects [timeout_ms] [period_us]\n");
  return 2;
}
