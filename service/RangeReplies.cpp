/*
 * Parses the two range options into RangeReplies lists and answers the requests those ranges
 * cover, before the site's normal routing. AddRangeReplyOptions must register the options before
 * the parser processes the arguments, and ReadRangeReplyOptions reads them afterwards. RangeReply
 * returns nothing for a request that no range matches, so the caller falls through to its ordinary
 * handling. A sizes range does two things: it replaces the getres.php text for its ids, and it
 * lets those ids' full-size pictures be drawn at any size. A picture-status range turns full-size
 * pictures into an error page.
 */
#include "service/RangeReplies.h"

#include "service/Catalog.h"
#include "service/Pages.h"
#include "service/Pictures.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QUrlQuery>

namespace pavsvc {

namespace {

// Function-local static, so the same option object is both registered and later queried by name.
const QCommandLineOption& SizesOption() {
  static const QCommandLineOption o("sizes-reply", "getres.php for ids FIRST..LAST answers STATUS with TEXT.",
                                    "FIRST-LAST[:STATUS]=TEXT");
  return o;
}

const QCommandLineOption& PictureStatusOption() {
  static const QCommandLineOption o("picture-status", "Full-size pictures of ids FIRST..LAST answer STATUS.",
                                    "FIRST-LAST=STATUS");
  return o;
}

// "5-9" gives 5 and 9. "9-5", "0-3", "7" (empty second section) and "-3-5" (empty first section)
// are all rejected.
bool ParseRange(const QString& text, long long& first, long long& last) {
  bool a = false, b = false;
  first = text.section(u'-', 0, 0).toLongLong(&a);
  last = text.section(u'-', 1, 1).toLongLong(&b);
  return a && b && first >= 1 && last >= first;
}

// Accepts 200..599 here; the picture-status caller narrows this to 300 and above.
bool ParseStatus(const QString& text, int& status) {
  bool ok = false;
  status = text.toInt(&ok);
  return ok && status >= 200 && status <= 599;
}

std::optional<long long> IdOf(const QByteArray& text) {
  return ParseId(std::string_view(text.constData(), size_t(text.size())));
}

// In list order the first range wins where ranges overlap. The pointer points into the list and
// stays valid while the list is unchanged.
template <typename Range>
const Range* Covering(const QList<Range>& ranges, long long id) {
  for (const Range& r : ranges)
    if (id >= r.first && id <= r.last) return &r;
  return nullptr;
}

}  // namespace

void AddRangeReplyOptions(QCommandLineParser& parser) {
  parser.addOption(SizesOption());
  parser.addOption(PictureStatusOption());
}

// Returns false at the first malformed value, leaving in out the ranges appended before it.
bool ReadRangeReplyOptions(const QCommandLineParser& parser, RangeReplies& out) {
  for (const QString& value : parser.values(SizesOption())) {
    const qsizetype eq = value.indexOf(u'=');
    if (eq <= 0) return false;
    RangeReplies::Sizes s;
    const QString head = value.left(eq);
    // With no colon, indexOf gives -1 and left(-1) is the whole head, so "1-5=abc" keeps the
    // default status 200.
    const qsizetype colon = head.indexOf(u':');
    if (!ParseRange(head.left(colon), s.first, s.last)) return false;
    if (colon >= 0 && !ParseStatus(head.mid(colon + 1), s.status)) return false;
    // The two characters backslash and n become a line end, so "3-4:503=a\nb" sends "a", a
    // newline, then "b".
    s.text = value.mid(eq + 1).toUtf8().replace("\\n", "\n");
    out.sizes.append(s);
  }
  for (const QString& value : parser.values(PictureStatusOption())) {
    const qsizetype eq = value.indexOf(u'=');
    RangeReplies::Status s;
    if (eq <= 0 || !ParseRange(value.left(eq), s.first, s.last) || !ParseStatus(value.mid(eq + 1), s.status) ||
        s.status < 300)
      return false;
    out.pictures.append(s);
  }
  return true;
}

std::optional<Response> RangeReply(const RangeReplies& ranges, const Request& request) {
  if (request.path == "/agent/getres.php") {
    const QUrlQuery q(QString::fromUtf8(request.query));
    // wid is fully decoded before parsing; a missing or non-numeric wid falls through to the site.
    const auto id = IdOf(q.queryItemValue(QStringLiteral("wid"), QUrl::FullyDecoded).toUtf8());
    const RangeReplies::Sizes* s = id ? Covering(ranges.sizes, *id) : nullptr;
    if (!s) return std::nullopt;
    Response r;
    r.status = s->status;
    r.contentType = "text/plain; charset=utf-8";
    r.body = s->text;
    return r;
  }
  // /pictures/<W>x<H>/<id>.jpg
  const QList<QByteArray> seg = request.path.split('/');
  // "/pictures/800x600/42.jpg" splits into "", "pictures", "800x600", "42.jpg"; any other shape
  // falls through.
  if (seg.size() != 4 || !seg[0].isEmpty() || seg[1] != "pictures" || !seg[3].endsWith(".jpg")) return std::nullopt;
  const auto id = IdOf(seg[3].left(seg[3].size() - 4));
  if (!id) return std::nullopt;
  const QByteArray& size = seg[2];
  const qsizetype x = size.indexOf('x');
  const auto w = x > 0 ? IdOf(size.left(x)) : std::nullopt;
  const auto h = x > 0 ? IdOf(size.mid(x + 1)) : std::nullopt;
  // The 20000 cap keeps the int conversions below in range.
  const bool sized = w && h && *w <= 20000 && *h <= 20000;
  // Preview sizes are always left to the site, so thumbnails keep their normal replies.
  if (sized && IsPreviewSize(int(*w), int(*h))) return std::nullopt;
  // Picture-status is checked first, so an id in both kinds of range answers the error page.
  if (const RangeReplies::Status* s = Covering(ranges.pictures, *id)) {
    Response r;
    r.status = s->status;
    r.body = "<html><head><title>" + QByteArray::number(s->status) + " Internal Server Error</title></head><body><h1>" +
             QByteArray::number(s->status) + "</h1></body></html>";
    return r;
  }
  // Ids outside every sizes range fall through to the site's own size checks.
  if (!Covering(ranges.sizes, *id)) return std::nullopt;
  // A covered id with an unparseable or over-cap size gets 404 here instead of falling through.
  if (!sized) return Response{404, "text/html; charset=utf-8", {}, pages::NotFound()};
  Response r;
  r.contentType = "image/jpeg";
  const int pw = int(*w), ph = int(*h);
  const long long pid = *id;
  // The key has the same "jpg:WxH/id" form as Site::Picture's.
  r.cacheKey = "jpg:" + QByteArray::number(pw) + 'x' + QByteArray::number(ph) + '/' + QByteArray::number(pid);
  r.make = [pid, pw, ph] { return MakeWallpaperJpeg(pid, pw, ph); };
  return r;
}

}  // namespace pavsvc
