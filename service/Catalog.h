#pragma once
// The local service's wallpaper catalogue: which ids exist, the sizes each id is offered in,
// which ids fail on purpose, and the categories. Header only, so that tests can include it.
//
// Ids come in ranges; every id of a range behaves the same way:
//
//   1000-1999  Exact       the common screen sizes, wide and normal (1920x1080, 1366x768,
//                          2560x1440, 1280x1024, 1024x768, ...): kExactSizes
//   2000-2999  NormalOnly  normal (4:3) sizes only: 1600x1200, 2048x1536, 1280x960
//   3000-3999  WideOnly    wide sizes only: 1920x1080, 1680x1050, 2560x1600
//   4000-4999  ClassOnly   wide and normal sizes, none of them a common screen size:
//                          2048x1152, 1920x1200, 2560x1600 wide; 1400x1050, 2048x1536 normal
//   5000-5099  NoSizes     getres.php answers without any size
//   5100-5199  Broken      offers kExactSizes, but every full-size picture answers 404
//   5200-5299  Drop        offers kExactSizes; full-size pictures send half the body and close
//   5300-5399  NoLength    offers kExactSizes; full-size pictures come without Content-Length
//   5400-5499  Huge        offers kExactSizes; every full-size picture is a JPEG of a few hundred
//                          bytes whose header claims 20000x20000 (kHugeClaim)
//   5500-5599  OtherSize   offers kExactSizes; every full-size picture is drawn at half the
//                          width and half the height asked for (rounded down)
//
// Every id of every range has the four preview sizes (186x105, 186x140, 640x360, 640x480).
// Any other id is unknown: its pictures answer 404 and getres.php answers 404 with no body.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pavsvc {

struct PicSize {
  int w;
  int h;
  bool wide;  // the kind the service names: "wide" or "normal"
  constexpr bool operator==(const PicSize&) const = default;
};

enum class Road { Unknown, Exact, NormalOnly, WideOnly, ClassOnly, NoSizes, Broken, Drop, NoLength, Huge, OtherSize };

// The size that the header of every full-size picture of the Huge range claims.
inline constexpr int kHugeClaim = 20000;

struct IdRange {
  int first;
  int last;
  Road road;
};

inline constexpr IdRange kIdRanges[] = {
    {1000, 1999, Road::Exact},     {2000, 2999, Road::NormalOnly}, {3000, 3999, Road::WideOnly},
    {4000, 4999, Road::ClassOnly}, {5000, 5099, Road::NoSizes},    {5100, 5199, Road::Broken},
    {5200, 5299, Road::Drop},      {5300, 5399, Road::NoLength},   {5400, 5499, Road::Huge},
    {5500, 5599, Road::OtherSize},
};

// In the order of the getres.php reply.
inline constexpr PicSize kExactSizes[] = {
    {1920, 1080, true},  {1366, 768, true},   {2560, 1440, true},  {1680, 1050, true},
    {1440, 900, true},   {1600, 900, true},   {1280, 800, true},   {1280, 720, true},
    {1920, 1200, true},  {2560, 1600, true},  {1280, 1024, false}, {1024, 768, false},
    {1600, 1200, false}, {1280, 960, false},  {1400, 1050, false}, {1152, 864, false},
    {800, 600, false},
};
inline constexpr PicSize kNormalOnlySizes[] = {{1600, 1200, false}, {2048, 1536, false}, {1280, 960, false}};
inline constexpr PicSize kWideOnlySizes[] = {{1920, 1080, true}, {1680, 1050, true}, {2560, 1600, true}};
inline constexpr PicSize kClassOnlySizes[] = {
    {2048, 1152, true}, {1920, 1200, true}, {2560, 1600, true}, {1400, 1050, false}, {2048, 1536, false}};

// Screen sizes that no ClassOnly id offers exactly (and that the Exact ids all offer).
inline constexpr PicSize kCommonScreens[] = {
    {1920, 1080, true}, {1366, 768, true}, {2560, 1440, true}, {1600, 900, true},
    {1440, 900, true},  {1280, 720, true}, {1280, 1024, false}, {1024, 768, false},
};

inline constexpr PicSize kPreviewSizes[] = {{186, 105, true}, {186, 140, false}, {640, 360, true}, {640, 480, false}};

inline constexpr Road RoadOf(long long id) {
  for (const auto& r : kIdRanges)
    if (id >= r.first && id <= r.last) return r.road;
  return Road::Unknown;
}

inline constexpr bool IsKnownId(long long id) { return RoadOf(id) != Road::Unknown; }

// The sizes getres.php names for an id, in reply order (empty: no sizes or unknown id).
inline constexpr std::span<const PicSize> SizesOf(long long id) {
  switch (RoadOf(id)) {
    case Road::Exact:
    case Road::Broken:
    case Road::Drop:
    case Road::NoLength:
    case Road::Huge:
    case Road::OtherSize: return kExactSizes;
    case Road::NormalOnly: return kNormalOnlySizes;
    case Road::WideOnly: return kWideOnlySizes;
    case Road::ClassOnly: return kClassOnlySizes;
    case Road::NoSizes:
    case Road::Unknown: break;
  }
  return {};
}

inline constexpr bool IsPreviewSize(int w, int h) {
  for (const auto& s : kPreviewSizes)
    if (s.w == w && s.h == h) return true;
  return false;
}

inline constexpr bool HasFullSize(long long id, int w, int h) {
  for (const auto& s : SizesOf(id))
    if (s.w == w && s.h == h) return true;
  return false;
}

// Whether pictures/WxH/<id>.jpg names a picture of the catalogue (its delivery may still fail
// on purpose, see Road).
inline constexpr bool HasPicture(long long id, int w, int h) {
  return IsKnownId(id) && (IsPreviewSize(w, h) || HasFullSize(id, w, h));
}

// A wallpaper id as it appears in an address: 1 to 9 decimal digits without a leading zero.
inline constexpr std::optional<long long> ParseId(std::string_view text) {
  if (text.empty() || text.size() > 9 || text[0] == '0') return std::nullopt;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Categories: ids, names in the two site languages and their wallpapers (up to four id spans).
struct IdSpan {
  int first;
  int last;
};

struct Category {
  int id;
  const char* nameEn;
  const char* nameRu;
  IdSpan spans[4];
  int spanCount;
};

inline constexpr Category kCategories[] = {
    {3, "Nature", "Природа", {{1000, 1099}}, 1},
    {7, "Cities", "Города", {{1100, 1199}}, 1},
    {12, "Space", "Космос", {{2000, 2049}}, 1},
    {15, "Abstract", "Абстракция", {{3000, 3049}}, 1},
    {21, "Animals", "Животные", {{4000, 4049}}, 1},
    {25, "Mixed", "Разное", {{1200, 1209}, {2050, 2059}, {3050, 3059}, {4050, 4059}}, 4},
    {30, "Single", "Одна", {{1300, 1300}}, 1},
    {31, "Empty", "Пустая", {}, 0},
};

inline constexpr const Category* FindCategory(long long id) {
  for (const auto& c : kCategories)
    if (c.id == id) return &c;
  return nullptr;
}

inline constexpr int CategoryCount(const Category& c) {
  int n = 0;
  for (int i = 0; i < c.spanCount; ++i) n += c.spans[i].last - c.spans[i].first + 1;
  return n;
}

// The index-th wallpaper of a category (0-based), or 0 when there is none.
inline constexpr long long CategoryMember(const Category& c, int index) {
  if (index < 0) return 0;
  for (int i = 0; i < c.spanCount; ++i) {
    const int len = c.spans[i].last - c.spans[i].first + 1;
    if (index < len) return c.spans[i].first + index;
    index -= len;
  }
  return 0;
}

inline constexpr bool InCategory(const Category& c, long long id) {
  for (int i = 0; i < c.spanCount; ++i)
    if (id >= c.spans[i].first && id <= c.spans[i].last) return true;
  return false;
}

// Site languages.
inline constexpr std::string_view kLanguages[] = {"en", "ru"};

inline constexpr bool IsSiteLanguage(std::string_view l) {
  for (auto x : kLanguages)
    if (x == l) return true;
  return false;
}

// Default reply of update/version.txt: newer than the program's own version.
inline constexpr std::string_view kDefaultVersion = "3.2.1.0";
// Places of the favourites template per page.
inline constexpr int kFavoritesPerPage = 42;

}  // namespace pavsvc
