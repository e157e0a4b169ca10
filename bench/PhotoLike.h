#pragma once
// Photo-like test pictures for the benchmarks and the fitting tests: colour noise with a falling
// spectrum (smooth fields and texture at every scale, as in photographs), hard-edged shapes and
// sensor grain: about 2.5 bits per pixel in a JPEG of quality 92. The same size and seed give
// the same pixels on every machine.
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace benchphoto {

inline uint32_t Hash(uint32_t a) {
  a ^= a >> 16;
  a *= 0x7feb352dU;
  a ^= a >> 15;
  a *= 0x846ca68bU;
  a ^= a >> 16;
  return a;
}

// Value noise of one octave: a grid of random values `cell` pixels apart, bilinear between.
class Octave {
 public:
  Octave(int w, int h, int cell, uint32_t seed) : cell_(cell), gw_(w / cell + 2), gh_(h / cell + 2) {
    grid_.resize(size_t(gw_) * gh_);
    for (size_t i = 0; i < grid_.size(); ++i) grid_[i] = float(Hash(uint32_t(i) * 2654435761u ^ seed) & 0xFFFF) / 32768.0f - 1.0f;
  }
  // Adds amplitude * noise of row y to out (w values).
  void addRow(int y, int w, float amplitude, float* out) const {
    const int gy = y / cell_;
    const float ty = float(y % cell_) / float(cell_);
    const float* r0 = grid_.data() + size_t(gy) * gw_;
    const float* r1 = r0 + gw_;
    for (int x = 0; x < w; ++x) {
      const int gx = x / cell_;
      const float tx = float(x % cell_) / float(cell_);
      const float a = r0[gx] + (r0[gx + 1] - r0[gx]) * tx;
      const float b = r1[gx] + (r1[gx + 1] - r1[gx]) * tx;
      out[x] += amplitude * (a + (b - a) * ty);
    }
  }

 private:
  int cell_, gw_, gh_;
  std::vector<float> grid_;
};

inline QImage PhotoLike(int w, int h, uint32_t seed) {
  QImage img(w, h, QImage::Format_RGB32);
  if (img.isNull()) return img;
  std::vector<Octave> luma, chromaA, chromaB;
  std::vector<float> lumaAmp, chromaAmp;
  for (int cell = 2, k = 0; cell <= std::max(w, h) / 2; cell *= 2, ++k) {
    luma.emplace_back(w, h, cell, seed * 31 + uint32_t(k));
    lumaAmp.push_back(std::pow(float(cell), 0.3f));  // texture at every scale, as in photographs
    if (cell >= 8) {
      chromaA.emplace_back(w, h, cell, seed * 57 + uint32_t(k) + 1000);
      chromaB.emplace_back(w, h, cell, seed * 91 + uint32_t(k) + 2000);
      chromaAmp.push_back(std::pow(float(cell), 0.7f));
    }
  }
  float lumaNorm = 0, chromaNorm = 0;
  for (float a : lumaAmp) lumaNorm += a;
  for (float a : chromaAmp) chromaNorm += a;
  // Shapes: where a coarse field passes a threshold the brightness steps, as at object edges.
  const Octave shapes(w, h, std::max(8, std::min(w, h) / 12), seed * 7 + 5);
  std::vector<float> l(static_cast<size_t>(w)), ca(static_cast<size_t>(w)), cb(static_cast<size_t>(w)),
      edge(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(ca.begin(), ca.end(), 0.0f);
    std::fill(cb.begin(), cb.end(), 0.0f);
    std::fill(edge.begin(), edge.end(), 0.0f);
    for (size_t k = 0; k < luma.size(); ++k) luma[k].addRow(y, w, 190.0f * lumaAmp[k] / lumaNorm, l.data());
    for (size_t k = 0; k < chromaA.size(); ++k) {
      chromaA[k].addRow(y, w, 70.0f * chromaAmp[k] / chromaNorm, ca.data());
      chromaB[k].addRow(y, w, 70.0f * chromaAmp[k] / chromaNorm, cb.data());
    }
    shapes.addRow(y, w, 1.0f, edge.data());
    uint32_t* line = reinterpret_cast<uint32_t*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const float grain = float(int(Hash(uint32_t(y) * 0x9E3779B1u + uint32_t(x) + seed) & 31) - 16) * 0.55f;
      const float Y = 118.0f + l[size_t(x)] + (edge[size_t(x)] > 0.15f ? 45.0f : 0.0f) + grain;
      const float r = Y + 1.4f * cb[size_t(x)];
      const float g = Y - 0.34f * ca[size_t(x)] - 0.71f * cb[size_t(x)];
      const float b = Y + 1.77f * ca[size_t(x)];
      auto c = [](float v) { return uint32_t(std::clamp(int(std::lround(v)), 0, 255)); };
      line[x] = 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
    }
  }
  return img;
}

// The picture as a baseline JPEG of quality 92 with 4:2:0 chroma (Qt's encoder defaults).
inline bool SavePhotoLike(const QString& path, int w, int h, uint32_t seed) {
  const QImage img = PhotoLike(w, h, seed);
  return !img.isNull() && img.save(path, "JPEG", 92);
}

}  // namespace benchphoto
