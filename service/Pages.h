#pragma once
// The site's pages and the news feed, in the site languages (see Catalog.h).
#include "service/Catalog.h"
#include <QByteArray>
#include <QString>

namespace pavsvc::pages {

// version: the newest program version for the pages' "MetaProductVersion" element; the
// element is left out when the service offers no version ("new").
QByteArray Home(const QByteArray& lang, const QByteArray& version);
QByteArray Games(const QByteArray& lang, const QByteArray& version);
QByteArray Blog(const QByteArray& lang, const QByteArray& version);
QByteArray BlogPost(const QByteArray& lang, const QByteArray& version, int post);  // empty: none
QByteArray Agent(const QByteArray& lang, const QByteArray& version);
QByteArray Contacts(const QByteArray& lang, const QByteArray& version);
QByteArray CategoryPage(const QByteArray& lang, const QByteArray& version, const Category& cat, int page);
QByteArray Wallpaper(const QByteArray& lang, const QByteArray& version, long long id);
QByteArray WallpaperForScreen(const QByteArray& lang, const QByteArray& version, long long id, int w, int h);
// The favourites template: 42 places with placeholders; the places beyond count are hidden.
QByteArray Favorites(const QByteArray& lang, const QByteArray& version, long long count, long long page);
// A page for an action link followed outside the agent ("add_to_favorites", "refresh", ...).
QByteArray ActionInfo(const QByteArray& action);
QByteArray NotFound();
// The news feed; baseUrl ends in "/".
QByteArray Feed(const QByteArray& lang, const QString& baseUrl);

// Blog posts, newest first; the feed's first item is post kNewestPost.
inline constexpr int kPostCount = 5;
inline constexpr int kNewestPost = 5;

}  // namespace pavsvc::pages
