/*
 * Chooses and applies the next wallpaper. ChangeWallpaper reloads the favourites base and, when
 * needed, asks the service how many wallpapers each relevant category holds. It records in a
 * SourceState which sources have anything to offer. It then draws a number 0..100 up to 100 times,
 * rereading the three options on each draw, until PickSource names a source. A favourite is
 * applied directly, while a category wallpaper or an own photo is handed to the helper program
 * through StartHelper. CurrentWallpaperId is shared across calls: each path redraws to avoid it,
 * then overwrites it with what it chose.
 */
#include "core/Module1Change.h"

#include "core/Module1.h"
#include "core/Module1Categories.h"
#include "core/Module1Globals.h"
#include "core/Set_WallPaper.h"
#include "core/mdlDataDir.h"
#include "core/mdlFavorites.h"
#include "core/mdlLocalPics.h"
#include "platform/Codec.h"
#include "platform/Numbers.h"
#include "platform/Random.h"
#include "platform/SharedFile.h"
#include "platform/Process.h"
#include "platform/WebRequest.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <cmath>
#include <vector>

namespace Module1 {

QString CurrentWallpaperId;

namespace {

// Bounds of the redraws that avoid the current wallpaper. A source draw is tried 100 times.
constexpr int kSourceDraws = 100;
constexpr int kIndexDraws = 1000;  // favourite or photo drawn again while it is the current one
constexpr int kRandomAsks = 10;    // the service asked again while it names the current one
// Keys of SelectedCategories read at most (the settings window writes one per category).
constexpr double kMaxSelectedKeys = 10000;


// 1 + (count - 1) x uniform, rounded half to even: 1..count.
int DrawNumber(int count) { return 1 + int(platform::RoundHalfEven(double(count - 1) * platform::Rnd())); }

// Only a value that reads as exactly 1 turns the option on.
bool OptionIsOne(const char* key) { return platform::Val(Setting(QLatin1String(key))) == 1.0; }

// This is the same encoding as the category list query, so both requests send the same lang=
// value.
QString Language() {
  const QString l = Setting(QStringLiteral("language"));
  return platform::IsNulText(l) ? QString() : QString::fromLatin1(QUrl::toPercentEncoding(l));
}

// The service's text reply; empty when the request failed or answered an error status.
QString AskService(const QString& type, int32_t categoryId) {
  // In this file type is "count" or "rand", and categoryId is sent as a decimal catid.
  const QString url = platform::ServiceBaseUrl() + QStringLiteral("agent/getcats.php?lang=") + Language() +
                      QStringLiteral("&type=") + type + QStringLiteral("&catid=") + QString::number(categoryId);
  // The body is decoded with FromAnsi, not UTF-8; callers read it only as a number or as a digit
  // string.
  return platform::FromAnsi(platform::HttpGet(url, UserAgent(), nullptr, platform::ReplyKind::Short));
}


// Photo number n (1-based) is LocalPics[n - 1].
int32_t LocalPicTotal() {
  // The smaller of the stated count and the list's real size is taken, so LocalPicCacheId stays
  // inside the list: a count of 5 with 3 loaded photos gives 3.
  return int32_t(std::min<qsizetype>(mdlLocalPics::LocalPicCount, mdlLocalPics::LocalPics.size()));
}

// number must lie in 1..LocalPicTotal().
QString LocalPicCacheId(int number) { return mdlLocalPics::LocalPics.at(number - 1).CacheId; }

// A category id paired with the service's "count" reply read as a number.
struct QueriedCategory {
  int32_t id;
  double count;
};

std::vector<QueriedCategory> QueryCategories(int32_t mode, int32_t categoryId) {
  std::vector<QueriedCategory> out;
  auto ask = [&](int32_t id) { out.push_back({id, platform::Val(AskService(QStringLiteral("count"), id))}); };
  // Mode 3 asks only for the given category, whether or not it is selected or present in
  // Categories.
  if (mode == ChangeCategory) {
    ask(categoryId);
    return out;
  }
  const QString section = QStringLiteral("SelectedCategories");
  // The stored count is capped at kMaxSelectedKeys so that a huge value cannot make the loop read
  // that many keys. Keys 1..count hold the selected ids.
  const double selected = std::min(platform::Val(SettingsIni.Value(section, QStringLiteral("count"))), kMaxSelectedKeys);
  QSet<double> ids;
  // Duplicate ids in the keys collapse in the set.
  for (int j = 1; j <= selected; ++j) ids.insert(platform::Val(SettingsIni.Value(section, QString::number(j))));
  if (ids.isEmpty()) return out;
  // Only ids that also appear in the loaded Categories are asked, in the order of Categories; a
  // selected id the list lacks is skipped.
  for (const CategoryRecord& c : Categories.Items)
    if (ids.contains(double(c.Id))) ask(c.Id);
  return out;
}

// The favourites that can be set: those whose bitmap file is there (a record can outlive its
// bitmap when a run was killed or its write failed).
QList<mdlFavorites::FavoriteRecord> UsableFavorites() {
  QList<mdlFavorites::FavoriteRecord> out;
  for (const auto& f : mdlFavorites::Favorites)
    if (!f.FileName.isEmpty() && QFileInfo(f.FileName).isFile()) out.append(f);
  return out;
}

void ApplyFavorite(const QList<mdlFavorites::FavoriteRecord>& favs) {
  const int count = int(favs.size());
  int k = DrawNumber(count);
  // The redraw is skipped with a single favourite, which is then set again even when it is the
  // current one; otherwise it stops after at most kIndexDraws tries.
  for (int i = 0; i < kIndexDraws && count != 1 && favs.at(k - 1).WallpaperId == CurrentWallpaperId; ++i)
    k = DrawNumber(count);
  CurrentWallpaperId = favs.at(k - 1).WallpaperId;
  // Favourites are set by the agent itself, centred, without the helper program.
  Set_WallPaper::ApplyWallpaper(QStringLiteral("Center"), favs.at(k - 1).FileName);
}

void ChangeFromCategory(int32_t mode, const std::vector<QueriedCategory>& queried) {
  // mkpath also succeeds when the folder already exists, so the folder is there before the helper
  // starts.
  QDir().mkpath(mdlDataDir::GetDataDir() + QStringLiteral("wallpapers"));
  // Only categories that hold wallpapers can answer with one.
  std::vector<int32_t> ids;
  for (const QueriedCategory& q : queried)
    if (q.count >= 1) ids.push_back(q.id);
  if (ids.empty()) return;
  QString chosen;
  // Each ask draws a category again and ignores an answer that is not a digit string. An answer
  // equal to the current id is kept but asking goes on, so after 10 tries the current id can still
  // be chosen.
  for (int i = 0; i < kRandomAsks; ++i) {
    const int j = DrawNumber(int(ids.size()));
    const QString answer = AskService(QStringLiteral("rand"), ids[size_t(j - 1)]).trimmed();
    if (!IsServiceWallpaperId(answer)) continue;
    chosen = answer;
    if (answer != CurrentWallpaperId) break;
  }
  // Nothing but the current wallpaper came back: it is set again, as a single favourite is.
  if (chosen.isEmpty()) return;
  CurrentWallpaperId = chosen;
  // Mode 3 sends addtowall: and every other mode sends autochange:, each followed by the id.
  StartHelper((mode == ChangeCategory ? QStringLiteral(" addtowall:") : QStringLiteral(" autochange:")) + chosen);
}

void ChangeFromLocalPics(int count) {
  int n = DrawNumber(count);
  // This uses the same redraw rule as the favourites: none with a single photo, at most
  // kIndexDraws otherwise.
  for (int i = 0; i < kIndexDraws && count != 1 && LocalPicCacheId(n) == CurrentWallpaperId; ++i)
    n = DrawNumber(count);
  CurrentWallpaperId = LocalPicCacheId(n);
  // The helper numbers the list without the files that have gone since it was loaded.
  const int32_t number = mdlLocalPics::NumberAfterLoad(n);
  // When the number cannot be given (below 1), nothing is started, although CurrentWallpaperId
  // already names this photo.
  if (number < 1) return;
  StartHelper(QStringLiteral(" setlocal:") + QString::number(number));
}

}  // namespace

bool IsServiceWallpaperId(const QString& id) {
  // An id that passes this check goes verbatim into the helper's command line.
  if (id.isEmpty() || id.size() > 255) return false;
  for (QChar c : id)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// For example, 90 in minutes gives 5400 seconds and 2 in hours gives 7200.
int32_t GetChangeIntervalSeconds(int32_t* errorNumber, QString* errorDescription) {
  auto fail = [&](int32_t number, const char* description) {
    if (errorNumber) *errorNumber = number;
    if (errorDescription) *errorDescription = QLatin1String(description);
    return int32_t(0);
  };
  int32_t amount = 0;
  if (!platform::StrictToLong(Setting(QStringLiteral("txtChangeWallpaperInterval")), &amount))
    return fail(13, "Type mismatch");
  const bool hours = platform::Val(Setting(QStringLiteral("cmbChangeWallpaperInterval"))) != 0.0;
  // The multiplication is done in 64 bits so the range check sees the true product. For example,
  // 600000 hours is 2,160,000,000 seconds, above INT32_MAX, so it fails with 6.
  const int64_t seconds = int64_t(amount) * (hours ? 3600 : 60);
  if (seconds > INT32_MAX || seconds < INT32_MIN) return fail(6, "Overflow");
  if (errorNumber) *errorNumber = 0;
  return int32_t(seconds);
}

// r is tested against three disjoint ranges in order, so at most one source matches. For example,
// r=50 in mode 0, with optCategories on and a category holding wallpapers, gives Categories; r=33
// matches nothing.
WallpaperSource PickSource(int r, const SourceState& s) {
  if (s.hasFavorites && r <= 32 && ((s.mode == ChangeAny && s.optFavorites) || s.mode == ChangeFavorites))
    return WallpaperSource::Favorites;
  if (s.categoriesHold && r >= 34 && r <= 65 &&
      ((s.mode == ChangeAny && s.optCategories) || s.mode == ChangeCategory))
    return WallpaperSource::Categories;
  if (s.hasLocalPics && r >= 67 && ((s.mode == ChangeAny && s.optLocalPics) || s.mode == ChangeLocalPics))
    return WallpaperSource::LocalPics;
  return WallpaperSource::None;
}

bool StartHelper(const QString& command) {
  return platform::Process::Start(mdlDataDir::GetInstallPath() + QStringLiteral("/brimble"), {command}) > 0;
}

void ChangeWallpaper(int32_t mode, int32_t categoryId) {
  // The favourites are reloaded from base.bin on every change, before they are filtered by
  // UsableFavorites.
  mdlFavorites::LoadFavoritesBase(mdlDataDir::GetDataDir() + QStringLiteral("favorites/base.bin"));

  std::vector<QueriedCategory> queried;
  // The category counts are network requests, made only when the category option is on or mode 3
  // asks for one.
  if (OptionIsOne("optWallpaperFromTheCategory") || mode == ChangeCategory) queried = QueryCategories(mode, categoryId);

  SourceState s;
  s.mode = mode;
  const QList<mdlFavorites::FavoriteRecord> favorites = UsableFavorites();
  s.hasFavorites = !favorites.isEmpty();
  for (const QueriedCategory& q : queried) s.categoriesHold = s.categoriesHold || q.count >= 1;
  const int32_t localCount = LocalPicTotal();
  s.hasLocalPics = localCount > 0;
  // A category that was asked but holds nothing still lets the draw loop run; such a draw can then
  // end with None after all 100 tries.
  if (!s.hasFavorites && queried.empty() && !s.hasLocalPics) return;

  WallpaperSource source = WallpaperSource::None;
  for (int i = 0; i < kSourceDraws && source == WallpaperSource::None; ++i) {
    // The generator is reseeded before each draw. r is 100 x uniform rounded half to even, so 0
    // and 100 each come up half as often as any value between.
    platform::Randomize();
    const int r = int(platform::RoundHalfEven(100.0 * platform::Rnd()));
    // The options are reread on every draw.
    s.optFavorites = OptionIsOne("optRandomWallpaper");
    s.optCategories = OptionIsOne("optWallpaperFromTheCategory");
    s.optLocalPics = OptionIsOne("optLocalWallpapers");
    source = PickSource(r, s);
  }

  // None after all draws leaves the wallpaper unchanged.
  switch (source) {
    case WallpaperSource::Favorites: ApplyFavorite(favorites); break;
    case WallpaperSource::Categories: ChangeFromCategory(mode, queried); break;
    case WallpaperSource::LocalPics: ChangeFromLocalPics(localCount); break;
    case WallpaperSource::None: break;
  }
}

}  // namespace Module1
