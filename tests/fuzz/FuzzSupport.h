#pragma once
// Shared parts of the fuzz targets: the application object, a private scratch folder with the
// program's folder seams pointed into it, and a check that ends the run loudly.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

inline QByteArray Bytes(const uint8_t* data, size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}
// The scratch folder (ends in "/"): XDG_DATA_HOME, XDG_CONFIG_HOME and PAVLUNE_COMMON_DIR
// point below it.
QString Scratch();
// Replaces a file's bytes in the scratch folder and returns its path.
QString WriteScratch(const QString& name, const QByteArray& bytes);
// A broken property: prints what and aborts, so that the fuzzer keeps the input.
[[noreturn]] void Fail(const char* what);
inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

}  // namespace fuzz
