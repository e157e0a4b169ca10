/*
 * Turns one request into one reply by splitting its path into segments and dispatching to service
 * texts under agent, pictures, icons, rating, the version text, action pages or a language
 * section. Handle first offers the request to opt_.first (the range replies), then answers the
 * configured error status for matching service routes, and only then routes normally. Picture and
 * icon replies carry a cache key and a maker instead of a body. The catalog functions decide which
 * ids, sizes and categories exist. Options, the base address and the installer body are set in the
 * constructor and only read afterwards.
 */
#include "service/Site.h"

#include "service/Catalog.h"
#include "service/Pages.h"
#include "service/Pictures.h"

#include <QRandomGenerator>
#include <algorithm>
#include <QUrlQuery>

namespace pavsvc {
namespace {

Response Text(QByteArray body, QByteArray type = "text/plain; charset=utf-8", int status = 200) {
  Response r;
  r.status = status;
  r.contentType = std::move(type);
  r.body = std::move(body);
  return r;
}

Response Html(QByteArray body) { return Text(std::move(body), "text/html; charset=utf-8"); }

Response NotFound() { return Text(pages::NotFound(), "text/html; charset=utf-8", 404); }

// Leading decimal digits, as the site reads counts and pages ("12abc" is 12, "x" is 0);
// capped so that no count overflows.
long long LeadingNumber(const QByteArray& s) {
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    // Capping at every step keeps v*10 at most 1e10, so the long long never overflows;
    // "12345678901" ends at 1000000000.
    v = std::min<long long>(v * 10 + (c - '0'), 1000000000LL);
  }
  return v;
}

// "1920x1080" with a lower-case x, each side 1 to 5 digits without a leading zero.
bool ParseSize(const QByteArray& text, int& w, int& h) {
  // x <= 0 rejects a missing x and an empty width. The 99999 cap keeps both sides within int.
  const qsizetype x = text.indexOf('x');
  if (x <= 0) return false;
  const auto a = ParseId(std::string_view(text.constData(), size_t(x)));
  const auto b = ParseId(std::string_view(text.constData() + x + 1, size_t(text.size() - x - 1)));
  if (!a || !b || *a > 99999 || *b > 99999) return false;
  w = int(*a);
  h = int(*b);
  return true;
}

// Fully decoded, so "%20" becomes a space; a missing key gives an empty value.
QByteArray QueryValue(const QUrlQuery& q, const char* key) {
  return q.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded).toUtf8();
}

bool IsAction(const QByteArray& s) {
  return s == "add_to_favorites" || s == "setwallpaper" || s == "delonefav" || s == "delmany" || s == "refresh";
}

}  // namespace

Site::Site(Options options, QString baseUrl) : opt_(std::move(options)), base_(std::move(baseUrl)) {
  // An inert stand-in for the installer: a shell script that changes nothing, padded so that a
  // download shows progress.
  installer_ =
      "#!/bin/sh\n"
      "# Pavlune Agent setup, stand-in of the local test service. It installs nothing.\n"
      "exit 0\n";
  // Whole pad lines are appended until the body reaches at least 128 KiB, overshooting by less
  // than one line.
  const QByteArray pad = "# .............................................................. padding\n";
  while (installer_.size() < 128 * 1024) installer_ += pad;
}

QByteArray ErrorRouteOf(const Request& req) {
  const QByteArray& p = req.path;
  if (p == "/agent/getcats.php") {
    const QByteArray type = QueryValue(QUrlQuery(QString::fromUtf8(req.query)), "type");
    // getcats.php maps to "count" or "rand" by its type; any other type, including none, maps to
    // "cats".
    return type == "count" || type == "rand" ? type : QByteArray("cats");
  }
  if (p == "/agent/getres.php") return "sizes";
  if (p == "/update/version.txt") return "version";
  if (p == "/rating.php") return "rating";
  // Matches "/xx/rss" or "/xx/rss/" for any two characters xx; the language itself is not checked
  // here.
  if (p.size() >= 7 && p.startsWith('/') && p.mid(3, 4) == "/rss" && (p.size() == 7 || p.mid(7) == "/"))
    return "news";
  return {};
}

// "503" selects all seven routes and "503:cats,news" selects two. An unknown or empty route name
// fails the whole value, so "503:" is rejected.
bool ParseErrorStatus(const QString& value, Options& opt) {
  static const QList<QByteArray> kRoutes = {"cats", "count", "rand", "sizes", "news", "version", "rating"};
  const qsizetype colon = value.indexOf(QLatin1Char(':'));
  bool ok = false;
  const int status = value.left(colon).toInt(&ok);
  if (!ok || status < 300 || status > 599) return false;
  QList<QByteArray> routes;
  if (colon < 0) routes = kRoutes;
  else
    for (const QString& r : value.mid(colon + 1).split(QLatin1Char(','))) {
      if (!kRoutes.contains(r.toLatin1())) return false;
      routes.append(r.toLatin1());
    }
  // Assigned only after every part is validated, so a rejected value leaves opt unchanged.
  opt.errorStatus = status;
  opt.errorRoutes = routes;
  return true;
}

Response Site::Handle(const Request& req) const {
  if (opt_.first)
    if (std::optional<Response> r = opt_.first(req)) return *std::move(r);
  // An errorStatus of 0 disables this. Other paths map to an empty name, which is never stored in
  // errorRoutes.
  if (opt_.errorStatus && opt_.errorRoutes.contains(ErrorRouteOf(req)))
    return Text(QByteArray::number(opt_.errorStatus) + " Service Unavailable", "text/html; charset=utf-8",
                opt_.errorStatus);
  // "/en/" splits into "", "en", ""; trimming one empty segment at each end leaves ["en"]. "/" and
  // "" trim to nothing and get the redirect. "/en//blog" keeps an empty inner segment and gets
  // 404.
  QList<QByteArray> seg = req.path.split('/');
  if (!seg.isEmpty() && seg.first().isEmpty()) seg.removeFirst();  // the leading "/"
  if (!seg.isEmpty() && seg.last().isEmpty()) seg.removeLast();    // one trailing "/"
  for (const auto& s : seg)
    if (s.isEmpty()) return NotFound();  // "//" inside

  if (seg.isEmpty()) {
    Response r;
    r.status = 302;
    r.location = "/en";
    r.body = pages::ActionInfo("refresh");
    return r;
  }
  const QByteArray& first = seg.first();
  if (seg.size() == 2 && first == "agent") {
    if (seg[1] == "getcats.php") return Categories(req.query);
    if (seg[1] == "getres.php") return Resolutions(req.query);
    if (seg[1] == "pavlune_agent_setup.exe") return Installer();
    return NotFound();
  }
  // Because one trailing "/" was trimmed, "/pictures/800x600/1.jpg/" is served like the path
  // without it.
  if (seg.size() == 3 && first == "pictures") return Picture(seg[1], seg[2]);
  if (seg.size() == 2 && first == "img") return Icon(seg[1]);
  if (seg.size() == 1 && first == "rating.php") return Rating(req.query);
  if (seg.size() == 2 && first == "update" && seg[1] == "version.txt") return Text(opt_.versionText);
  // Action names are tested before language prefixes.
  if (IsAction(first)) return Html(pages::ActionInfo(first));
  if (IsSiteLanguage(std::string_view(first.constData(), size_t(first.size()))))
    return Section(first, seg.mid(1));
  return NotFound();
}

Response Site::Section(const QByteArray& lang, const QList<QByteArray>& rest) const {
  const QByteArray& v = opt_.versionText;
  if (rest.isEmpty()) return Html(pages::Home(lang, v));
  const QByteArray& s = rest.first();
  const qsizetype n = rest.size();
  if (n == 1) {
    if (s == "games") return Html(pages::Games(lang, v));
    if (s == "favorites") return Html(pages::Favorites(lang, v, 0, 1));
    if (s == "blog") return Html(pages::Blog(lang, v));
    if (s == "agent") return Html(pages::Agent(lang, v));
    if (s == "contacts") return Html(pages::Contacts(lang, v));
    if (s == "rss") {
      Response r = Text(pages::Feed(lang, base_), "application/rss+xml; charset=utf-8");
      return r;
    }
  }
  if (s == "favorites" && (n == 2 || n == 3)) {
    // A missing or non-numeric page reads as 0 and is raised to 1, so "/en/favorites/7/abc" shows
    // page 1.
    const long long page = n == 3 ? std::max(1LL, LeadingNumber(rest[2])) : 1;
    return Html(pages::Favorites(lang, v, LeadingNumber(rest[1]), page));
  }
  if (s == "blog" && n == 2) {
    // LeadingNumber is capped at 1e9, so the int conversion fits. An unknown post gives an empty
    // page and therefore 404.
    const QByteArray post = pages::BlogPost(lang, v, int(LeadingNumber(rest[1])));
    return post.isEmpty() ? NotFound() : Html(post);
  }
  if (s == "category" && (n == 2 || n == 3)) {
    const auto id = ParseId(std::string_view(rest[1].constData(), size_t(rest[1].size())));
    const Category* c = id ? FindCategory(*id) : nullptr;
    if (!c) return NotFound();
    return Html(pages::CategoryPage(lang, v, *c, n == 3 ? int(LeadingNumber(rest[2])) : 1));
  }
  if (s == "wallpaper" && (n == 2 || n == 3)) {
    // "/en/wallpaper/42.htm" is the wallpaper page. "/en/wallpaper/42/1920x1080.htm" is the
    // per-screen page, and there the id has no ".htm".
    QByteArray idText = rest[1];
    if (n == 2) {
      if (!idText.endsWith(".htm")) return NotFound();
      idText.chop(4);
    }
    const auto id = ParseId(std::string_view(idText.constData(), size_t(idText.size())));
    if (!id || !IsKnownId(*id)) return NotFound();
    if (n == 2) return Html(pages::Wallpaper(lang, v, *id));
    QByteArray sizeText = rest[2];
    int w = 0, h = 0;
    if (!sizeText.endsWith(".htm")) return NotFound();
    sizeText.chop(4);
    if (!ParseSize(sizeText, w, h)) return NotFound();
    return Html(pages::WallpaperForScreen(lang, v, *id, w, h));
  }
  return NotFound();
}

Response Site::Picture(const QByteArray& sizeText, const QByteArray& file) const {
  int w = 0, h = 0;
  if (!ParseSize(sizeText, w, h) || !file.endsWith(".jpg")) return NotFound();
  const auto id = ParseId(std::string_view(file.constData(), size_t(file.size() - 4)));
  // File-served ranges take priority over the catalog and require the file's exact size. The
  // failure options apply to them too.
  if (const Options::PictureFile* f = id ? FileFor(*id) : nullptr) {
    if (w != f->w || h != f->h) return NotFound();
    Response r = Text(f->jpeg, "image/jpeg");
    if (opt_.failPictures == Options::PictureFailure::NotFound) return NotFound();
    if (opt_.failPictures == Options::PictureFailure::Drop) r.delivery = Delivery::Drop;
    // Slow is applied only when no failure mode has already set the delivery.
    if (r.delivery == Delivery::Normal && opt_.slowPicturesMs > 0) r.delivery = Delivery::Slow;
    return r;
  }
  if (!id || !HasPicture(*id, w, h)) return NotFound();

  Response r;
  r.contentType = "image/jpeg";
  if (opt_.failPictures == Options::PictureFailure::NotFound) return NotFound();
  if (opt_.failPictures == Options::PictureFailure::Drop) r.delivery = Delivery::Drop;
  // Preview sizes skip the per-id road behaviour and slowing, so only full-size pictures vary.
  if (!IsPreviewSize(w, h)) {
    switch (RoadOf(*id)) {
      case Road::Broken: return NotFound();
      case Road::Drop: r.delivery = Delivery::Drop; break;
      case Road::NoLength: r.delivery = Delivery::NoLength; break;
      case Road::Huge:
        // Returns a small ready-made body with no cache key or maker.
        r.body = MakeClaimingJpeg(kHugeClaim, kHugeClaim);
        return r;
      case Road::OtherSize:
        // Halves the drawn size, e.g. 1920x1080 gives 960x540 and 1x1 stays 1x1. The cache key
        // below uses the halved size.
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
        break;
      default: break;
    }
    if (r.delivery == Delivery::Normal && opt_.slowPicturesMs > 0) r.delivery = Delivery::Slow;
  }
  r.cacheKey = "jpg:" + QByteArray::number(w) + 'x' + QByteArray::number(h) + '/' + QByteArray::number(*id);
  const long long pid = *id;
  // Captures by value, because the maker runs later, outside this call.
  r.make = [pid, w, h] { return MakeWallpaperJpeg(pid, w, h); };
  return r;
}

Response Site::Icon(const QByteArray& file) const {
  if (!file.endsWith(".png")) return NotFound();
  const QByteArray name = file.left(file.size() - 4);
  // Unknown names get 404 before anything is drawn.
  if (!IsSiteImage(name)) return NotFound();
  Response r;
  r.contentType = "image/png";
  r.cacheKey = "png:" + name;
  r.make = [name] { return MakeSiteImagePng(name); };
  return r;
}

Response Site::Categories(const QByteArray& query) const {
  const QUrlQuery q(QString::fromUtf8(query));
  const QByteArray lang = QueryValue(q, "lang");
  const QByteArray type = QueryValue(q, "type");
  const bool ru = lang == "ru";
  if (type == "count" || type == "rand") {
    const QByteArray catText = QueryValue(q, "catid");
    const auto id = ParseId(std::string_view(catText.constData(), size_t(catText.size())));
    const Category* c = id ? FindCategory(*id) : nullptr;
    // An unknown or missing catid gives count 0, so "count" answers "0" and "rand" answers an
    // empty body.
    const int count = c ? CategoryCount(*c) : 0;
    if (type == "count") return Text(QByteArray::number(count));
    if (count == 0) return Text({});
    // bounded(count) picks an index in [0, count) from the shared global generator.
    return Text(QByteArray::number(CategoryMember(*c, int(QRandomGenerator::global()->bounded(count)))));
  }
  QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<categories>\n";
  // Lists the categories in kCategories order, with Russian names for lang=ru and English names
  // otherwise.
  for (const auto& c : kCategories) {
    body += "<category><id>" + QByteArray::number(c.id) + "</id><name>";
    body += ru ? c.nameRu : c.nameEn;
    body += "</name></category>\n";
  }
  body += "</categories>\n";
  return Text(std::move(body), "text/xml; charset=utf-8");
}

Response Site::Resolutions(const QByteArray& query) const {
  const QUrlQuery q(QString::fromUtf8(query));
  const QByteArray wid = QueryValue(q, "wid");
  const auto id = ParseId(std::string_view(wid.constData(), size_t(wid.size())));
  // A file-served id answers one line with the file's size. It is "wide" when w >= 1.5*h:
  // 1920x1080 is wide because 1920 >= 1620, while 1280x1024 is normal because 1280 < 1536.
  if (const Options::PictureFile* f = id ? FileFor(*id) : nullptr)
    return Text('<' + QByteArray::number(f->w) + 'x' + QByteArray::number(f->h) + "><" +
                (f->w >= 1.5 * f->h ? "wide" : "normal") + ">\n");
  // Unknown ids answer 404 with an empty body; known ids answer one line per size from SizesOf.
  if (!id || !IsKnownId(*id)) return Text({}, "text/plain; charset=utf-8", 404);
  QByteArray body;
  for (const auto& s : SizesOf(*id))
    body += '<' + QByteArray::number(s.w) + 'x' + QByteArray::number(s.h) + "><" + (s.wide ? "wide" : "normal") + ">\n";
  return Text(std::move(body));
}

Response Site::Rating(const QByteArray& query) const {
  const QUrlQuery q(QString::fromUtf8(query));
  const QByteArray idText = QueryValue(q, "id");
  const auto id = ParseId(std::string_view(idText.constData(), size_t(idText.size())));
  if (!id || !IsKnownId(*id)) return Text({}, "text/plain; charset=utf-8", 404);
  // Only the id's validity matters; any known id gets "ok".
  return Text("ok");
}

const Options::PictureFile* Site::FileFor(long long id) const {
  // The first matching range in option order wins.
  for (const auto& f : opt_.pictureFiles)
    if (id >= f.first && id <= f.last) return &f;
  return nullptr;
}

Response Site::Installer() const { return Text(installer_, "application/octet-stream"); }

}  // namespace pavsvc
