// The version-info reader: the note descriptor alone, and a whole file as an ELF program.
#include "FuzzSupport.h"
#include "platform/VersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = fuzz::Bytes(data, size);
  platform::VersionInfo::Block block;
  platform::VersionInfo::ParseDescriptor(bytes, &block);
  platform::VersionInfo::Block fromFile;
  platform::VersionInfo::Read(fuzz::WriteScratch(QStringLiteral("program"), bytes), &fromFile);
  return 0;
}
