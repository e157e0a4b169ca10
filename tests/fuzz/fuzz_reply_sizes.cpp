// The service's sizes reply as the helper reads it, and the size chosen from it.
#include "FuzzSupport.h"
#include "Sizes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const brimble::SizeList list = brimble::ParseSizes(QString::fromUtf8(fuzz::Bytes(data, size)));
  const auto n = list.entries.size();
  fuzz::Check(list.widestNormal >= -1 && list.widestNormal < n, "widest normal");
  fuzz::Check(list.widestWide >= -1 && list.widestWide < n, "widest wide");
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{1024, 768}, std::pair{1, 1}})
    brimble::ChooseSize(list, w, h);
  return 0;
}
