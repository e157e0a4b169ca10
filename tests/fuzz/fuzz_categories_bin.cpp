// categories.bin: any bytes decode or are refused; a decoded list encodes to the same list.
#include "FuzzSupport.h"
#include "core/Module1Categories.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Module1::CategoryList list;
  if (!Module1::DecodeCategories(fuzz::Bytes(data, size), &list)) return 0;
  fuzz::Check(list.Count == list.Items.size() && list.Count > 0, "count");
  const QByteArray once = Module1::EncodeCategories(list);
  Module1::CategoryList again;
  fuzz::Check(Module1::DecodeCategories(once, &again), "an encoded list decodes");
  fuzz::Check(Module1::EncodeCategories(again) == once, "bytes round trip");
  return 0;
}
