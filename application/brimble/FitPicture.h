#pragma once
// The pixel work of the fittings: a downloaded picture decoded, resampled in two stages and
// cropped into the screen-sized bitmap file, in one pass over the pixels.
#include "Sizes.h"
#include "platform/SharedFile.h"

#include <QString>

namespace brimble {

enum class FitResult { Saved, InvalidPicture, OutOfMemory, WriteFailed };

// Fits the picture file to W x H as `fitting` does (resampling target and kept block from
// ComputeFit on the picture's own size) and writes the result as a 24-bit BMP to target. The
// work surfaces of Form1 end holding the decoded picture and the result.
FitResult FitPictureFile(const QString& picture, Fitting fitting, int W, int H, const QString& target,
                         platform::Durability durability, QString* error);

}  // namespace brimble
