/*
 * Builds the service's HTML pages and its RSS feed as UTF-8 byte arrays, in English or Russian.
 * Each public page function picks a text table with T, opens with Head (doctype, title, optional
 * version element, styles and navigation bar) and closes with Finish. The middle is filled from
 * the catalog helpers (kCategories, CategoryCount, CategoryMember, SizesOf, kFavoritesPerPage) and
 * the fixed post table. Most table text and the version go through Esc, while numbers and language
 * codes are inserted as they are. The functions keep no state between calls.
 */
#include "service/Pages.h"

#include <QStringList>
#include <algorithm>

namespace pavsvc::pages {
namespace {

// One set of interface strings per language. kEn and kRu are filled by position, so their strings
// must follow this field order exactly, and a new field needs a string at the same place in both
// tables.
struct Texts {
  const char* lang;
  const char* siteName;
  const char* wallpapers;
  const char* games;
  const char* favorites;
  const char* blog;
  const char* agent;
  const char* contacts;
  const char* otherLang;      // link text of the other language
  const char* otherLangCode;  // its code
  const char* addToFav;
  const char* setWallpaper;
  const char* del;
  const char* delSelected;
  const char* preview;
  const char* forScreen;
  const char* sizes;
  const char* latest;
  const char* categories;
  const char* page;
  const char* prev;
  const char* next;
  const char* noFavorites;
  const char* gamesText;
  const char* agentText;
  const char* download;
  const char* contactsText;
  const char* close;
  const char* notFound;
  const char* feedTitle;
  const char* feedText;
};

constexpr Texts kEn = {
    "en", "Pavlune wallpapers", "Wallpapers", "Games", "Favourites", "Blog", "Pavlune Agent", "Contacts",
    "Русский", "ru", "Add to favourites", "Set as wallpaper", "Delete", "Delete selected", "Preview",
    "Download for your screen", "Sizes", "New wallpapers", "Categories", "Page", "Previous", "Next",
    "You have no favourite wallpapers yet.", "Small games for a break between two wallpapers.",
    "Pavlune Agent changes your desktop wallpaper on a schedule and keeps your favourites.",
    "Download Pavlune Agent", "Write to us: support@pavlune.example", "Close", "Page not found",
    "Pavlune news", "News of the wallpaper site"};

constexpr Texts kRu = {
    "ru", "Обои Pavlune", "Обои", "Игры", "Избранное", "Блог", "Pavlune Agent", "Контакты", "English",
    "en", "В избранное", "Сделать обоями", "Удалить", "Удалить отмеченные", "Просмотр",
    "Скачать для вашего экрана", "Размеры", "Новые обои", "Категории", "Страница", "Назад", "Вперёд",
    "В избранном пока нет обоев.", "Маленькие игры для перерыва между двумя обоями.",
    "Pavlune Agent меняет обои рабочего стола по расписанию и хранит избранное.",
    "Скачать Pavlune Agent", "Пишите нам: support@pavlune.example", "Закрыть", "Страница не найдена",
    "Новости Pavlune", "Новости сайта обоев"};

// Any code other than "ru" gets English, including an empty or unknown code. CategoryMenu and
// Title test the address against kRu, so they rely on T returning the table itself.
const Texts& T(const QByteArray& lang) { return lang == "ru" ? kRu : kEn; }

// Dates are kept as display text and never parsed. In Blog, BlogPost and Feed a post's number in
// links is its index in kPosts plus one.
struct Post {
  const char* date;  // dd.mm.yyyy
  const char* titleEn;
  const char* titleRu;
  const char* textEn;
  const char* textRu;
};

// Index 0 is post 1 (the oldest).
constexpr Post kPosts[kPostCount] = {
    {"12.01.2024", "Welcome to the new site", "Добро пожаловать на новый сайт",
     "The wallpaper site has a new look.", "У сайта обоев новый вид."},
    {"03.02.2024", "Animals in high resolution", "Животные в высоком разрешении",
     "Fifty new animal wallpapers.", "Пятьдесят новых обоев с животными."},
    {"21.02.2024", "Wide screens", "Широкие экраны", "Every new wallpaper comes in wide sizes.",
     "Все новые обои есть в широких размерах."},
    {"01.03.2024", "Pavlune Agent 3.2", "Pavlune Agent 3.2", "A new version of the agent is out.",
     "Вышла новая версия агента."},
    {"05.03.2024", "Spring & space: new wallpapers", "Весна и космос: новые обои",
     "New wallpapers in the categories Space and Nature.", "Новые обои в категориях «Космос» и «Природа»."},
};

// The char* overload reads UTF-8, which the Russian strings need. toHtmlEscaped turns characters
// such as < > & and quotes into entities, so "Spring & space" becomes "Spring &amp; space".
QString Esc(const char* s) { return QString::fromUtf8(s).toHtmlEscaped(); }
QString Esc(const QString& s) { return s.toHtmlEscaped(); }
// Language codes are read as Latin-1 and put into links without escaping.
QString L(const QByteArray& lang) { return QString::fromLatin1(lang); }

// The navigation bar links to the current language's sections and then to the other language's
// home through otherLangCode, so the Russian bar ends with a link to "/en" labelled "English".
QString Head(const Texts& t, const QByteArray& version, const QString& title) {
  QString h;
  h += "<!DOCTYPE html>\n<html lang=\"" + QString::fromLatin1(t.lang) + "\">\n<head>\n<meta charset=\"utf-8\">\n";
  h += "<title>" + Esc(t.siteName) + " - " + Esc(title) + "</title>\n";
  // Both an empty version and "new" mean there is no version; Agent applies the same test.
  if (!version.isEmpty() && version != "new")
    h += "<meta name=\"MetaProductVersion\" content=\"" + Esc(QString::fromUtf8(version)) + "\">\n";
  h += "<style>\n"
       "body{font-family:sans-serif;margin:0;background:#f4f7fa;color:#223}\n"
       ".top{background:#2a4d6e;padding:8px 12px}.top a{color:#fff;margin-right:14px;text-decoration:none}\n"
       ".main{padding:12px}.wp,.place{display:inline-block;vertical-align:top;margin:6px;width:190px;font-size:12px}\n"
       ".acts a{display:block;color:#0059cb}.pager a{margin:0 6px}\n"
       "#overlay{position:fixed;left:0;top:0;right:0;bottom:0;background:rgba(0,0,0,0.6)}\n"
       ".pv{margin:40px auto;width:660px;background:#fff;padding:10px}\n"
       "</style>\n</head>\n<body>\n";
  const QString l = QString::fromLatin1(t.lang);
  h += "<div class=\"top\"><a href=\"/" + l + "\">" + Esc(t.wallpapers) + "</a><a href=\"/" + l + "/games\">" +
       Esc(t.games) + "</a><a href=\"/" + l + "/favorites\">" + Esc(t.favorites) + "</a><a href=\"/" + l +
       "/blog\">" + Esc(t.blog) + "</a><a href=\"/" + l + "/agent/\">" + Esc(t.agent) + "</a><a href=\"/" + l +
       "/contacts/\">" + Esc(t.contacts) + "</a><a href=\"/" + QString::fromLatin1(t.otherLangCode) + "\">" +
       Esc(t.otherLang) + "</a></div>\n<div class=\"main\">\n";
  return h;
}

// Also closes the "main" div that Head opens, so tags balance only on pages that were started with
// Head.
QByteArray Finish(QString html) {
  html += "</div>\n</body>\n</html>\n";
  return html.toUtf8();
}

// One catalog thumbnail with its two action links, all keyed by the id. For English and id 1003 it
// links "/en/wallpaper/1003.htm", shows "/pictures/186x105/1003.jpg" and offers
// "/add_to_favorites/1003" and "/setwallpaper/1003".
QString Card(const Texts& t, long long id) {
  const QString l = QString::fromLatin1(t.lang);
  const QString s = QString::number(id);
  return "<div class=\"wp\"><a href=\"/" + l + "/wallpaper/" + s + ".htm\"><img src=\"/pictures/186x105/" + s +
         ".jpg\" width=\"186\" height=\"105\" alt=\"" + s + "\"></a><div class=\"acts\"><a href=\"/add_to_favorites/" +
         s + "\">" + Esc(t.addToFav) + "</a><a href=\"/setwallpaper/" + s + "\">" + Esc(t.setWallpaper) +
         "</a></div></div>\n";
}

// One list item per entry of kCategories, in that order, with its count from CategoryCount. The
// Russian name is chosen by comparing the table's address with kRu.
QString CategoryMenu(const Texts& t) {
  const QString l = QString::fromLatin1(t.lang);
  QString h = "<h2>" + Esc(t.categories) + "</h2>\n<ul class=\"cats\">\n";
  for (const auto& c : kCategories)
    h += "<li><a href=\"/" + l + "/category/" + QString::number(c.id) + "\">" +
         Esc(&t == &kRu ? c.nameRu : c.nameEn) + "</a> (" + QString::number(CategoryCount(c)) +
         ")</li>\n";
  return h + "</ul>\n";
}

QString Title(const Texts& t, const Category& c) {
  return QString::fromUtf8(&t == &kRu ? c.nameRu : c.nameEn);
}

}  // namespace

// Writes 24 cards in four rows of six: ids 1000 to 1005, 2000 to 2005, 3000 to 3005 and 4000 to
// 4005, followed by the category menu.
QByteArray Home(const QByteArray& lang, const QByteArray& version) {
  const Texts& t = T(lang);
  QString h = Head(t, version, QString::fromUtf8(t.wallpapers));
  h += "<h1>" + Esc(t.latest) + "</h1>\n";
  // One row of each kind of wallpaper.
  for (long long first : {1000LL, 2000LL, 3000LL, 4000LL})
    for (long long id = first; id < first + 6; ++id) h += Card(t, id);
  h += CategoryMenu(t);
  return Finish(h);
}

QByteArray Games(const QByteArray& lang, const QByteArray& version) {
  const Texts& t = T(lang);
  QString h = Head(t, version, QString::fromUtf8(t.games));
  h += "<h1>" + Esc(t.games) + "</h1>\n<p>" + Esc(t.gamesText) + "</p>\n<ul>\n";
  // Three list items made only from the games text and the numbers 1 to 3.
  for (int i = 1; i <= 3; ++i) h += "<li>" + Esc(t.games) + " " + QString::number(i) + "</li>\n";
  return Finish(h + "</ul>\n");
}

QByteArray Blog(const QByteArray& lang, const QByteArray& version) {
  const Texts& t = T(lang);
  const bool ru = lang == "ru";
  QString h = Head(t, version, QString::fromUtf8(t.blog));
  h += "<h1>" + Esc(t.blog) + "</h1>\n<ul class=\"posts\">\n";
  // Counting n down from kPostCount lists the newest post first. For example, n = 5 reads
  // kPosts[4] and links "/en/blog/5".
  for (int n = kPostCount; n >= 1; --n) {
    const Post& p = kPosts[n - 1];
    h += "<li>" + Esc(p.date) + " <a href=\"/" + L(lang) + "/blog/" + QString::number(n) + "\">" +
         Esc(ru ? p.titleRu : p.titleEn) + "</a></li>\n";
  }
  return Finish(h + "</ul>\n");
}

QByteArray BlogPost(const QByteArray& lang, const QByteArray& version, int post) {
  // The range check comes before kPosts is indexed. A post outside 1..kPostCount gives an empty
  // array, which the header marks as no such post.
  if (post < 1 || post > kPostCount) return {};
  const Texts& t = T(lang);
  const bool ru = lang == "ru";
  const Post& p = kPosts[post - 1];
  QString h = Head(t, version, QString::fromUtf8(ru ? p.titleRu : p.titleEn));
  h += "<h1>" + Esc(ru ? p.titleRu : p.titleEn) + "</h1>\n<p class=\"date\">" + Esc(p.date) + "</p>\n<p>" +
       Esc(ru ? p.textRu : p.textEn) + "</p>\n";
  return Finish(h);
}

QByteArray Agent(const QByteArray& lang, const QByteArray& version) {
  const Texts& t = T(lang);
  QString h = Head(t, version, QString::fromUtf8(t.agent));
  h += "<h1>" + Esc(t.agent) + "</h1>\n<p>" + Esc(t.agentText) + "</p>\n";
  // Shows the version as text under the same rule as Head's version element. The download link
  // below is the same for both languages.
  if (!version.isEmpty() && version != "new") h += "<p>" + Esc(QString::fromUtf8(version)) + "</p>\n";
  h += "<p><a href=\"/agent/pavlune_agent_setup.exe\">" + Esc(t.download) + "</a></p>\n";
  return Finish(h);
}

QByteArray Contacts(const QByteArray& lang, const QByteArray& version) {
  const Texts& t = T(lang);
  QString h = Head(t, version, QString::fromUtf8(t.contacts));
  h += "<h1>" + Esc(t.contacts) + "</h1>\n<p>" + Esc(t.contactsText) + "</p>\n";
  return Finish(h);
}

QByteArray CategoryPage(const QByteArray& lang, const QByteArray& version, const Category& cat, int page) {
  constexpr int kPerPage = 24;
  const Texts& t = T(lang);
  const int count = CategoryCount(cat);
  // The page count is the item count divided by 24 and rounded up, with a minimum of 1, so an
  // empty category still gets page 1 with no cards. A requested page outside the range is clamped
  // rather than rejected. For example, with 50 items there are 3 pages, page 3 shows items 48 and
  // 49, page 7 becomes 3 and page 0 becomes 1.
  const int pages = std::max(1, (count + kPerPage - 1) / kPerPage);
  page = std::clamp(page, 1, pages);
  QString h = Head(t, version, Title(t, cat));
  h += "<h1>" + Esc(Title(t, cat)) + "</h1>\n";
  for (int i = (page - 1) * kPerPage; i < std::min(count, page * kPerPage); ++i) h += Card(t, CategoryMember(cat, i));
  // The pager links are this base plus a page number. Previous appears only above page 1 and Next
  // only below the last page.
  const QString base = "/" + L(lang) + "/category/" + QString::number(cat.id) + "/";
  h += "<div class=\"pager\">" + Esc(t.page) + " " + QString::number(page) + " / " + QString::number(pages);
  if (page > 1) h += " <a href=\"" + base + QString::number(page - 1) + "\">" + Esc(t.prev) + "</a>";
  if (page < pages) h += " <a href=\"" + base + QString::number(page + 1) + "\">" + Esc(t.next) + "</a>";
  h += "</div>\n" + CategoryMenu(t);
  return Finish(h);
}

// Shows a 640x360 view and one link per entry of SizesOf, in that order. The "WxH" text serves as
// both the link text and the path segment.
QByteArray Wallpaper(const QByteArray& lang, const QByteArray& version, long long id) {
  const Texts& t = T(lang);
  const QString s = QString::number(id);
  QString h = Head(t, version, QString::fromUtf8(t.wallpapers) + " " + s);
  h += "<h1>" + Esc(t.wallpapers) + " " + s + "</h1>\n<img src=\"/pictures/640x360/" + s +
       ".jpg\" width=\"640\" height=\"360\" alt=\"" + s + "\">\n<div class=\"acts\"><a href=\"/add_to_favorites/" + s +
       "\">" + Esc(t.addToFav) + "</a><a href=\"/setwallpaper/" + s + "\">" + Esc(t.setWallpaper) + "</a></div>\n";
  h += "<h2>" + Esc(t.sizes) + "</h2>\n<ul class=\"sizes\">\n";
  for (const auto& z : SizesOf(id)) {
    const QString res = QString::number(z.w) + "x" + QString::number(z.h);
    h += "<li><a href=\"/pictures/" + res + "/" + s + ".jpg\">" + res + "</a></li>\n";
  }
  return Finish(h + "</ul>\n");
}

QByteArray WallpaperForScreen(const QByteArray& lang, const QByteArray& version, long long id, int w, int h) {
  const Texts& t = T(lang);
  const QString s = QString::number(id);
  // The size of the screen when offered, else the smallest one that covers it, else the largest.
  const PicSize* exact = nullptr;
  const PicSize* cover = nullptr;
  const PicSize* largest = nullptr;
  for (const auto& z : SizesOf(id)) {
    const long long area = 1LL * z.w * z.h;
    if (z.w == w && z.h == h && !exact) exact = &z;
    if (z.w >= w && z.h >= h && (!cover || area < 1LL * cover->w * cover->h)) cover = &z;
    if (!largest || area > 1LL * largest->w * largest->h) largest = &z;
  }
  const PicSize* best = exact ? exact : cover ? cover : largest;
  QString html = Head(t, version, QString::fromUtf8(t.forScreen));
  html += "<h1>" + Esc(t.forScreen) + "</h1>\n";
  // When SizesOf gives no sizes, best stays null and the page has only the link back to the
  // wallpaper.
  if (best) {
    const QString res = QString::number(best->w) + "x" + QString::number(best->h);
    html += "<p><a href=\"/pictures/" + res + "/" + s + ".jpg\">" + res + "</a></p>\n";
  }
  html += "<p><a href=\"/" + L(lang) + "/wallpaper/" + s + ".htm\">" + Esc(t.wallpapers) + " " + s + "</a></p>\n";
  return Finish(html);
}

// Always writes kFavoritesPerPage places, whatever the count. Their links keep placeholders such
// as "#wid_3#", "#wid#" and "#fav_res#" for the agent to fill in. The page count rounds up with a
// minimum of 1, as in CategoryPage.
QByteArray Favorites(const QByteArray& lang, const QByteArray& version, long long count, long long page) {
  const Texts& t = T(lang);
  const QString l = L(lang);
  const long long pages = std::max(1LL, (count + kFavoritesPerPage - 1) / kFavoritesPerPage);
  QString h = Head(t, version, QString::fromUtf8(t.favorites));
  // Room is reserved up front because the page grows through many appends.
  h.reserve(64 * 1024);
  h += "<h1>" + Esc(t.favorites) + "</h1>\n";
  // With no favourites the message is added, but all the places are still written, each one
  // hidden.
  if (count <= 0) h += "<p class=\"empty\">" + Esc(t.noFavorites) + "</p>\n";
  h += "<div class=\"favs\">\n";
  for (int n = 1; n <= kFavoritesPerPage; ++n) {
    const QString sn = QString::number(n);
    // Place n is visible when its overall position kFavoritesPerPage*(page-1)+n is within count.
    // With 42 per page, a count of 50 and page 2, places 1 to 8 are shown (42+8 = 50) and places 9
    // to 42 are hidden.
    const bool shown = kFavoritesPerPage * (page - 1) + n <= count;
    h += "<div class=\"place\" id=\"place_" + sn + "\"" + (shown ? "" : " style=\"display:none\"") + ">\n";
    h += "<table><tr><td id=\"td_" + sn + "\"><a href=\"/" + l + "/wallpaper/#wid_" + sn +
         "#.htm\"><img src=\"/img/thumb_preloader_fav.png\" width=\"186\" height=\"105\" alt=\"\"></a></td></tr></table>\n";
    h += "<div class=\"acts\"><input type=\"checkbox\" id=\"check_hidden_" + sn + "\" class=\"\">";
    h += "<a href=\"/setwallpaper/#wid#\">" + Esc(t.setWallpaper) + "</a>";
    h += "<a href=\"/delonefav/#wid#\">" + Esc(t.del) + "</a>";
    h += "<img src=\"/img/preview_1.png\" width=\"24\" height=\"24\" alt=\"" + Esc(t.preview) +
         "\" style=\"cursor:pointer\">";
    h += "<a href=\"/" + l + "/wallpaper/#wid_" + sn + "#/#fav_res#.htm\">" + Esc(t.forScreen) + "</a></div>\n</div>\n";
  }
  h += "</div>\n<p><a href=\"/delmany/selected\">" + Esc(t.delSelected) + "</a></p>\n";
  // The count is part of the pager URL, for example "/en/favorites/50/2". Previous is offered only
  // for pages 2 through the page count.
  const QString base = "/" + l + "/favorites/" + QString::number(count) + "/";
  h += "<div class=\"pager\">" + Esc(t.page) + " " + QString::number(page) + " / " + QString::number(pages);
  if (page > 1 && page <= pages) h += " <a href=\"" + base + QString::number(page - 1) + "\">" + Esc(t.prev) + "</a>";
  if (page < pages) h += " <a href=\"" + base + QString::number(page + 1) + "\">" + Esc(t.next) + "</a>";
  h += "</div>\n";

  // The preview overlay: hidden; the agent fills and shows it. A loaded preview shows itself.
  h += "<div id=\"overlay\" style=\"display:none\">\n";
  // Two preview variants, "normal" at 640x480 and "wide" at 640x360, have the same structure and
  // ids ending in the kind. The image's onload handler shows the image and its buttons and hides
  // the loading picture. The close button hides the whole overlay.
  for (const char* s : {"normal", "wide"}) {
    const QString k = QString::fromLatin1(s);
    const bool wide = k == "wide";
    h += "<div id=\"backdiv_preview_" + k + "\"></div><div id=\"forediv_preview_" + k + "\"></div>\n";
    h += "<div class=\"pv\" id=\"preview_" + k + "\" style=\"display:none\">\n";
    h += "<img id=\"preview_load_" + k + "\" src=\"/img/preview_loading.png\" width=\"64\" height=\"64\" alt=\"\" style=\"display:none\">\n";
    h += "<img id=\"preview_image_" + k + "\" width=\"640\" height=\"" + (wide ? "360" : "480") +
         "\" alt=\"\" style=\"display:none\" onload=\"this.style.display='block';"
         "document.getElementById('preview_load_" + k + "').style.display='none';"
         "document.getElementById('buttons_" + k + "').style.display='block';\">\n";
    h += "<div id=\"buttons_" + k + "\" style=\"display:none\"><span id=\"setas_" + k + "\"></span><span id=\"show_from_p_" +
         k + "\"></span><span id=\"add_to_f_from_p_" + k + "\"></span></div>\n";
    h += "<div id=\"px_" + k + "\"></div>\n";
    h += "<button type=\"button\" onclick=\"document.getElementById('overlay').style.display='none';\">" + Esc(t.close) +
         "</button>\n</div>\n";
  }
  h += "</div>\n";
  return Finish(h);
}

// Always in English and without a version element, because the version passed is empty. "refresh"
// gets a link to the English home page, and every other action gets the agent text and the
// download link.
QByteArray ActionInfo(const QByteArray& action) {
  const Texts& t = kEn;
  QString h = Head(t, {}, QString::fromUtf8(t.agent));
  if (action == "refresh") {
    h += "<p><a href=\"/en\">" + Esc(t.wallpapers) + "</a></p>\n";
  } else {
    h += "<p>" + Esc(t.agentText) + "</p>\n<p><a href=\"/en/agent/\">" + Esc(t.download) + "</a></p>\n";
  }
  return Finish(h);
}

// Built without Head or Finish, so the page has no navigation or styles. It is English only, and
// the table text is appended without escaping.
QByteArray NotFound() {
  return QByteArray("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>404</title></head><body><h1>") +
         kEn.notFound + "</h1></body></html>\n";
}

// baseUrl is expected to end in "/", so appending the language code and "/blog/n" gives each
// item's link. The items run from kNewestPost down to post 1.
QByteArray Feed(const QByteArray& lang, const QString& baseUrl) {
  const Texts& t = T(lang);
  const bool ru = lang == "ru";
  QString x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\">\n<channel>\n";
  x += "<title>" + Esc(t.feedTitle) + "</title>\n<link>" + Esc(baseUrl + L(lang)) + "</link>\n<description>" +
       Esc(t.feedText) + "</description>\n";
  for (int n = kNewestPost; n >= 1; --n) {
    const Post& p = kPosts[n - 1];
    x += "<item>\n<title>" + Esc(ru ? p.titleRu : p.titleEn) + "</title>\n<link>" +
         Esc(baseUrl + L(lang) + "/blog/" + QString::number(n)) + "</link>\n<Date>" + Esc(p.date) +
         "</Date>\n<description>" + Esc(ru ? p.textRu : p.textEn) + "</description>\n</item>\n";
  }
  x += "</channel>\n</rss>\n";
  return x.toUtf8();
}

}  // namespace pavsvc::pages
