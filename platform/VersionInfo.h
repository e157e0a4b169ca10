#pragma once
// Version strings of a program file, embedded by the build in an ELF note section.
//
// Layout (written by pavlune_version_info in cmake/PavluneVersion.cmake):
// - a section named ".note.pavlune.version" of type SHT_NOTE, allocated, holding one ELF note:
//   namesz 8, descsz, type 1, name "Pavlune\0" (note header words in the file's byte order,
//   name and descriptor each padded to 4 bytes);
// - the descriptor, all numbers 16-bit little-endian, every text a 16-bit byte length and
//   that many UTF-8 bytes:
//     format        (1)
//     T             number of translations, then T x (language, code page)
//     S             number of string tables, then per table:
//       key           text: 8 hex digits, language x 65536 + code page (e.g. "040904B0")
//       N             number of strings, then N x (name text, value text)
// Translations and string tables are independent, as in the system's version resources: a
// translation may have no table and a table may lack some of the eight names.
// Files are outside input: every offset and count is checked against the file's size.
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace platform::VersionInfo {

// The eight names, in record order.
const QStringList& FieldNames();  // CompanyName ... ProductVersion
// Raw version block of a file: the translations and, per translation, name -> text.
// Returns false when the file has no version information.
struct Block {
  QList<QPair<quint16, quint16>> translations;  // language, code page
  // key "<8 hex digits>\\<name>" -> text; the hex digits upper case, the name as stored
  QHash<QString, QString> strings;
};
bool Read(const QString& path, Block* out);

// Parses a note descriptor (the layout above); false when it is malformed. Used by Read.
bool ParseDescriptor(const QByteArray& desc, Block* out);

// ELF note constants.
inline constexpr char kSectionName[] = ".note.pavlune.version";
inline constexpr char kNoteName[] = "Pavlune";
inline constexpr quint32 kNoteType = 1;
inline constexpr quint16 kFormat = 1;

}  // namespace platform::VersionInfo
