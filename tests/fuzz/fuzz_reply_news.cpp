// The news feed reply: the first item, and its link stored in settings.ini reads back as the
// same text that is compared with it.
#include "FuzzSupport.h"
#include "core/Module1News.h"
#include "core/clsINI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Module1::NewsItem item = Module1::ParseNewsReply(fuzz::Bytes(data, size));
  const QString link = Module1::NewsLinkForStore(item.link);
  if (link.isEmpty()) return 0;
  fuzz::Check(Module1::NewsLinkForStore(link) == link, "the stored form is stable");
  clsINI ini;
  ini.setValue(QStringLiteral("rss"), QStringLiteral("lasturl"), link);
  fuzz::Check(ini.UpdateFile(fuzz::Scratch() + QStringLiteral("news.ini")), "write");
  clsINI back;
  back.setFileName(fuzz::Scratch() + QStringLiteral("news.ini"));
  fuzz::Check(back.Value(QStringLiteral("rss"), QStringLiteral("lasturl")) == link, "lasturl reads back");
  return 0;
}
