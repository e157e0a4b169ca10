#pragma once
// Version strings of a program file, embedded by the build in an ELF note section.
#include <QString>
#include <QStringList>

namespace platform::VersionInfo {

// The eight names, in record order.
const QStringList& FieldNames();  // CompanyName ... ProductVersion
// Raw version block of a file: the translations and, per translation, name -> text.
// Returns false when the file has no version information.
struct Block {
  QList<QPair<quint16, quint16>> translations;  // language, code page
  // key "<8 hex digits>\\<name>" -> text
  QHash<QString, QString> strings;
};
bool Read(const QString& path, Block* out);

}  // namespace platform::VersionInfo
