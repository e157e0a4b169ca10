#pragma once
// Module state of the library, one copy per thread that uses it, and the small helpers that the
// object's handlers share.
#include "core/mdlFavorites.h"

#include <QList>
#include <QString>
#include <cstdint>

namespace Quorrel::mdlBHO {

struct ThreadState {
  bool IsHosted = false;  // SetIE ran on this thread (never reset)
  QList<mdlFavorites::FavoriteRecord> Favorites;  // oldest first
  int32_t FavCount = 0;
};

// This thread's module state.
ThreadState& State();

// Loads DataDir & "favorites/base.bin" into this thread's Favorites and FavCount. The store is
// parsed again only when the file is another one or has changed (inode, size, modification
// time); otherwise what this thread holds stays.
void LoadFavorites();

// The service host text (host name and port) followed by "/", and the service base URL.
QString HostText();
QString BaseUrl();

// The text after the first "/" at or after character 10 (1-based) of url, split at "/".
QStringList PathSegments(const QString& url);

// True when url is the service's favourites section: a service address (ServiceUrl.h) whose
// host text, in its exact case, stands right after the scheme and is followed by a
// two-character segment and "/favorites".
bool IsFavoritesAddress(const QString& url);

// Text for an HTML attribute value or element content.
QString HtmlEscape(const QString& text);

// Screen shape: width / height of the primary screen is 1.5 or more.
bool IsWideScreen();

// `language` of section PavluneSettings of DataDir & "settings.ini"; empty when missing.
QString Language();

// DataDir & "favorites/preview/" & size & "/" & id & ".bmp".
QString LocalPreviewPath(const QString& size, const QString& id);
// The address under which a page shows that local preview picture.
QString LocalPreviewUrl(const QString& size, const QString& id);
// True when this thread's object was attached by SetIE, id is a plain name and the local
// preview picture of that size can be opened.
bool UseLocalPreview(const QString& size, const QString& id);

}  // namespace Quorrel::mdlBHO
