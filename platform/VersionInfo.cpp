// Reads the version note of an ELF file: the ELF header, the section header table, the section
// name table and the note section, each read on its own and bounds-checked; never the whole file.
#include "platform/VersionInfo.h"

#include "platform/SharedFile.h"

#include <QFile>
#include <cstring>

namespace platform::VersionInfo {

// The eight string names in a fixed order; the function-local static builds the list once, on the
// first call.
const QStringList& FieldNames() {
  static const QStringList names{"CompanyName",    "FileDescription",  "FileVersion", "InternalName",
                                 "LegalCopyright", "OriginalFileName", "ProductName", "ProductVersion"};
  return names;
}

// The layout is a format word equal to kFormat, a translation count and that many language and
// code-page pairs, then a table count. Each table has a key text, a string count and name and
// value texts. The key is upper-cased and joined to each name with a backslash, so key ab and name
// ProductName give AB\ProductName.
bool ParseDescriptor(const QByteArray& desc, Block* out) {
  BinReader r(desc);
  Block b;
  if (r.readUInt16() != kFormat || !r.ok()) return false;
  const int translations = r.readUInt16();
  // canHold rejects a count that the remaining bytes cannot hold before anything is reserved, at 4
  // bytes per language and code-page pair.
  if (!r.ok() || !r.canHold(translations, 4)) return false;
  b.translations.reserve(translations);
  for (int i = 0; i < translations; ++i) {
    const quint16 language = r.readUInt16();
    const quint16 codePage = r.readUInt16();
    b.translations.append({language, codePage});
  }
  const int tables = r.readUInt16();
  if (!r.ok() || !r.canHold(tables, 4)) return false;
  for (int t = 0; t < tables; ++t) {
    const QString key = QString::fromUtf8(r.readTextBytes()).toUpper();
    const int count = r.readUInt16();
    // Each name and value pair takes at least its two 16-bit length fields, 4 bytes, which is the
    // bound used here.
    if (!r.ok() || !r.canHold(count, 4)) return false;
    for (int i = 0; i < count; ++i) {
      const QString name = QString::fromUtf8(r.readTextBytes());
      const QString value = QString::fromUtf8(r.readTextBytes());
      if (!r.ok()) return false;
      const QString full = key + QLatin1Char('\\') + name;
      if (!b.strings.contains(full)) b.strings.insert(full, value);  // the first one wins
    }
  }
  if (!r.ok()) return false;
  *out = std::move(b);
  return true;
}

namespace {

constexpr quint32 kShtNote = 7;
constexpr quint16 kShnXindex = 0xFFFF;
constexpr qint64 kMaxNameTable = 1 << 20;  // section names of real files are a few KiB
constexpr qint64 kMaxNoteSection = 1 << 16;

class ElfFile {
 public:
  explicit ElfFile(const QString& path) : file_(path) {}

  bool open() {
    if (!file_.open(QIODevice::ReadOnly)) return false;
    size_ = file_.size();
    // An empty file counts as a failed open.
    return size_ > 0;
  }

  // Bytes [offset, offset + length) of the file; false when they are not all inside it.
  bool readAt(quint64 offset, quint64 length, QByteArray* out) {
    // Offset and length are compared against the size rather than added, so huge values cannot
    // wrap. With size 100, offset 90 and length 20, 20 > 10 fails.
    if (offset > quint64(size_) || length > quint64(size_) - offset) return false;
    if (!file_.seek(qint64(offset))) return false;
    *out = file_.read(qint64(length));
    return quint64(out->size()) == length;
  }

  quint64 size() const { return quint64(size_); }

 private:
  QFile file_;
  qint64 size_ = 0;
};

// Numbers of the ELF structures in the file's own byte order.
struct Endian {
  bool big = false;
  quint64 get(const QByteArray& b, qsizetype at, int width) const {
    // A field outside the buffer reads as 0 instead of reading past it.
    if (at < 0 || at + width > b.size()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    quint64 v = 0;
    // Byte i of the result is p[i] for little-endian and p[width-1-i] for big-endian, so bytes 12
    // 34 give 0x3412 or 0x1234.
    for (int i = 0; i < width; ++i) v |= quint64(p[big ? width - 1 - i : i]) << (8 * i);
    return v;
  }
};

struct Section {
  quint32 name = 0, type = 0, link = 0;
  quint64 offset = 0, size = 0;
};

// Finds the Pavlune note in the bytes of a note section.
bool ParseNotes(const QByteArray& s, const Endian& e, Block* out) {
  qsizetype pos = 0;
  // Note names and descriptors are padded to four bytes: pad4(5) is 8.
  const auto pad4 = [](quint64 n) { return (n + 3) & ~quint64(3); };
  while (s.size() - pos >= 12) {
    const quint64 namesz = e.get(s, pos, 4), descsz = e.get(s, pos + 4, 4), type = e.get(s, pos + 8, 4);
    pos += 12;
    const quint64 left = quint64(s.size() - pos);
    // The padded name and then the descriptor are compared with what is left, so an oversized
    // namesz or descsz ends the scan instead of reading past the section.
    if (pad4(namesz) > left || descsz > left - pad4(namesz)) return false;
    const QByteArray name = s.mid(pos, qsizetype(namesz));
    const qsizetype descAt = pos + qsizetype(pad4(namesz));
    // The first note with the wanted type and an exactly equal name decides the result; later
    // notes are not looked at.
    if (type == kNoteType && name == QByteArray(kNoteName, sizeof kNoteName))
      return ParseDescriptor(s.mid(descAt, qsizetype(descsz)), out);
    if (pad4(descsz) > quint64(s.size() - descAt)) return false;
    pos = descAt + qsizetype(pad4(descsz));
  }
  return false;
}

}  // namespace

bool Read(const QString& path, Block* out) {
  if (path.isEmpty() || !out) return false;
  ElfFile f(path);
  if (!f.open()) return false;
  QByteArray h;
  // 52 bytes is the 32-bit ELF header; identity byte 4 gives the class (1 is 32-bit, 2 is 64-bit)
  // and byte 5 the byte order (1 little, 2 big).
  if (!f.readAt(0, 52, &h) || !h.startsWith("\x7f" "ELF")) return false;
  const int cls = static_cast<unsigned char>(h[4]), data = static_cast<unsigned char>(h[5]);
  if ((cls != 1 && cls != 2) || (data != 1 && data != 2)) return false;
  const bool is64 = cls == 2;
  const Endian e{data == 2};
  // The 64-bit header is re-read whole, so the fields up to 0x3E lie inside h.
  if (is64 && !f.readAt(0, 64, &h)) return false;

  quint64 shoff = is64 ? e.get(h, 0x28, 8) : e.get(h, 0x20, 4);
  const quint64 shentsize = e.get(h, is64 ? 0x3A : 0x2E, 2);
  quint64 shnum = e.get(h, is64 ? 0x3C : 0x30, 2);
  quint64 shstrndx = e.get(h, is64 ? 0x3E : 0x32, 2);
  const quint64 minEntry = is64 ? 64 : 40;
  // Smaller entries would leave fields outside the bytes read; larger ones are allowed, and only
  // their first minEntry bytes are used.
  if (shoff == 0 || shentsize < minEntry) return false;

  auto readSection = [&](quint64 index, Section* s) {
    QByteArray b;
    if (!f.readAt(shoff + index * shentsize, minEntry, &b)) return false;
    s->name = quint32(e.get(b, 0, 4));
    s->type = quint32(e.get(b, 4, 4));
    s->offset = is64 ? e.get(b, 24, 8) : e.get(b, 16, 4);
    s->size = is64 ? e.get(b, 32, 8) : e.get(b, 20, 4);
    s->link = quint32(is64 ? e.get(b, 40, 4) : e.get(b, 24, 4));
    return true;
  };
  // Extended numbering: the real count and name-table index stand in section 0.
  if (shnum == 0 || shstrndx == kShnXindex) {
    Section zero;
    if (!readSection(0, &zero)) return false;
    if (shnum == 0) shnum = zero.size;
    if (shstrndx == kShnXindex) shstrndx = zero.link;
  }
  // Dividing rather than multiplying keeps shnum * shentsize from overflowing: a table at 1000 in
  // a 3000-byte file with 64-byte entries allows at most 31 sections.
  if (shoff > f.size() || shnum > (f.size() - shoff) / shentsize || shstrndx >= shnum) return false;

  QByteArray table;
  // The whole table is read once, so sectionAt works from memory.
  if (!f.readAt(shoff, shnum * shentsize, &table)) return false;
  auto sectionAt = [&](quint64 index) {
    Section s;
    const qsizetype at = qsizetype(index * shentsize);
    s.name = quint32(e.get(table, at, 4));
    s.type = quint32(e.get(table, at + 4, 4));
    s.offset = is64 ? e.get(table, at + 24, 8) : e.get(table, at + 16, 4);
    s.size = is64 ? e.get(table, at + 32, 8) : e.get(table, at + 20, 4);
    return s;
  };

  const Section names = sectionAt(shstrndx);
  if (names.size > quint64(kMaxNameTable)) return false;
  QByteArray nameTable;
  if (!f.readAt(names.offset, names.size, &nameTable)) return false;
  const QByteArray wanted(kSectionName, sizeof kSectionName);  // with its NUL

  // Index 0 is the reserved null section. The first note section with the wanted name ends the
  // search, whatever its notes hold.
  for (quint64 i = 1; i < shnum; ++i) {
    const Section s = sectionAt(i);
    if (s.type != kShtNote || s.name >= quint64(nameTable.size())) continue;
    // Enough bytes must follow s.name for the whole wanted name with its NUL, which keeps memcmp
    // inside the table and makes the match exact.
    if (nameTable.size() - qsizetype(s.name) < wanted.size()) continue;
    if (std::memcmp(nameTable.constData() + s.name, wanted.constData(), size_t(wanted.size())) != 0) continue;
    if (s.size > quint64(kMaxNoteSection)) return false;
    QByteArray notes;
    if (!f.readAt(s.offset, s.size, &notes)) return false;
    return ParseNotes(notes, e, out);
  }
  return false;
}

}  // namespace platform::VersionInfo
