// The version reply: its text (as the request object decodes a UTF-8 reply) and the decision.
#include "FuzzSupport.h"
#include "core/Module1Update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString reply = QString::fromUtf8(fuzz::Bytes(data, size));
  const bool other = Module1::IsOtherVersion(reply, QStringLiteral("3.2.0.17"));
  fuzz::Check(!other || (reply.size() >= 1 && reply.size() <= 20), "length bounds");
  fuzz::Check(!Module1::IsOtherVersion(QStringLiteral("3.2.0.17"), QStringLiteral("3.2.0.17")), "same version");
  return 0;
}
