// bench_ui_stall <pid> <seconds> [period_ms]: how long a program's interface thread stalls, seen
// from outside. Sends the window manager's ping (_NET_WM_PING, which Qt answers on its interface
// thread) to the largest mapped top-level window of the process every period (5 ms) and times
// each answer, for the given seconds or until its standard input ends. Prints "stall <sent_ns>
// <ms>" for every answer later than 20 ms (sent_ns: CLOCK_MONOTONIC when the ping was sent),
// then "pings <n> answered <m> max_ms <x>".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

Window FindWindow(Display* dpy, long pid) {
  const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
  Window root = DefaultRootWindow(dpy), parent, *kids = nullptr, best = 0;
  unsigned n = 0;
  long bestArea = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* prop = nullptr;
    if (XGetWindowProperty(dpy, kids[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &prop) !=
            Success ||
        !prop)
      continue;
    const long owner = items == 1 ? long(*reinterpret_cast<unsigned long*>(prop)) : -1;
    XFree(prop);
    XWindowAttributes a;
    if (owner != pid || !XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable) continue;
    if (long(a.width) * a.height > bestArea) bestArea = long(a.width) * a.height, best = kids[i];
  }
  if (kids) XFree(kids);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_ui_stall <pid> <seconds> [period_ms]\n");
    return 2;
  }
  const long pid = std::atol(argv[1]);
  const int64_t end = NowNs() + int64_t(std::atof(argv[2]) * 1e9);
  const int64_t period = int64_t(argc > 3 ? std::atof(argv[3]) : 5) * 1000000;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 2;
  const Window win = FindWindow(dpy, pid);
  if (!win) {
    std::fprintf(stderr, "no mapped window of process %ld\n", pid);
    return 2;
  }
  const Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, StructureNotifyMask);
  const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False), ping = XInternAtom(dpy, "_NET_WM_PING", False);
  std::vector<int64_t> sent;
  long answered = 0;
  double maxMs = 0;
  auto note = [&](int64_t at, double ms) {
    maxMs = std::max(maxMs, ms);
    if (ms > 20) {
      std::printf("stall %lld %.1f\n", static_cast<long long>(at), ms);
      std::fflush(stdout);
    }
  };
  int64_t next = NowNs();
  std::vector<bool> done;
  while (NowNs() < end) {
    if (NowNs() >= next) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = win;
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = long(ping);
      e.xclient.data.l[1] = long(sent.size());  // the sequence number comes back in the answer
      e.xclient.data.l[2] = long(win);
      XSendEvent(dpy, win, False, NoEventMask, &e);
      XFlush(dpy);
      sent.push_back(NowNs());
      done.push_back(false);
      next += period;
    }
    pollfd p[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {0, POLLIN, 0}};
    const int64_t wait = std::max<int64_t>(0, next - NowNs());
    if (!XPending(dpy) && poll(p, 2, int(wait / 1000000) + 1) > 0 && p[1].revents) {
      char b[256];
      if (read(0, b, sizeof b) <= 0) break;
    }
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type != ClientMessage || Atom(e.xclient.data.l[0]) != ping) continue;
      const size_t seq = size_t(e.xclient.data.l[1]);
      if (seq >= sent.size() || done[seq]) continue;
      done[seq] = true;
      ++answered;
      note(sent[seq], double(NowNs() - sent[seq]) / 1e6);
    }
  }
  // A ping still unanswered at the end has waited at least this long.
  for (size_t i = 0; i < sent.size(); ++i)
    if (!done[i]) note(sent[i], double(NowNs() - sent[i]) / 1e6);
  std::printf("pings %zu answered %ld max_ms %.1f\n", sent.size(), answered, maxMs);
  return 0;
}
