// Version strings of a program file, read from the version note that the build embeds.
#include "core/mdlFileInfo.h"

#include "platform/VersionInfo.h"

namespace mdlFileInfo {

FileVersionInfo GetFileInfo(const QString& path) {
  FileVersionInfo info;
  platform::VersionInfo::Block block;
  if (path.isEmpty() || !platform::VersionInfo::Read(path, &block) || block.translations.isEmpty())
    return info;
  const auto [language, codePage] = block.translations.first();
  // Keys start with the translation as eight upper-case hex digits, with the language in the high
  // half: language 0x0409 with code page 0x04B0 gives "040904B0\".
  const QString prefix = QStringLiteral("%1\\").arg(quint32(language) << 16 | codePage, 8, 16, QLatin1Char('0')).toUpper();
  // names[i] fills fields[i], so this order must follow FieldNames.
  QString* const fields[] = {&info.CompanyName,    &info.FileDescription,  &info.FileVersion, &info.InternalName,
                             &info.LegalCopyright, &info.OriginalFileName, &info.ProductName, &info.ProductVersion};
  const QStringList& names = platform::VersionInfo::FieldNames();
  for (int i = 0; i < names.size(); ++i) {
    const auto it = block.strings.constFind(prefix + names[i]);
    if (it == block.strings.constEnd()) {
      *fields[i] = QStringLiteral("?");
      continue;
    }
    // A value is cut at its first NUL character and at 255 characters.
    const qsizetype nul = it->indexOf(QChar(0));
    *fields[i] = it->left(qMin<qsizetype>(nul < 0 ? it->size() : nul, 255));
  }
  return info;
}

}  // namespace mdlFileInfo
