#include "Sizes.h"

#include "platform/Numbers.h"

#include <cmath>
#include <limits>

namespace brimble {

namespace {

// A leading number rounded to a 32-bit integer; out of range gives 0.
int32_t WholeNumber(const QString& text) {
  const double v = platform::Val(text);
  if (!std::isfinite(v) || v >= 2147483647.5 || v < -2147483648.5) return 0;
  return int32_t(platform::RoundHalfEven(v));
}

}  // namespace

bool IsNormalKind(const QString& kind) { return kind.toLower() == QLatin1String("normal"); }

bool IsWideScreen(int width, int height) {
  if (height <= 0) return true;
  return double(width) / double(height) >= 1.5;
}

SizeList ParseSizes(const QString& reply) {
  SizeList list;
  qsizetype p = reply.indexOf(QLatin1Char('<'));
  while (p >= 0) {
    ++p;  // first character of the size tag
    const qsizetype g = reply.indexOf(QLatin1Char('>'), p);
    if (g < 0) break;
    ResolutionRecord r;
    r.ResText = reply.mid(p, g - p);
    const qsizetype x = r.ResText.indexOf(QLatin1Char('x'), 0, Qt::CaseInsensitive);
    if (x >= 0) {
      r.Width = WholeNumber(r.ResText.left(x + 1));
      r.Height = WholeNumber(r.ResText.mid(x + 1));
    } else {
      r.Height = WholeNumber(r.ResText);
    }
    const qsizetype kp = reply.indexOf(QLatin1Char('<'), g);
    qsizetype kg = -1;
    if (kp < 0) {
      // No kind tag follows: the kind search starts over at the reply's start, so the kind is
      // the text before its first ">"; the parse ends with this entry.
      r.Kind = reply.left(reply.indexOf(QLatin1Char('>')));
    } else {
      kg = reply.indexOf(QLatin1Char('>'), kp + 1);
      if (kg < 0) break;
      r.Kind = reply.mid(kp + 1, kg - kp - 1);
    }
    // Only an entry that names a size can be chosen.
    if (r.Width > 0 && r.Height > 0) {
      const int index = int(list.entries.size());
      int& widest = IsNormalKind(r.Kind) ? list.widestNormal : list.widestWide;
      if (widest < 0 || r.Width > list.entries[widest].Width) widest = index;
    }
    list.entries.append(std::move(r));
    if (kg < 0) break;
    p = reply.indexOf(QLatin1Char('<'), kg);
  }
  return list;
}

SizeChoice ChooseSize(const SizeList& sizes, int screenW, int screenH) {
  SizeChoice c;
  for (int i = 0; i < sizes.entries.size(); ++i) {
    if (sizes.entries[i].Width == screenW && sizes.entries[i].Height == screenH) {
      c.fitting = Fitting::Exact;
      c.index = i;
      return c;
    }
  }
  if (IsWideScreen(screenW, screenH)) {
    if (sizes.widestWide >= 0) c = {Fitting::ToScreen, sizes.widestWide};
    else if (sizes.widestNormal >= 0) c = {Fitting::NormalToWide, sizes.widestNormal};
  } else {
    if (sizes.widestNormal >= 0) c = {Fitting::ToScreen, sizes.widestNormal};
    else if (sizes.widestWide >= 0) c = {Fitting::WideToNormal, sizes.widestWide};
  }
  return c;
}

int ChooseFittingEntry(Fitting fitting, const QList<ResolutionRecord>& entries, int screenW, int screenH,
                       int handed) {
  if (handed < 0 || handed >= entries.size()) return handed;
  int best = handed;
  for (int i = 0; i < entries.size(); ++i) {
    const ResolutionRecord& e = entries[i];
    const ResolutionRecord& b = entries[best];
    if (e.Width <= 0 || e.Height <= 0) continue;  // names no size
    bool better = false;
    switch (fitting) {
      case Fitting::ToScreen:
        better = e.Kind == entries[handed].Kind && e.Width > screenW && e.Width < b.Width;
        break;
      case Fitting::NormalToWide:
        better = e.Width > screenW && e.Width < b.Width;
        break;
      case Fitting::WideToNormal:
        better = e.Height > screenH && e.Height < b.Height;
        break;
      default:
        break;
    }
    if (better) best = i;
  }
  return best;
}

FitGeometry ComputeFit(Fitting fitting, int w, int h, int screenW, int screenH) {
  FitGeometry g;
  g.targetW = screenW;
  g.targetH = screenH;
  if (w <= 0 || h <= 0) return g;
  const double ratio = double(w) / double(h);
  if (fitting == Fitting::NormalToWide) {
    g.targetH = int(platform::RoundHalfEven(double(screenW) / ratio));
    g.cropY = int(platform::RoundHalfEven(double(g.targetH - screenH) / 2.0));
  } else if (fitting == Fitting::WideToNormal) {
    g.targetW = int(platform::RoundHalfEven(double(screenH) * ratio));
    g.cropX = int(platform::RoundHalfEven(double(g.targetW - screenW) / 2.0));
  }
  // A picture whose shape contradicts its kind is smaller than the screen across the cut: its
  // block then starts before it (a negative start), which leaves equal borders on both sides.
  if (g.targetW < 1) g.targetW = 1;
  if (g.targetH < 1) g.targetH = 1;
  return g;
}

}  // namespace brimble
