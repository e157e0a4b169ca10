// The service's category list reply.
#include "FuzzSupport.h"
#include "core/Module1Categories.h"
#include "core/UtfToString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes are decoded as UTF-8 before parsing, and any input must give a Count that matches
  // the Items.
  const Module1::CategoryList list = Module1::ParseCategoryReply(UtfToString::Utf8ToString(fuzz::Bytes(data, size)));
  fuzz::Check(list.Count == list.Items.size(), "count");
  return 0;
}
