// Pixel arithmetic: the supersampling shrink (SSAA) and separable resampling (ResizeBits).
//
// Pixels are 32-bit, blue in the lowest byte, rows top-down without gaps. Both functions write
// 0xFF into the highest byte of every destination pixel, whatever the source holds there, so
// their results are valid opaque RGB32 surfaces.
//
// ResizeBits: Lanczos-3, widened by the reduction factor when shrinking (every source pixel
// contributes, no aliasing), edges clamped. Weights are precomputed per output column and row in
// 14-bit fixed point and sum exactly to one, so a constant picture stays exactly constant. The
// horizontal pass runs on source rows into a small ring of rows per thread, the vertical pass
// combines the ring into destination rows; the threads of a pool take small bands of destination
// rows. ResizeHalveBlock runs both stages band by band, so the intermediate picture exists only
// a band at a time; ResizeHalveBlockCombined folds the 2 x 2 means into the weights and makes no
// intermediate rows at all. Where a size stays, every window is the same: the horizontal pass
// is then a convolution and runs on the vertical kernel, along the row.
#include "korvex32/korvex32.h"

#include <algorithm>
#include <numeric>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVEX_X86 1
#endif

namespace {

constexpr int kPrec = 14;
constexpr int kOne = 1 << kPrec;
constexpr int kHalf = 1 << (kPrec - 1);
constexpr uint32_t kOpaque = 0xFF000000u;

inline uint8_t clamp8(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// ---------------------------------------------------------------------------------------------
// Threads: one pool for the process, started on first use and kept. A call splits its rows into
// many small bands; the pool's threads and the calling thread take bands until none is left, so
// a thread slowed by other work on the machine holds up one small band, not a fixed share.

int hardwareThreads() {
  static const int n = [] {
    const unsigned hc = std::thread::hardware_concurrency();
    return int(std::clamp(hc == 0 ? 1u : hc, 1u, 8u));
  }();
  return n;
}

class Pool {
 public:
  static Pool& instance() {
    static Pool* pool = new Pool(hardwareThreads() - 1);  // never destroyed: threads live on
    return *pool;
  }

  // Runs band(i) for i in [0, count) on up to `threads` threads (the caller is one of them);
  // returns when every band is done.
  void run(int count, int threads, const std::function<void(int)>& band) {
    if (count <= 0) return;
    auto job = std::make_shared<Job>();
    job->count = count;
    job->band = &band;
    const int helpers = std::min({threads - 1, count - 1, int(workers_.size())});
    if (helpers > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      job->helpers = helpers;
      queue_.push_back(job);
    }
    if (helpers > 0) wake_.notify_all();
    work(*job);
    std::unique_lock<std::mutex> lock(mutex_);
    // A job that no pool thread picked up yet is taken back; the others are waited for.
    auto it = std::find(queue_.begin(), queue_.end(), job);
    if (it != queue_.end()) queue_.erase(it);
    finished_.wait(lock, [&] { return job->active == 0; });
  }

 private:
  struct Job {
    int count = 0;
    int helpers = 0;  // pool threads that may still join
    int active = 0;   // pool threads inside work()
    std::atomic<int> next{0};
    const std::function<void(int)>* band = nullptr;
  };

  explicit Pool(int threads) {
    for (int i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { loop(); });
        workers_.back().detach();
      } catch (...) {
        break;  // fewer threads: the callers do more of the work themselves
      }
    }
  }

  static void work(Job& job) {
    for (int i = job.next.fetch_add(1); i < job.count; i = job.next.fetch_add(1)) {
      try {
        (*job.band)(i);
      } catch (...) {
        // Nothing throws out of a band (out of memory leaves that band's rows as they were).
      }
    }
  }

  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      std::shared_ptr<Job> job = queue_.front();
      if (--job->helpers == 0) queue_.pop_front();
      ++job->active;
      lock.unlock();
      work(*job);
      lock.lock();
      if (--job->active == 0) finished_.notify_all();
    }
  }

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<Job>> queue_;
};

// Threads worth using for `work` output bytes (small pictures stay on one thread).
int threadsFor(double workBytes) {
  const double perThread = 512 * 1024;
  return int(std::clamp<double>(workBytes / perThread, 1, hardwareThreads()));
}

// Runs fn(begin, end) over [0, count) in bands of about `grain` items on up to `threads` threads.
template <typename Fn>
void parallelBands(int count, int threads, int grain, Fn&& body) {
  if (count <= 0) return;
  grain = std::max(1, grain);
  const int bands = (count + grain - 1) / grain;
  if (threads <= 1 || bands == 1) {
    try {
      body(0, count);
    } catch (...) {
    }
    return;
  }
  const std::function<void(int)> band = [&](int i) { body(i * grain, std::min(count, (i + 1) * grain)); };
  Pool::instance().run(bands, threads, band);
}

// Band height for `rows` rows: many bands per thread, but not so thin that the rows shared by
// neighbouring bands (the vertical filter's reach) dominate.
int grainFor(int rows, int threads, int minimum) {
  return std::max(minimum, rows / std::max(1, threads * 6));
}

// ---------------------------------------------------------------------------------------------
// SSAA

void ssaaRowsGeneric(const uint32_t* src, uint32_t* dst, int width, int factor, int y0, int y1) {
  const size_t srcWidth = size_t(width) * factor;
  const uint64_t area = uint64_t(factor) * factor;
  std::vector<uint64_t> sums(size_t(width) * 3);
  for (int y = y0; y < y1; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (int r = 0; r < factor; ++r) {
      const uint32_t* row = src + (size_t(y) * factor + r) * srcWidth;
      for (int x = 0; x < width; ++x) {
        uint64_t b = 0, g = 0, rd = 0;
        const uint32_t* p = row + size_t(x) * factor;
        for (int k = 0; k < factor; ++k) {
          b += p[k] & 0xFF;
          g += (p[k] >> 8) & 0xFF;
          rd += (p[k] >> 16) & 0xFF;
        }
        sums[size_t(x) * 3] += b;
        sums[size_t(x) * 3 + 1] += g;
        sums[size_t(x) * 3 + 2] += rd;
      }
    }
    uint32_t* out = dst + size_t(y) * width;
    for (int x = 0; x < width; ++x) {
      const uint32_t b = uint32_t((sums[size_t(x) * 3] + area / 2) / area);
      const uint32_t g = uint32_t((sums[size_t(x) * 3 + 1] + area / 2) / area);
      const uint32_t r = uint32_t((sums[size_t(x) * 3 + 2] + area / 2) / area);
      out[x] = kOpaque | (r << 16) | (g << 8) | b;
    }
  }
}

#ifdef KORVEX_X86
// 2x2 blocks, two destination pixels per step.
void ssaaRows2(const uint32_t* src, uint32_t* dst, int width, int y0, int y1) {
  const size_t srcWidth = size_t(width) * 2;
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi16(2);
  const __m128i opaque = _mm_set1_epi32(int(kOpaque));
  for (int y = y0; y < y1; ++y) {
    const uint32_t* r0 = src + size_t(y) * 2 * srcWidth;
    const uint32_t* r1 = r0 + srcWidth;
    uint32_t* out = dst + size_t(y) * width;
    int x = 0;
    for (; x + 2 <= width; x += 2) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * x));
      const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
      const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
      __m128i s = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
      s = _mm_srli_epi16(_mm_add_epi16(s, round), 2);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(_mm_packus_epi16(s, zero), opaque));
    }
    for (; x < width; ++x) {
      const uint32_t p[4] = {r0[2 * x], r0[2 * x + 1], r1[2 * x], r1[2 * x + 1]};
      uint32_t v = kOpaque;
      for (int c = 0; c < 3; ++c) {
        const unsigned sh = unsigned(c) * 8;
        const uint32_t s = ((p[0] >> sh) & 0xFF) + ((p[1] >> sh) & 0xFF) + ((p[2] >> sh) & 0xFF) + ((p[3] >> sh) & 0xFF);
        v |= ((s + 2) / 4) << sh;
      }
      out[x] = v;
    }
  }
}

// 4x4 blocks, one destination pixel per step.
void ssaaRows4(const uint32_t* src, uint32_t* dst, int width, int y0, int y1) {
  const size_t srcWidth = size_t(width) * 4;
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi16(8);
  const __m128i opaque = _mm_set1_epi32(int(kOpaque));
  for (int y = y0; y < y1; ++y) {
    const uint32_t* r0 = src + size_t(y) * 4 * srcWidth;
    uint32_t* out = dst + size_t(y) * width;
    for (int x = 0; x < width; ++x) {
      __m128i lo = zero, hi = zero;
      for (int r = 0; r < 4; ++r) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + r * srcWidth + 4 * size_t(x)));
        lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(a, zero));
        hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(a, zero));
      }
      __m128i s = _mm_add_epi16(lo, hi);
      s = _mm_add_epi16(s, _mm_srli_si128(s, 8));
      s = _mm_srli_epi16(_mm_add_epi16(s, round), 4);
      out[x] = uint32_t(_mm_cvtsi128_si32(_mm_or_si128(_mm_packus_epi16(s, zero), opaque)));
    }
  }
}
#endif

// ---------------------------------------------------------------------------------------------
// Resampling weights

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= M_PI;
  return std::sin(x) / x;
}

constexpr double kLobes = 3.0;

double lanczos3(double x) {
  x = std::fabs(x);
  return x < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0;
}

// Per output position: the first source index, the tap count (padded to an even number with
// zero weights) and the 14-bit weights, `stride` apart.
struct Taps {
  std::vector<int> start;
  std::vector<int> count;
  std::vector<int16_t> weights;
  int stride = 0;
  int maxCount = 0;
  // Outputs [uniformFrom, uniformTo) share one window, `uniformShift` source pixels after their
  // own index, all inside the source (a size that stays): a plain convolution.
  int uniformFrom = 0, uniformTo = 0, uniformShift = 0;
};

// parts = 2: each output is the mean of two neighbouring outputs of a resample to 2 * outSize
// (each window normalised on its own), so that resampling to twice the size and halving 2 x 2
// run as one pass, without the intermediate picture's rounding.
Taps makeTaps(int inSize, int outSize, int parts = 1) {
  Taps t;
  const double scale = double(inSize) / (double(outSize) * parts);
  const double filterScale = std::max(scale, 1.0);
  const double support = kLobes * filterScale;
  const int window = int(std::ceil(support)) * 2 + 2 + (parts - 1) * (int(std::ceil(scale)) + 1);
  t.stride = (window + 1) & ~1;
  t.start.resize(size_t(outSize));
  t.count.resize(size_t(outSize));
  t.weights.assign(size_t(outSize) * t.stride, 0);
  // The windows repeat: output i + period sits `shift` source pixels after output i. The
  // weights of a window inside the picture are made once per phase and copied after that.
  const int common = std::gcd(inSize, outSize);
  const int period = outSize / common, shift = inSize / common;
  struct Phase {
    int i = -1;      // the output whose window it is
    int first = 0;   // that window's source indices, before trimming
    int last = 0;
  };
  std::vector<Phase> phases(size_t(std::min(period, outSize)));
  std::vector<double> folded(size_t(window) + 1), raw(size_t(window) + 1);
  for (int i = 0; i < outSize; ++i) {
    Phase& phase = phases[size_t(i % period)];
    if (phase.i >= 0) {
      const int steps = (i - phase.i) / period;
      const int first = phase.first + steps * shift;
      const int last = phase.last + steps * shift;
      if (first >= 0 && last <= inSize - 1) {
        std::memcpy(t.weights.data() + size_t(i) * t.stride, t.weights.data() + size_t(phase.i) * t.stride,
                    size_t(t.stride) * sizeof(int16_t));
        t.start[size_t(i)] = t.start[size_t(phase.i)] + steps * shift;
        t.count[size_t(i)] = t.count[size_t(phase.i)];
        continue;
      }
    }
    const int first = int(std::floor((double(i) * parts + 0.5) * scale - support));
    const int last = int(std::ceil((double(i) * parts + parts - 0.5) * scale + support));
    // Fold taps outside the picture onto the edge pixels.
    const int lo = std::clamp(first, 0, inSize - 1);
    const int hi = std::clamp(last, 0, inSize - 1);
    const int span = hi - lo + 1;
    std::fill(folded.begin(), folded.begin() + span, 0.0);
    for (int part = 0; part < parts; ++part) {
      const double center = (double(i) * parts + part + 0.5) * scale;
      const int f = int(std::floor(center - support)), l = int(std::ceil(center + support));
      std::fill(raw.begin(), raw.begin() + span, 0.0);
      double total = 0;
      for (int j = f; j <= l; ++j) {
        const double v = lanczos3((j + 0.5 - center) / filterScale);
        if (v == 0.0) continue;
        raw[size_t(std::clamp(j, 0, inSize - 1) - lo)] += v;
        total += v;
      }
      if (total == 0.0) {  // cannot happen for a sane filter; take the nearest pixel
        raw[size_t(std::clamp(int(center), lo, hi) - lo)] = total = 1.0;
      }
      for (int k = 0; k < span; ++k) folded[size_t(k)] += raw[size_t(k)] / total / parts;
    }
    // Trim zero ends.
    int a = 0, b = span - 1;
    while (a < b && std::fabs(folded[size_t(a)]) < 1e-9) ++a;
    while (b > a && std::fabs(folded[size_t(b)]) < 1e-9) --b;
    const int n = b - a + 1;
    int16_t* out = t.weights.data() + size_t(i) * t.stride;
    int sum = 0, biggest = 0;
    for (int k = 0; k < n; ++k) {
      const int q = int(std::lround(folded[size_t(a + k)] * kOne));
      out[k] = int16_t(q);
      sum += q;
      if (std::abs(q) > std::abs(out[biggest])) biggest = k;
    }
    out[biggest] = int16_t(out[biggest] + (kOne - sum));  // weights sum exactly to one
    t.start[size_t(i)] = lo + a;
    t.count[size_t(i)] = (n + 1) & ~1;
    // A window that needed no folding is the pattern of its phase.
    if (phase.i < 0 && first >= 0 && last <= inSize - 1) phase = {i, first, last};
  }
  for (int i = 0; i < outSize; ++i) t.maxCount = std::max(t.maxCount, t.count[size_t(i)]);
  if (inSize == outSize && outSize > 0) {
    const int mid = outSize / 2;
    const int shift = t.start[size_t(mid)] - mid;
    auto same = [&](int i) {
      return t.start[size_t(i)] - i == shift && t.count[size_t(i)] == t.count[size_t(mid)] &&
             t.start[size_t(i)] >= 0 && t.start[size_t(i)] + t.count[size_t(i)] <= inSize &&
             std::memcmp(t.weights.data() + size_t(i) * t.stride, t.weights.data() + size_t(mid) * t.stride,
                         size_t(t.stride) * sizeof(int16_t)) == 0;
    };
    if (same(mid)) {
      int a = mid, b = mid + 1;
      while (a > 0 && same(a - 1)) --a;
      while (b < outSize && same(b)) ++b;
      t.uniformFrom = a;
      t.uniformTo = b;
      t.uniformShift = shift;
    }
  }
  return t;
}

bool isIdentity(int inSize, int outSize) { return inSize == outSize; }

// ---------------------------------------------------------------------------------------------
// Horizontal pass: one row of `in` (padded: readable up to start + count + 4 pixels) into `out`.

void horizontalScalar(const uint32_t* in, uint32_t* out, const Taps& t, int x0, int outWidth) {
  for (int x = x0; x < x0 + outWidth; ++x) {
    const uint32_t* p = in + t.start[size_t(x)];
    const int16_t* w = t.weights.data() + size_t(x) * t.stride;
    int b = kHalf, g = kHalf, r = kHalf;
    for (int k = 0; k < t.count[size_t(x)]; ++k) {
      b += w[k] * int(p[k] & 0xFF);
      g += w[k] * int((p[k] >> 8) & 0xFF);
      r += w[k] * int((p[k] >> 16) & 0xFF);
    }
    out[x - x0] = kOpaque | uint32_t(clamp8(r >> kPrec)) << 16 | uint32_t(clamp8(g >> kPrec)) << 8 | clamp8(b >> kPrec);
  }
}

void verticalScalar(const uint32_t* const* rows, const int16_t* w, int n, uint32_t* out, int width) {
  for (int x = 0; x < width; ++x) {
    int b = kHalf, g = kHalf, r = kHalf;
    for (int k = 0; k < n; ++k) {
      const uint32_t p = rows[k][x];
      b += w[k] * int(p & 0xFF);
      g += w[k] * int((p >> 8) & 0xFF);
      r += w[k] * int((p >> 16) & 0xFF);
    }
    out[x] = kOpaque | uint32_t(clamp8(r >> kPrec)) << 16 | uint32_t(clamp8(g >> kPrec)) << 8 | clamp8(b >> kPrec);
  }
}

#ifdef KORVEX_X86
inline __m128i finishPixel(__m128i acc) {
  acc = _mm_srai_epi32(_mm_add_epi32(acc, _mm_set1_epi32(kHalf)), kPrec);
  acc = _mm_packs_epi32(acc, acc);
  return _mm_packus_epi16(acc, acc);
}

// SSE2: four taps per step, pixels paired per channel for pmaddwd.
void horizontalSse2(const uint32_t* in, uint32_t* out, const Taps& t, int x0, int outWidth) {
  const __m128i zero = _mm_setzero_si128();
  for (int x = x0; x < x0 + outWidth; ++x) {
    const uint32_t* p = in + t.start[size_t(x)];
    const int16_t* w = t.weights.data() + size_t(x) * t.stride;
    const int n = t.count[size_t(x)];
    __m128i acc = zero;
    int k = 0;
    for (; k + 4 <= n; k += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
      const __m128i wv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + k));
      const __m128i lo = _mm_unpacklo_epi8(v, zero);  // p0 p1
      const __m128i hi = _mm_unpackhi_epi8(v, zero);  // p2 p3
      const __m128i pairLo = _mm_unpacklo_epi16(lo, _mm_srli_si128(lo, 8));
      const __m128i pairHi = _mm_unpacklo_epi16(hi, _mm_srli_si128(hi, 8));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(pairLo, _mm_shuffle_epi32(wv, 0x00)));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(pairHi, _mm_shuffle_epi32(wv, 0x55)));
    }
    if (k < n) {  // two taps left
      const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k));
      const __m128i lo = _mm_unpacklo_epi8(v, zero);
      const __m128i pair = _mm_unpacklo_epi16(lo, _mm_srli_si128(lo, 8));
      int32_t wpair;
      std::memcpy(&wpair, w + k, 4);
      const __m128i wv = _mm_cvtsi32_si128(wpair);
      acc = _mm_add_epi32(acc, _mm_madd_epi16(pair, _mm_shuffle_epi32(wv, 0x00)));
    }
    out[x - x0] = uint32_t(_mm_cvtsi128_si32(finishPixel(acc))) | kOpaque;
  }
}

__attribute__((target("avx2"))) void horizontalAvx2(const uint32_t* in, uint32_t* out, const Taps& t, int x0,
                                                    int outWidth) {
  const __m128i shufLo = _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m128i shufHi = _mm_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  const __m256i shuf8 = _mm256_setr_m128i(shufLo, shufHi);
  for (int x = x0; x < x0 + outWidth; ++x) {
    const uint32_t* p = in + t.start[size_t(x)];
    const int16_t* w = t.weights.data() + size_t(x) * t.stride;
    const int n = t.count[size_t(x)];
    __m256i acc8 = _mm256_setzero_si256();
    int k = 0;
    for (; k + 4 <= n; k += 4) {
      // Both 128-bit lanes hold the same four pixels; lane 0 pairs pixels 0,1, lane 1 pixels 2,3.
      const __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
      const __m256i pairs = _mm256_shuffle_epi8(v, shuf8);
      const __m128i wv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + k));
      const __m256i wpairs = _mm256_setr_m128i(_mm_shuffle_epi32(wv, 0x00), _mm_shuffle_epi32(wv, 0x55));
      acc8 = _mm256_add_epi32(acc8, _mm256_madd_epi16(pairs, wpairs));
    }
    __m128i acc = _mm_add_epi32(_mm256_castsi256_si128(acc8), _mm256_extracti128_si256(acc8, 1));
    if (k < n) {
      const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k));
      int32_t wpair;
      std::memcpy(&wpair, w + k, 4);
      const __m128i wv = _mm_cvtsi32_si128(wpair);
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_shuffle_epi8(v, shufLo), _mm_shuffle_epi32(wv, 0x00)));
    }
    out[x - x0] = uint32_t(_mm_cvtsi128_si32(finishPixel(acc))) | kOpaque;
  }
}

// Vertical pass: rows paired per byte for pmaddwd; 16 bytes (SSE2) or 32 bytes (AVX2) per step.
void verticalSse2(const uint32_t* const* rows, const int16_t* w, int n, uint32_t* out, int width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(kHalf);
  const __m128i opaque = _mm_set1_epi32(int(kOpaque));
  const size_t bytes = size_t(width) * 4;
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    __m128i a0 = half, a1 = half, a2 = half, a3 = half;
    for (int k = 0; k < n; k += 2) {
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reinterpret_cast<const uint8_t*>(rows[k]) + i));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reinterpret_cast<const uint8_t*>(rows[k + 1]) + i));
      const __m128i wk = _mm_set1_epi32(int(uint16_t(w[k])) | int(uint32_t(uint16_t(w[k + 1])) << 16));
      const __m128i lo = _mm_unpacklo_epi8(r0, r1);
      const __m128i hi = _mm_unpackhi_epi8(r0, r1);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wk));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wk));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wk));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wk));
    }
    a0 = _mm_srai_epi32(a0, kPrec);
    a1 = _mm_srai_epi32(a1, kPrec);
    a2 = _mm_srai_epi32(a2, kPrec);
    a3 = _mm_srai_epi32(a3, kPrec);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(reinterpret_cast<uint8_t*>(out) + i), _mm_or_si128(packed, opaque));
  }
  if (i < bytes) {
    const int done = int(i / 4);
    std::vector<const uint32_t*> shifted(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) shifted[size_t(k)] = rows[k] + done;
    verticalScalar(shifted.data(), w, n, out + done, width - done);
  }
}

__attribute__((target("avx2"))) void verticalAvx2(const uint32_t* const* rows, const int16_t* w, int n,
                                                  uint32_t* out, int width) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i half = _mm256_set1_epi32(kHalf);
  const __m256i opaque = _mm256_set1_epi32(int(kOpaque));
  const size_t bytes = size_t(width) * 4;
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    __m256i a0 = half, a1 = half, a2 = half, a3 = half;
    for (int k = 0; k < n; k += 2) {
      const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reinterpret_cast<const uint8_t*>(rows[k]) + i));
      const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reinterpret_cast<const uint8_t*>(rows[k + 1]) + i));
      const __m256i wk = _mm256_set1_epi32(int(uint16_t(w[k])) | int(uint32_t(uint16_t(w[k + 1])) << 16));
      const __m256i lo = _mm256_unpacklo_epi8(r0, r1);
      const __m256i hi = _mm256_unpackhi_epi8(r0, r1);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wk));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wk));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wk));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wk));
    }
    // The unpacks work within 128-bit lanes, and so do the packs: the order comes out right.
    a0 = _mm256_srai_epi32(a0, kPrec);
    a1 = _mm256_srai_epi32(a1, kPrec);
    a2 = _mm256_srai_epi32(a2, kPrec);
    a3 = _mm256_srai_epi32(a3, kPrec);
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a0, a1), _mm256_packs_epi32(a2, a3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(reinterpret_cast<uint8_t*>(out) + i), _mm256_or_si256(packed, opaque));
  }
  if (i < bytes) {
    const int done = int(i / 4);
    std::vector<const uint32_t*> shifted(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) shifted[size_t(k)] = rows[k] + done;
    verticalSse2(shifted.data(), w, n, out + done, width - done);
  }
}
#endif

using HorizontalFn = void (*)(const uint32_t*, uint32_t*, const Taps&, int, int);
using VerticalFn = void (*)(const uint32_t* const*, const int16_t*, int, uint32_t*, int);

struct Kernels {
  HorizontalFn horizontal = horizontalScalar;
  VerticalFn vertical = verticalScalar;
};

const Kernels& kernels() {
  static const Kernels k = [] {
    Kernels r;
#ifdef KORVEX_X86
    // KORVEX32_SIMD=sse2 or scalar narrows the choice (to check every path on one machine).
    const char* choice = std::getenv("KORVEX32_SIMD");
    const std::string limit = choice ? choice : "";
    if (limit == "scalar") return r;
    r.horizontal = horizontalSse2;
    r.vertical = verticalSse2;
    __builtin_cpu_init();
    if (limit != "sse2" && __builtin_cpu_supports("avx2")) {
      r.horizontal = horizontalAvx2;
      r.vertical = verticalAvx2;
    }
#endif
    return r;
  }();
  return k;
}

void copyOpaque(const uint32_t* in, uint32_t* out, int width) {
  for (int x = 0; x < width; ++x) out[x] = in[x] | kOpaque;
}

// Where resampled rows come from and which columns of them are wanted.
struct Plan {
  const uint32_t* src = nullptr;
  size_t srcStride = 0;  // pixels from one source row to the next
  int sw = 0, sh = 0;
  const Taps* th = nullptr;  // null when the width stays
  const Taps* tv = nullptr;  // null when the height stays
  int x0 = 0, w = 0;         // columns [x0, x0 + w) of the resampled picture
  bool needPad = false;      // a horizontal window reaches one pixel past a source row
};

Plan makePlan(const uint32_t* src, size_t stride, int sw, int sh, const Taps* th, const Taps* tv, int x0, int w) {
  Plan p;
  p.src = src;
  p.srcStride = stride;
  p.sw = sw;
  p.sh = sh;
  p.th = th;
  p.tv = tv;
  p.x0 = x0;
  p.w = w;
  if (th) {
    for (int x = x0; x < x0 + w && !p.needPad; ++x) p.needPad = th->start[size_t(x)] + th->count[size_t(x)] > sw;
  }
  return p;
}

// Source rows [0, n) that resampled rows [y0, y1) read.
int sourceRowsFor(const Plan& p, int y0, int y1) {
  if (!p.tv) return y1;
  int end = 0;
  for (int y = y0; y < y1; ++y) end = std::max(end, std::min(p.tv->start[size_t(y)] + p.tv->count[size_t(y)], p.sh));
  return end;
}

// Resampled rows [y0, y1), columns [x0, x0 + w), into out (w pixels a row): horizontal pass of
// the source rows they need into a small ring, then the vertical pass.
void resizeRows(const Plan& p, int y0, int y1, uint32_t* out) {
  const Kernels& kn = kernels();
  const int w = p.w;
  std::vector<uint32_t> padded(p.needPad ? size_t(p.sw) + 1 : 0);
  std::vector<const uint32_t*> taps(p.th ? size_t(p.th->maxCount) : 0);
  auto horizontalRow = [&](int r, uint32_t* row) {
    const uint32_t* in = p.src + size_t(r) * p.srcStride;
    if (!p.th) {
      copyOpaque(in + p.x0, row, w);
      return;
    }
    if (p.needPad) {
      std::memcpy(padded.data(), in, size_t(p.sw) * 4);
      padded[size_t(p.sw)] = in[p.sw - 1];
      in = padded.data();
    }
    const Taps& t = *p.th;
    const int a = std::clamp(t.uniformFrom, p.x0, p.x0 + w), b = std::clamp(t.uniformTo, p.x0, p.x0 + w);
    if (b - a < 16) {
      kn.horizontal(in, row, t, p.x0, w);
      return;
    }
    // The stretch with one window is a convolution: the vertical kernel's lanes run along the
    // row, each tap a shifted view of it. The columns at the edges go the usual way.
    kn.horizontal(in, row, t, p.x0, a - p.x0);
    const int n = t.count[size_t(a)];
    for (int k = 0; k < n; ++k) taps[size_t(k)] = in + a + t.uniformShift + k;
    kn.vertical(taps.data(), t.weights.data() + size_t(a) * t.stride, n, row + (a - p.x0), b - a);
    kn.horizontal(in, row + (b - p.x0), t, b, p.x0 + w - b);
  };
  if (!p.tv) {
    for (int y = y0; y < y1; ++y) horizontalRow(y, out + size_t(y - y0) * w);
    return;
  }
  const int ringRows = p.tv->maxCount;
  const bool direct = !p.th;  // the source rows are read as they are
  std::vector<uint32_t> ring(direct ? 0 : size_t(ringRows) * w);
  std::vector<const uint32_t*> rows(size_t(p.tv->maxCount));
  int next = 0;  // first source row not yet in the ring
  for (int y = y0; y < y1; ++y) {
    const int start = p.tv->start[size_t(y)];
    const int n = p.tv->count[size_t(y)];
    const int end = std::min(start + n, p.sh);  // the padding row past the picture weighs zero
    if (next < start) next = start;
    for (; next < end; ++next) {
      if (!direct) horizontalRow(next, ring.data() + size_t(next % ringRows) * w);
    }
    for (int k = 0; k < n; ++k) {
      const int r = start + k < end ? start + k : start;
      rows[size_t(k)] = direct ? p.src + size_t(r) * p.srcStride + p.x0 : ring.data() + size_t(r % ringRows) * w;
    }
    kn.vertical(rows.data(), p.tv->weights.data() + size_t(y) * p.tv->stride, n, out + size_t(y - y0) * w, w);
  }
}

// Rows [y0, y1) of a 2 x 2 reduction of `in` (2 * width pixels a row) into `out`.
void halveRows(const uint32_t* in, uint32_t* out, int width, int rows) {
#ifdef KORVEX_X86
  ssaaRows2(in, out, width, 0, rows);
#else
  ssaaRowsGeneric(in, out, width, 2, 0, rows);
#endif
}

}  // namespace

KORVEX32_API void SSAA(const uint32_t* source, uint32_t* destination, int32_t width, int32_t height,
                       int32_t factor) {
  if (!source || !destination || width <= 0 || height <= 0 || factor <= 0) return;
  if (int64_t(width) * factor > INT32_MAX || int64_t(height) * factor > INT32_MAX) return;
  const double work = double(width) * height * factor * factor * 4;
  const int threads = threadsFor(work);
  const int grain = grainFor(height, threads, 4);
#ifdef KORVEX_X86
  if (factor == 2) {
    parallelBands(height, threads, grain, [=](int a, int b) { ssaaRows2(source, destination, width, a, b); });
    return;
  }
  if (factor == 4) {
    parallelBands(height, threads, grain, [=](int a, int b) { ssaaRows4(source, destination, width, a, b); });
    return;
  }
#endif
  parallelBands(height, threads, grain,
                [=](int a, int b) { ssaaRowsGeneric(source, destination, width, factor, a, b); });
}

KORVEX32_API void ResizeBits(const uint32_t* source, uint32_t* destination, int32_t srcWidth,
                             int32_t srcHeight, int32_t dstWidth, int32_t dstHeight) {
  if (!source || !destination || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) return;
  try {
    Taps th, tv;
    const bool sameWidth = isIdentity(srcWidth, dstWidth);
    const bool sameHeight = isIdentity(srcHeight, dstHeight);
    if (!sameWidth) th = makeTaps(srcWidth, dstWidth);
    if (!sameHeight) tv = makeTaps(srcHeight, dstHeight);
    const Plan plan = makePlan(source, size_t(srcWidth), srcWidth, srcHeight, sameWidth ? nullptr : &th,
                               sameHeight ? nullptr : &tv, 0, dstWidth);
    const double work = double(dstWidth) * dstHeight * 4 * (sameHeight ? 1 : 4);
    const int threads = threadsFor(work);
    parallelBands(dstHeight, threads, grainFor(dstHeight, threads, 8),
                  [&](int a, int b) { resizeRows(plan, a, b, destination + size_t(a) * dstWidth); });
  } catch (...) {
    // Out of memory: the destination is left as it is.
  }
}

namespace {

// ResizeHalveBlock, and with `combined` the same two stages as one pass of combined weights.
int32_t resizeHalveBlock(const uint32_t* source, int32_t srcStride, int32_t srcWidth, int32_t srcHeight,
                         int32_t dstWidth, int32_t dstHeight, int32_t blockX, int32_t blockY, int32_t blockWidth,
                         int32_t blockHeight, uint32_t* destination, KorvexWaitRows waitRows, KorvexRowsDone rowsDone,
                         void* context, bool combined) {
  if (!source || !destination || srcWidth <= 0 || srcHeight <= 0 || srcStride < srcWidth || dstWidth <= 0 ||
      dstHeight <= 0 || blockWidth <= 0 || blockHeight <= 0 || blockX < 0 || blockY < 0 ||
      int64_t(blockX) + blockWidth > dstWidth || int64_t(blockY) + blockHeight > dstHeight ||
      int64_t(dstWidth) * 2 > INT32_MAX || int64_t(dstHeight) * 2 > INT32_MAX)
    return 0;
  try {
    std::atomic<bool> failed{false};
    if (combined) {
      const Taps th = makeTaps(srcWidth, dstWidth, 2), tv = makeTaps(srcHeight, dstHeight, 2);
      const Plan plan = makePlan(source, size_t(srcStride), srcWidth, srcHeight, &th, &tv, blockX, blockWidth);
      const int threads = threadsFor(double(blockWidth) * blockHeight * 4 * 4);
      parallelBands(blockHeight, threads, grainFor(blockHeight, threads, 8), [&](int a, int b) {
        if (waitRows && !waitRows(context, sourceRowsFor(plan, blockY + a, blockY + b))) {
          failed = true;
          return;
        }
        try {
          resizeRows(plan, blockY + a, blockY + b, destination + size_t(a) * blockWidth);
        } catch (...) {
          failed = true;
          return;
        }
        if (rowsDone) rowsDone(context, a, b);
      });
      return failed ? 0 : 1;
    }
    const int mw = dstWidth * 2, mh = dstHeight * 2;  // the intermediate picture, never made whole
    Taps th, tv;
    const bool sameWidth = isIdentity(srcWidth, mw);
    const bool sameHeight = isIdentity(srcHeight, mh);
    if (!sameWidth) th = makeTaps(srcWidth, mw);
    if (!sameHeight) tv = makeTaps(srcHeight, mh);
    const Plan plan = makePlan(source, size_t(srcStride), srcWidth, srcHeight, sameWidth ? nullptr : &th,
                               sameHeight ? nullptr : &tv, blockX * 2, blockWidth * 2);
    const double work = double(mw) * blockHeight * 2 * 4 * (sameHeight ? 1 : 4);
    const int threads = threadsFor(work);
    parallelBands(blockHeight, threads, grainFor(blockHeight, threads, 8), [&](int a, int b) {
      const int m0 = (blockY + a) * 2, m1 = (blockY + b) * 2;
      if (waitRows && !waitRows(context, sourceRowsFor(plan, m0, m1))) {
        failed = true;
        return;
      }
      try {
        std::vector<uint32_t> mid(size_t(m1 - m0) * plan.w);
        resizeRows(plan, m0, m1, mid.data());
        halveRows(mid.data(), destination + size_t(a) * blockWidth, blockWidth, b - a);
      } catch (...) {
        failed = true;
        return;
      }
      if (rowsDone) rowsDone(context, a, b);
    });
    return failed ? 0 : 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace

KORVEX32_API int32_t ResizeHalveBlock(const uint32_t* source, int32_t srcStride, int32_t srcWidth, int32_t srcHeight,
                                      int32_t dstWidth, int32_t dstHeight, int32_t blockX, int32_t blockY,
                                      int32_t blockWidth, int32_t blockHeight, uint32_t* destination,
                                      KorvexWaitRows waitRows, KorvexRowsDone rowsDone, void* context) {
  return resizeHalveBlock(source, srcStride, srcWidth, srcHeight, dstWidth, dstHeight, blockX, blockY, blockWidth,
                          blockHeight, destination, waitRows, rowsDone, context, false);
}

KORVEX32_API int32_t ResizeHalveBlockCombined(const uint32_t* source, int32_t srcStride, int32_t srcWidth,
                                              int32_t srcHeight, int32_t dstWidth, int32_t dstHeight, int32_t blockX,
                                              int32_t blockY, int32_t blockWidth, int32_t blockHeight,
                                              uint32_t* destination, KorvexWaitRows waitRows, KorvexRowsDone rowsDone,
                                              void* context) {
  return resizeHalveBlock(source, srcStride, srcWidth, srcHeight, dstWidth, dstHeight, blockX, blockY, blockWidth,
                          blockHeight, destination, waitRows, rowsDone, context, true);
}
