/*
 * Keeps the service's category list in memory and in a binary cache file. LoadCategories first
 * reads the file's leading count. A nonzero count is decoded with DecodeCategories and the result
 * replaces Categories. Otherwise, or when decoding fails, the list is fetched over HTTP in the
 * stored language, parsed from its tagged text by ParseCategoryReply and written back with
 * EncodeCategories. Categories is the shared list that the wallpaper change code reads.
 */
#include "core/Module1Categories.h"

#include "core/Module1.h"
#include "core/Module1Globals.h"
#include "core/UtfToString.h"
#include "core/mdlDataDir.h"
#include "platform/Codec.h"
#include "platform/Numbers.h"
#include "platform/SharedFile.h"
#include "platform/WebRequest.h"

#include <QFile>
#include <QUrl>

namespace Module1 {

CategoryList Categories;

namespace {

// These are the four header fields read before any element: count (4), dimension count (2),
// element count (4) and lower bound (4), 14 bytes in all. Shorter data is rejected before anything
// is read.
constexpr int kHeaderBytes = 4 + 2 + 4 + 4;
constexpr int kMinElementBytes = 2 + 4;  // empty name and the id

QString CategoriesPath() { return mdlDataDir::GetDataDir() + QStringLiteral("categories.bin"); }

// The leading 32-bit count of the file; 0 when missing or shorter than 4 bytes.
int32_t LeadingCount(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray head = f.read(4);
  // A file of 1 to 3 bytes also gives 0, which LoadCategories treats like a missing file and
  // fetches again.
  if (head.size() < 4) return 0;
  return platform::BinReader(head).readInt32();
}

// A settings value as a query parameter: the missing value is empty, anything else encoded.
QString QueryValue(const QString& value) {
  // A missing setting comes back as the NUL text; it is sent as an empty lang= parameter rather
  // than being encoded.
  if (platform::IsNulText(value)) return QString();
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

}  // namespace

QByteArray EncodeCategories(const CategoryList& list) {
  platform::BinWriter w;
  // The count is written twice: as the leading count that LeadingCount peeks at, and again as the
  // array's element count. DecodeCategories requires the two to be equal.
  const int32_t n = int32_t(list.Items.size());
  w.writeInt32(n);
  w.writeInt16(1);
  w.writeInt32(n);
  w.writeInt32(0);
  for (const CategoryRecord& c : list.Items) {
    w.writeText(c.Name);
    w.writeInt32(c.Id);
  }
  return w.data();
}

bool DecodeCategories(const QByteArray& data, CategoryList* list) {
  if (data.size() < kHeaderBytes) return false;
  platform::BinReader r(data);
  const int32_t count = r.readInt32();
  const int16_t dims = r.readInt16();
  const int32_t elements = r.readInt32();
  const int32_t lower = r.readInt32();
  // A count of 0 fails here, and it is exactly what EncodeCategories writes for an empty list, so
  // such a file decodes as no list.
  if (count <= 0 || dims != 1 || lower != 0 || elements != count) return false;
  // The reader is asked whether this many elements of at least kMinElementBytes each can fit,
  // before any space is reserved for them.
  if (!r.canHold(elements, kMinElementBytes)) return false;
  CategoryList out;
  out.Items.reserve(elements);
  for (int32_t i = 0; i < elements; ++i) {
    CategoryRecord c;
    c.Name = r.readText();
    c.Id = r.readInt32();
    // A failed read ends the whole decode; *list is assigned only after every element has been
    // read, so on failure it keeps its old contents.
    if (!r.ok()) return false;
    out.Items.append(std::move(c));
  }
  out.Count = int32_t(out.Items.size());
  *list = std::move(out);
  return true;
}

CategoryList ParseCategoryReply(const QString& text) {
  CategoryList out;
  constexpr auto cs = Qt::CaseInsensitive;
  // Each search starts after the previous tag, so a name belongs to the first <name> after its
  // </id>. For example, "<id>7</id><name>Cars</name>" gives p=0, q=5, n1=10 and n2=20, so the id
  // is mid(4,1)="7" and the name is mid(16,4)="Cars".
  qsizetype p = text.indexOf(u"<id>", 0, cs);
  while (p >= 0) {
    const qsizetype q = text.indexOf(u"</id>", p + 4, cs);
    if (q < 0) break;
    const qsizetype n1 = text.indexOf(u"<name>", q + 5, cs);
    if (n1 < 0) break;
    const qsizetype n2 = text.indexOf(u"</name>", n1 + 6, cs);
    if (n2 < 0) break;
    int32_t id = 0;
    // An id that fails the strict conversion drops only this entry; the scan still moves on past
    // its </name>.
    if (platform::StrictToLong(text.mid(p + 4, q - p - 4), &id))
      out.Items.append({text.mid(n1 + 6, n2 - n1 - 6), id});
    p = text.indexOf(u"<id>", n2 + 7, cs);
  }
  out.Count = int32_t(out.Items.size());
  return out;
}

bool LoadCategories() {
  const QString path = CategoriesPath();
  // A count of 0 covers a missing file, a short file and a cached empty list alike, and all three
  // go straight to the fetch.
  if (LeadingCount(path) != 0) {
    CategoryList cached;
    if (DecodeCategories(platform::ReadWholeFile(path), &cached)) {
      Categories = std::move(cached);
      return true;
    }
    // Not a list of this layout: fetched anew below and written over.
  }

  Categories = CategoryList();
  const QString url = platform::ServiceBaseUrl() + QStringLiteral("agent/getcats.php?isutf=yes&lang=") +
                      QueryValue(Setting(QStringLiteral("language")));
  // The query's isutf=yes pairs with decoding the body as UTF-8 on the next line.
  const QByteArray body = platform::HttpGet(url, UserAgent(), nullptr, platform::ReplyKind::List);
  Categories = ParseCategoryReply(UtfToString::Utf8ToString(body));
  // The write's result becomes the return value, while Categories keeps the fetched list either
  // way.
  return platform::WriteFileAtomic(path, EncodeCategories(Categories));
}

}  // namespace Module1
