#pragma once
// The site and web service: turns one request into one reply. Pictures and icons are not drawn
// here; the reply names a maker that the server runs off the network thread, with a cache key.
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace pavsvc {

struct Request {
  QByteArray method;  // "GET" or "HEAD"
  QByteArray path;    // up to "?" (not decoded)
  QByteArray query;   // after "?", without it
};

// How the body goes out on the connection.
enum class Delivery {
  Normal,    // Content-Length, then the body
  Slow,      // Content-Length, then the body in pieces spread over time
  Drop,      // Content-Length, then half of the body, then the connection closes
  NoLength,  // no Content-Length; the body, then the connection closes
};

struct Response {
  int status = 200;
  QByteArray contentType = "text/html; charset=utf-8";
  QByteArray location;  // for redirects
  QByteArray body;
  Delivery delivery = Delivery::Normal;
  // When set, the body is made by make() (a picture), cached under cacheKey.
  QByteArray cacheKey;
  std::function<QByteArray()> make;
};

struct Options {
  QByteArray versionText = "3.2.1.0";
  enum class PictureFailure { None, NotFound, Drop } failPictures = PictureFailure::None;
  int slowPicturesMs = 0;  // > 0: full-size pictures go out in pieces, this far apart
  // Error replies: the named service text addresses (ErrorRouteOf) answer errorStatus.
  int errorStatus = 0;
  QList<QByteArray> errorRoutes;
  // Ids first..last offer one size, the given JPEG's, and serve that file as it is.
  struct PictureFile {
    long long first = 0, last = 0;
    int w = 0, h = 0;
    QByteArray jpeg;
  };
  QList<PictureFile> pictureFiles;
  // Replies that come before every other (the range options of RangeReplies.h).
  std::function<std::optional<Response>(const Request&)> first;
};

// The error-reply name of a service text address: "cats", "count", "rand", "sizes", "news",
// "version", "rating"; empty for every other address.
QByteArray ErrorRouteOf(const Request& request);
// Parses "STATUS[:ROUTE,ROUTE...]" (STATUS 300-599; no routes: all of them) into opt.
bool ParseErrorStatus(const QString& value, Options& opt);

class Site {
 public:
  // baseUrl: the service's own address, ending in "/" (for absolute links in the feed).
  Site(Options options, QString baseUrl);
  Response Handle(const Request& request) const;
  int SlowMs() const { return opt_.slowPicturesMs; }

  static constexpr int kSlowPieces = 20;

 private:
  Response Picture(const QByteArray& sizeText, const QByteArray& file) const;
  Response Icon(const QByteArray& file) const;
  Response Categories(const QByteArray& query) const;
  Response Resolutions(const QByteArray& query) const;
  Response Rating(const QByteArray& query) const;
  Response Installer() const;
  const Options::PictureFile* FileFor(long long id) const;
  Response Section(const QByteArray& lang, const QList<QByteArray>& rest) const;

  Options opt_;
  QString base_;
  QByteArray installer_;
};

}  // namespace pavsvc
