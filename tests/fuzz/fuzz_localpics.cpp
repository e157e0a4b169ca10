// localpic.bin: any bytes parse; a parsed list encodes to bytes that parse to the same.
#include "FuzzSupport.h"
#include "core/mdlLocalPics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QList<mdlLocalPics::LocalPic> recs = mdlLocalPics::ParseLocalPics(fuzz::Bytes(data, size));
  fuzz::Check(qsizetype(recs.size()) * mdlLocalPics::kMinRecordBytes <= qsizetype(size), "records fit the bytes");
  const QByteArray once = mdlLocalPics::EncodeLocalPics(recs);
  const QList<mdlLocalPics::LocalPic> again = mdlLocalPics::ParseLocalPics(once);
  fuzz::Check(again.size() == recs.size(), "count round trip");
  fuzz::Check(mdlLocalPics::EncodeLocalPics(again) == once, "bytes round trip");
  return 0;
}
