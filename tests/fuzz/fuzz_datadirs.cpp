// datadirs.bin through the registration: whatever the file holds, it ends either unchanged
// (this user is listed already) or as a whole list that ends with this user's folder.
#include "FuzzSupport.h"
#include "core/mdlDataDir.h"
#include "platform/Codec.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString common = mdlDataDir::GetCommonDir();
  QDir().mkpath(common);
  const QString path = common + QStringLiteral("datadirs.bin");
  const QByteArray in = fuzz::Bytes(data, size);
  {
    QFile f(path);
    fuzz::Check(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(in) == in.size(), "seed write");
  }
  mdlDataDir::RegisterDataDir();
  QFile f(path);
  fuzz::Check(f.open(QIODevice::ReadOnly), "list readable");
  const QByteArray out = f.readAll();
  if (out == in) return 0;
  const QByteArray mine = platform::ToAnsi(mdlDataDir::GetDataDir());
  fuzz::Check(out.size() >= 4, "count");
  const qint32 count = qFromLittleEndian<qint32>(out.constData());
  qsizetype pos = 4;
  QByteArray last;
  for (qint32 i = 0; i < count; ++i) {
    fuzz::Check(pos + 2 <= out.size(), "entry length");
    const quint16 n = qFromLittleEndian<quint16>(out.constData() + pos);
    pos += 2;
    fuzz::Check(pos + n <= out.size(), "entry bytes");
    last = out.mid(pos, n);
    pos += n;
  }
  fuzz::Check(pos == out.size(), "whole list");
  fuzz::Check(last == mine, "ends with this user");
  return 0;
}
