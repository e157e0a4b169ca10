#pragma once
// The service's wallpaper categories: fetched once per language and kept in categories.bin
// of the data folder.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace Module1 {

struct CategoryRecord {
  QString Name;    // in the interface language
  int32_t Id = 0;  // the service's catid
};

// Items[0 .. Count-1]; Count always equals Items.size().
struct CategoryList {
  int32_t Count = 0;
  QList<CategoryRecord> Items;
};

// The agent's category list, filled only by LoadCategories.
extern CategoryList Categories;

// Reads categories.bin when it holds a list; otherwise asks the service for the list in the
// stored language and writes what came back (an empty list as the count 0, so that the next
// load asks again). False when the fetched list could not be written (the file keeps its old
// bytes and the list in memory is used all the same).
bool LoadCategories();

// categories.bin: count, the array header (16-bit dimension count 1, 32-bit element count,
// 32-bit lower bound 0), then per element the name (16-bit length and file-codec bytes) and
// the 32-bit id; little-endian, unpadded.
QByteArray EncodeCategories(const CategoryList& list);
// False when the bytes hold no list (count 0, too short, or not a whole list of this layout).
bool DecodeCategories(const QByteArray& data, CategoryList* list);

// The service's reply: per category "<id>N</id>" then "<name>...</name>", tags in any letter
// case, anything around them ignored. An entry cut off before its closing tags ends the list;
// an entry whose id is not a whole number is left out.
CategoryList ParseCategoryReply(const QString& text);

}  // namespace Module1
