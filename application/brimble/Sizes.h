#pragma once
// The sizes reply of the service and the choice of the size and fitting for the screen.
#include "core/mdlFavorites.h"

#include <QList>
#include <QString>

namespace brimble {

using mdlFavorites::ResolutionRecord;

struct SizeList {
  QList<ResolutionRecord> entries;  // in the order of the reply (entry i+1 of the list)
  // Widest entry of each kind (0-based index), -1 when the kind was not seen; among equally
  // wide entries the first wins.
  int widestNormal = -1;
  int widestWide = -1;
};

// Parses "<WxH><kind>" pairs; text between the tags is skipped. A tag that does not close ends
// the parse (the pairs before it stay); a size tag that no kind tag follows takes the text
// before the reply's first ">" as its kind and is the last entry. Entries whose width or height
// is not positive stay in the list but are never chosen (nor counted as seen).
SizeList ParseSizes(const QString& reply);

// True when the kind word, in lower case, is "normal"; every other kind is wide.
bool IsNormalKind(const QString& kind);
// A screen whose width divided by its height is 1.5 or more is wide.
bool IsWideScreen(int width, int height);

enum class Fitting { None, Exact, ToScreen, NormalToWide, WideToNormal };

struct SizeChoice {
  Fitting fitting = Fitting::None;  // None: the list offers nothing to take
  int index = -1;                   // the exact entry, or the entry handed to the fitting
};

// Exact size first; else the fitting by the screen's kind and what the list offers.
SizeChoice ChooseSize(const SizeList& sizes, int screenW, int screenH);

// The entry that a fitting downloads, starting from the handed one (strict comparisons, so
// the earlier of equal entries stays; the handed entry when none qualifies).
int ChooseFittingEntry(Fitting fitting, const QList<ResolutionRecord>& entries, int screenW, int screenH,
                       int handed);

// Target size of the resampling and the top-left corner of the kept W x H block, for a
// picture of w x h pixels. A negative corner lies before the resampled picture: the rows or
// columns before it (and as many after it) are borders.
struct FitGeometry {
  int targetW = 0, targetH = 0;
  int cropX = 0, cropY = 0;
};
FitGeometry ComputeFit(Fitting fitting, int w, int h, int screenW, int screenH);

}  // namespace brimble
