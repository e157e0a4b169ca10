#pragma once
// Pictures drawn on demand, the same bytes for the same arguments: wallpapers as JPEG and the
// site's small images as PNG. Safe to call from worker threads.
#include <QByteArray>

namespace pavsvc {

// A w x h JPEG for a wallpaper id: a vertical gradient between two colours chosen by the id
// (the top and bottom edges differ), a few shapes, and the id and size drawn in the middle.
QByteArray MakeWallpaperJpeg(long long id, int w, int h);

// A JPEG of a few hundred bytes whose header claims claimedW x claimedH pixels (the data holds a
// 16 x 16 grey picture; a decoder that trusts the header fills the rest).
QByteArray MakeClaimingJpeg(int claimedW, int claimedH);

// The site image of that name (without ".png"), or empty when the site has none by that name.
QByteArray MakeSiteImagePng(const QByteArray& name);
bool IsSiteImage(const QByteArray& name);

}  // namespace pavsvc
