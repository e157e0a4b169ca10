#pragma once
// The wallpaper change core: draws the next wallpaper from the favourites, the selected
// categories or the user's own photos and applies it or hands it to the helper program.
#include <QString>
#include <cstdint>

namespace Module1 {

// The id of the wallpaper set last (a favourite's or category wallpaper's id, or an own
// photo's CacheId); empty at start. The next change avoids it.
extern QString CurrentWallpaperId;

// The change interval: txtChangeWallpaperInterval as a whole number, in hours when the value
// of cmbChangeWallpaperInterval is not 0, else in minutes. A value that is not a number (13,
// "Type mismatch") or too large (6, "Overflow") returns 0 and sets the error's number and
// description when asked for.
int32_t GetChangeIntervalSeconds(int32_t* errorNumber = nullptr, QString* errorDescription = nullptr);

// A wallpaper id as the service gives it: 1 to 255 decimal digits, nothing else.
bool IsServiceWallpaperId(const QString& id);

// Modes of ChangeWallpaper.
enum ChangeMode : int32_t { ChangeAny = 0, ChangeFavorites = 1, ChangeLocalPics = 2, ChangeCategory = 3 };

// Picks and sets the next wallpaper (categoryId is used in mode 3 only). Reports nothing.
void ChangeWallpaper(int32_t mode, int32_t categoryId);

// Starts the helper program (installation folder/brimble) with the one argument command,
// which carries its leading blank (" autochange:123"); does not wait. False when it could not
// be started.
bool StartHelper(const QString& command);

// The sources of one draw.
enum class WallpaperSource { None, Favorites, Categories, LocalPics };
struct SourceState {
  int32_t mode = 0;
  bool hasFavorites = false;      // a favourite's bitmap file is there
  bool categoriesHold = false;    // a queried category counts wallpapers
  bool hasLocalPics = false;      // LocalPicCount is not 0
  bool optFavorites = false;      // optRandomWallpaper is 1
  bool optCategories = false;     // optWallpaperFromTheCategory is 1
  bool optLocalPics = false;      // optLocalWallpapers is 1
};
// The source that the draw r (0..100) chooses: favourites 0-32, categories 34-65, own photos
// 67-100, each only when it holds something and mode 0 with its option, or its own mode,
// allows it; 33, 66 and every other case choose nothing.
WallpaperSource PickSource(int r, const SourceState& s);

}  // namespace Module1
