// settings.ini as the programs read it: any bytes load; what is written reads back the same.
#include "FuzzSupport.h"
#include "core/clsINI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString in = fuzz::WriteScratch(QStringLiteral("in.ini"), fuzz::Bytes(data, size));
  clsINI ini;
  ini.setFileName(in);
  // Looks up language in each section, numbered from 1, only to run lookups on whatever the bytes
  // parsed into.
  for (int32_t i = 1; i <= ini.SectionsCount(); ++i) ini.Value(ini.SectionName(i), QStringLiteral("language"));
  ini.setValue(QStringLiteral("rss"), QStringLiteral("lasturl"), QStringLiteral("http://example.org/a"));
  const QString one = fuzz::Scratch() + QStringLiteral("one.ini");
  const QString two = fuzz::Scratch() + QStringLiteral("two.ini");
  fuzz::Check(ini.UpdateFile(one), "write one");
  clsINI back;
  back.setFileName(one);
  fuzz::Check(back.Value(QStringLiteral("rss"), QStringLiteral("lasturl")) == QStringLiteral("http://example.org/a"),
              "a written value reads back");
  // A write followed by a read may drop sections from odd input but must never add any.
  fuzz::Check(back.SectionsCount() <= ini.SectionsCount(), "no section appears");
  // A second write and read must be stable, with the same section count and the same names in
  // order.
  fuzz::Check(back.UpdateFile(two), "write two");
  clsINI again;
  again.setFileName(two);
  fuzz::Check(again.SectionsCount() == back.SectionsCount(), "a written file reads back whole");
  for (int32_t i = 1; i <= back.SectionsCount(); ++i) fuzz::Check(again.SectionName(i) == back.SectionName(i), "names");
  // The text form of the same bytes.
  clsINI text;
  // The same bytes go through the text parser with no property checked, so only an abort or a
  // crash counts as a failure.
  text.SetText(QString::fromUtf8(fuzz::Bytes(data, size)));
  return 0;
}
