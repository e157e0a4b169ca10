#pragma once
// The fitting of a downloaded picture to the screen, as the helper program does it: decode,
// pixel array, two-stage resampling to cover W x H, centred crop, 24-bit BMP.
#include <QString>

namespace benchfit {

// Returns false when a step fails.
bool FitPictureToScreen(const QString& in, const QString& out, int W, int H);

}  // namespace benchfit
