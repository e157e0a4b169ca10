// Who may drive the helper object: the person, the program and the service's own pages act; a
// page of another site (a second loopback server here), its frames, its popups and its
// redirects do not. Also the two rules that every part shares: what the service's address is and
// what a plain id is.
#include "BhoHarness.h"

#include "platform/PlainId.h"
#include "platform/ServiceUrl.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <map>

using namespace bhotest;

namespace {

// A second web site on loopback: fixed pages and redirects by path, HTTP/1.0, one request a
// connection. Serves on 127.0.0.1 and, where it exists, ::1 (so "localhost" reaches it too).
class ForeignSite {
 public:
  ForeignSite() {
    if (!v4_.listen(QHostAddress::LocalHost, 0)) return;
    port_ = v4_.serverPort();
    v6_.listen(QHostAddress::LocalHostIPv6, port_);
    for (QTcpServer* server : {&v4_, &v6_})
      QObject::connect(server, &QTcpServer::newConnection, server, [this, server] { Accept(server); });
  }
  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  QString Url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const {
    return QStringLiteral("http://%1:%2/").arg(host).arg(port_) + path;
  }
  void Page(const QString& path, const QString& html) { routes_["/" + path] = {200, html.toUtf8(), {}}; }
  void Redirect(const QString& path, const QString& to) { routes_["/" + path] = {302, {}, to.toUtf8()}; }
  // The paths requested so far.
  QStringList requests;

 private:
  struct Route {
    int status = 200;
    QByteArray body;
    QByteArray location;
  };
  void Accept(QTcpServer* server) {
    while (QTcpSocket* socket = server->nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        if (!buffer->contains("\r\n\r\n")) return;
        const QList<QByteArray> first = buffer->left(buffer->indexOf("\r\n")).split(' ');
        const QString path = first.size() > 1 ? QString::fromLatin1(first[1]) : QString();
        requests << path;
        QByteArray reply;
        const auto it = routes_.find(path);
        if (it == routes_.end()) {
          reply = "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\nnot found";
        } else if (it->second.status == 302) {
          reply = "HTTP/1.0 302 Found\r\nLocation: " + it->second.location + "\r\nContent-Length: 0\r\n\r\n";
        } else {
          reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  QByteArray::number(it->second.body.size()) + "\r\n\r\n" + it->second.body;
        }
        buffer->clear();
        socket->write(reply);
        socket->disconnectFromHost();
      });
    }
  }
  QTcpServer v4_, v6_;
  int port_ = 0;
  std::map<QString, Route> routes_;
};

// A page whose script navigates to target: once it has loaded, or while it loads (which the
// engine takes for a redirect of the page's own load).
QString ScriptPage(const QString& target, bool whileLoading = false) {
  const QString go = "location.href = '" + target + "';";
  return "<html><head><title>elsewhere</title></head><body><p>elsewhere</p><script>" +
         (whileLoading ? go : "window.addEventListener('load', function () { setTimeout(function () { " + go + " }, 0); });") +
         "</script></body></html>";
}

// True once the service was asked for path.
bool ServiceAsked(Harness& h, const QString& path) { return h.service.log().contains("GET /" + path + " "); }

// Follows a harmless action of the program itself and waits for its run: every earlier
// navigation has been handled by then. The runs before it are returned.
QStringList RunsBeforeSentinel(Harness& h, const QString& name) {
  const qsizetype before = h.Runs().size();
  h.browser->Navigate(h.Url("add_to_favorites/" + name));
  if (!WaitFor([&] { return h.Runs().filter(name).size() == 1; })) return {"no sentinel run"};
  QStringList runs = h.Runs().mid(before);
  runs.removeAll("1 [ brimble:" + name + "]");
  return runs;
}

// Clicks the first link whose address contains text with the mouse, as the person does: a real
// input event on the view's input widget at the link's place.
bool MouseClickLink(Harness& h, const QString& text) {
  const QJsonValue box = h.Js(
      "for (var i = 0; i < document.links.length; i++)"
      "  if (document.links[i].href.indexOf(args) >= 0) {"
      "    document.links[i].scrollIntoView();"
      "    var r = document.links[i].getBoundingClientRect();"
      "    return [r.left + r.width / 2, r.top + r.height / 2];"
      "  }"
      "return null;",
      text);
  if (!box.isArray()) return false;
  QWidget* input = h.browser->View()->focusProxy();
  if (!input) return false;
  const QPoint at(int(box.toArray().at(0).toDouble()), int(box.toArray().at(1).toDouble()));
  // The page takes input once it has been shown: moves until it has seen one of them.
  h.Js("document.addEventListener('mousemove', function (e) { if (e.isTrusted) window.pvMoved = true; });"
      "window.pvMoved = false; return true;");
  int step = 0;
  const bool moved = WaitFor([&] {
    QTest::mouseMove(input, at + QPoint(++step % 2, 0));
    return h.Js("return window.pvMoved === true;").toBool();
  });
  if (!moved) return false;
  QTest::mouseClick(input, Qt::LeftButton, {}, at);
  return true;
}

// Sees every navigation, the server's redirects included.
struct EveryNavigation : platform::WebBrowserSink {
  bool SeesEveryNavigation() const override { return true; }
  void BeforeNavigate2(platform::WebBrowser& browser, const QString& url, bool&) override {
    const platform::NavigationOrigin& o = browser.Origin();
    seen << QStringLiteral("%1 %2 %3").arg(o.kind == platform::NavigationOrigin::Redirect ? "redirect" : "other",
                                            o.mainFrame ? "main" : "frame", url);
  }
  QStringList seen;
};

// ---- the shared rules

TEST(ServiceAddress, ParsedHostAndPortOnly) {
  testsupport::ScopedEnv base("PAVLUNE_SERVICE_URL", "http://127.0.0.1:8471/");
  const struct {
    const char* url;
    bool service;
  } cases[] = {
      {"http://127.0.0.1:8471/en", true},
      {"https://127.0.0.1:8471/add_to_favorites/1", true},
      {"HTTP://127.0.0.1:8471/x", true},
      {"http://127.0.0.1:8471", true},
      {"http://user@127.0.0.1:8471/x", true},
      {"http://127.0.0.1:8472/en", false},                                      // another port
      {"http://127.0.0.1/en", false},                                           // the default port
      {"http://a/127.0.0.1:8471/add_to_favorites/2003", false},                 // the host text in the path
      {"http://127.0.0.1:9/p/q/7x127.0.0.1:8471/01/favorites/leak.html", false},
      {"http://127.0.0.1:8471@evil.example/x", false},                          // user name, not host
      {"http://evil.example/?u=http://127.0.0.1:8471/", false},
      {"http://127.0.0.1:8471.evil.example/", false},
      {"ftp://127.0.0.1:8471/x", false},
      {"file:///127.0.0.1:8471/x", false},
      {"127.0.0.1:8471/x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::IsServiceUrl(QString::fromLatin1(c.url)), c.service) << c.url;

  // The host in any letter case; the base's default port written or not.
  testsupport::ScopedEnv named("PAVLUNE_SERVICE_URL", "http://Localhost/");
  EXPECT_TRUE(platform::IsServiceUrl(QStringLiteral("http://LOCALHOST:80/en")));
  EXPECT_TRUE(platform::IsServiceUrl(QStringLiteral("http://localhost/en")));
  EXPECT_FALSE(platform::IsServiceUrl(QStringLiteral("https://localhost/en")));  // port 443
}

TEST(PlainId, OneRule) {
  for (const char* good : {"123", "0042", "a b", "x.y", "...", "1.bmp"}) EXPECT_TRUE(platform::IsPlainId(good)) << good;
  for (const QString& bad : {QString(), QString("."), QString(".."), QString("a/b"), QString("a\\b"),
                             QString("a\nb"), QString("a") + QChar(0x7F), QString("x") + QChar(0x85)})
    EXPECT_FALSE(platform::IsPlainId(bad)) << bad.toStdString();
  // "<id>.bmp" must still be one file name: at most 251 bytes.
  EXPECT_TRUE(platform::IsPlainId(QString(251, '1')));
  EXPECT_FALSE(platform::IsPlainId(QString(252, '1')));
  EXPECT_TRUE(platform::IsPlainId(QString(125, QChar(0x044F)) + "1"));  // 251 bytes
  EXPECT_FALSE(platform::IsPlainId(QString(126, QChar(0x044F))));       // 252 bytes
}

// ---- pages of another site

// The browser with the object and the service, a store of three favourites, and a second site.
class BhoTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.ok());
    ASSERT_TRUE(foreign.ok());
    h.SetFavorites(3);
  }
  Harness h;
  ForeignSite foreign;
};

// A foreign page's script sends the browser to each action link: nothing runs, nothing is
// requested, the store stays; the service's own page may do the same and acts.
TEST_F(BhoTrust, ForeignScriptNavigationsDoNothing) {
  EveryNavigation every;
  h.browser->AddSink(&every);
  const struct {
    const char* word;
    bool whileLoading;
  } cases[] = {{"add_to_favorites/2011", false}, {"setwallpaper/2011", false}, {"delonefav/1001", false},
               {"delmany/x", false},             {"add_to_favorites/2012", true}, {"delonefav/1002", true}};
  int n = 0;
  for (const auto& c : cases) {
    const QString word = QString::fromLatin1(c.word);
    SCOPED_TRACE(word.toStdString());
    const QString page = QStringLiteral("p%1.html").arg(++n);
    foreign.Page(page, ScriptPage(h.Url(word), c.whileLoading));
    h.browser->Navigate(foreign.Url(page));
    // The page's navigation arrives and is refused.
    ASSERT_TRUE(WaitFor([&] { return every.seen.filter(" main " + h.Url(word)).size() == 1; }))
        << every.seen.join("\n").toStdString();
    EXPECT_EQ(RunsBeforeSentinel(h, QStringLiteral("s%1").arg(n)), QStringList());
    EXPECT_FALSE(ServiceAsked(h, word));
  }
  h.browser->RemoveSink(&every);
  EXPECT_TRUE(h.Deletions().isEmpty());

  // The service's own page may navigate to its action links by script.
  ASSERT_EQ(h.Load(h.Url("en")), h.Url("en"));
  h.Js("location.href = args;", h.Url("add_to_favorites/1007"));
  ASSERT_TRUE(WaitFor([&] { return h.Runs().contains("1 [ brimble:1007]"); }));
}

// A "delmany" link on a foreign page with checked boxes that carry ids: nothing is deleted; on
// the service's favourites page the same link deletes the boxes checked there.
TEST_F(BhoTrust, DelmanyReadsOnlyTheServicesPage) {
  const QString boxes = "<input type=checkbox id=check_hidden_1 class=1001 checked>"
                        "<input type=checkbox id=check_hidden_2 class=1002 checked>";
  foreign.Page("many.html", "<html><head><title>t</title></head><body>" + boxes + "<a id=go href='" +
                                h.Url("delmany/go") + "'>delete</a></body></html>");
  ASSERT_EQ(h.Load(foreign.Url("many.html")), foreign.Url("many.html"));
  const qsizetype seen = h.log.events.size();
  EXPECT_TRUE(h.ClickLink("delmany/go"));  // a script click: no gesture
  ASSERT_TRUE(WaitFor([&] { return h.log.events.mid(seen).contains("before " + h.Url("delmany/go")); }));
  EXPECT_EQ(RunsBeforeSentinel(h, "s1"), QStringList());
  EXPECT_TRUE(h.Deletions().isEmpty());

  // The address typed while the foreign page is shown reads no box of it either.
  h.browser->Navigate(h.Url("delmany/typed"));
  EXPECT_EQ(RunsBeforeSentinel(h, "s2"), QStringList());
  EXPECT_TRUE(h.Deletions().isEmpty());

  // The service's own favourites page: the checked box is deleted.
  h.StoreAfterDeleting("1002", {"1001", "1003"});
  ASSERT_EQ(h.Load(h.Url("en/favorites")), h.Url("en/favorites/3"));
  h.Js("var all = document.getElementsByTagName('*'); var n = 0;"
       "for (var i = 0; i < all.length; i++) if (all[i].id.indexOf('check_hidden') >= 0 && ++n == 2) all[i].checked = true;");
  const qsizetype before = h.log.events.size();
  EXPECT_TRUE(h.ClickLink("/delmany/"));
  ASSERT_EQ(h.WaitNextDocument(before), "complete " + h.Url("en/favorites/2"));
  EXPECT_EQ(h.Deletions(), (QStringList{"begin 1002", "end 1002"}));
}

// Addresses that only contain the service's host text are no service addresses: the look-alike
// favourites page is not filled, the look-alike action link is no action.
TEST_F(BhoTrust, LookAlikeAddresses) {
  const QString hostText = QStringLiteral("127.0.0.1:%1").arg(h.service.port());
  const QString leakPath = "p/q/7x" + hostText + "/01/favorites/leak.html";
  foreign.Page(leakPath, "<html><head><title>leak</title></head><body>"
                         "<a href='/wallpaper/#wid_1#.htm'>a</a><a href='/wallpaper/#wid_1#.htm'>b</a>"
                         "<a href='/setwallpaper/#wid#'>s</a>"
                         "<img src='/img/thumb_preloader_fav.png'></body></html>");
  ASSERT_EQ(h.Load(foreign.Url(leakPath)), foreign.Url(leakPath));
  const QJsonValue links = h.Js("var out = []; for (var i = 0; i < document.links.length; i++)"
                                " out.push(document.links[i].getAttribute('href')); return out;");
  EXPECT_EQ(links.toArray(), (QJsonArray{"/wallpaper/#wid_1#.htm", "/wallpaper/#wid_1#.htm", "/setwallpaper/#wid#"}));
  EXPECT_EQ(h.Js("return document.images[0].getAttribute('src');").toString(), "/img/thumb_preloader_fav.png");

  // The host text in the path of another host: the navigation goes on as any other.
  const QString lookAlike = "http://a/" + hostText + "/add_to_favorites/2003";
  const qsizetype seen = h.log.events.size();
  h.browser->Navigate(lookAlike);
  const QString e = h.WaitNextDocument(seen);
  EXPECT_TRUE(e.endsWith(" " + lookAlike)) << e.toStdString();
  EXPECT_EQ(RunsBeforeSentinel(h, "s1"), QStringList());
}

// A redirect from the foreign host to an action link: refused before the service is asked.
TEST_F(BhoTrust, RedirectFromForeignHostIsRefused) {
  Harness h;
  ASSERT_TRUE(h.ok());
  ForeignSite foreign;
  ASSERT_TRUE(foreign.ok());
  EveryNavigation every;
  h.browser->AddSink(&every);
  h.SetFavorites(3);
  foreign.Redirect("jump", h.Url("add_to_favorites/2012"));
  const qsizetype seen = h.log.events.size();
  h.browser->Navigate(foreign.Url("jump"));  // typed: the person's own, but the redirect is not
  ASSERT_TRUE(WaitFor([&] { return every.seen.contains("redirect main " + h.Url("add_to_favorites/2012")); }));
  EXPECT_EQ(RunsBeforeSentinel(h, "s1"), QStringList());
  EXPECT_FALSE(ServiceAsked(h, "add_to_favorites/2012"));
  for (const QString& event : h.log.events.mid(seen))
    EXPECT_FALSE(event.startsWith("complete ") && event.contains("2012")) << event.toStdString();
  h.browser->RemoveSink(&every);
}

// A frame of another host inside a foreign page opens the service's deletion link in a popup
// without a gesture: no window, no deletion. The same frame's action link loaded in the frame
// acts neither.
TEST_F(BhoTrust, ForeignFramesAndPopupsDoNothing) {
  h.StoreAfterDeleting("1001", {"1002", "1003"});
  foreign.Page("inner.html", "<html><body><script>"
                             "window.open('" + h.Url("delonefav/1001") + "');"
                             "parent.postMessage('opened', '*');"
                             "</script></body></html>");
  foreign.Page("outer.html", "<html><head><title>outer</title></head><body>"
                             "<script>window.addEventListener('message', function (e) {"
                             " document.title = e.data; });</script>"
                             "<iframe src='" + foreign.Url("inner.html", "localhost") + "'></iframe>"
                             "<iframe src='" + h.Url("add_to_favorites/2013") + "'></iframe>"
                             "</body></html>");
  ASSERT_EQ(h.Load(foreign.Url("outer.html")), foreign.Url("outer.html"));
  ASSERT_TRUE(WaitFor([&] { return h.Js("return document.title;").toString() == "opened"; }));
  EXPECT_EQ(RunsBeforeSentinel(h, "s1"), QStringList());
  EXPECT_TRUE(h.Deletions().isEmpty());
  EXPECT_FALSE(ServiceAsked(h, "delonefav/1001"));
  EXPECT_EQ(h.browser->LocationURL(), foreign.Url("outer.html"));
}

// The person's real click: on the service's own links it acts; on a foreign page's link to an
// action it acts too (the person chose it), where a script click of the same link does not.
TEST_F(BhoTrust, RealClicksAct) {
  h.browser->View()->show();
  ASSERT_EQ(h.Load(h.Url("en")), h.Url("en"));
  ASSERT_TRUE(MouseClickLink(h, "/add_to_favorites/"));
  ASSERT_TRUE(WaitFor([&] { return h.Runs().filter(" brimble:").size() == 1; }));

  foreign.Page("links.html", "<html><head><title>links</title></head><body style='margin:40px'>"
                             "<a href='" + h.Url("setwallpaper/2014") + "'>set this one</a></body></html>");
  ASSERT_EQ(h.Load(foreign.Url("links.html")), foreign.Url("links.html"));
  EXPECT_TRUE(h.ClickLink("setwallpaper/2014"));
  EXPECT_EQ(RunsBeforeSentinel(h, "s1"), QStringList());
  ASSERT_TRUE(MouseClickLink(h, "setwallpaper/2014"));
  ASSERT_TRUE(WaitFor([&] { return h.Runs().contains("1 [ asktowall:2014]"); }));
}

// The service's own pages as frames: an action link loaded in a frame of the service's page
// acts. The site here is a second server standing in for the service.
TEST_F(BhoTrust, FramesOfTheServicesPageAct) {
  ForeignSite& site = foreign;
  testsupport::ScopedEnv base("PAVLUNE_SERVICE_URL", site.Url(""));
  site.Page("en/framed", "<html><head><title>framed</title></head><body>"
                         "<iframe src='/add_to_favorites/3001'></iframe></body></html>");
  ASSERT_EQ(h.Load(site.Url("en/framed")), site.Url("en/framed"));
  ASSERT_TRUE(WaitFor([&] { return h.Runs().contains("1 [ brimble:3001]"); }));
  EXPECT_FALSE(site.requests.contains("/add_to_favorites/3001"));
}

// ---- the favourites store

// One opening of the store per navigation of the favourites page (its BeforeNavigate2 and its
// DocumentComplete together), none when it is shown again unchanged, one after it changed.
TEST(BhoStore, ReadOncePerNavigation) {
  Harness h;
  ASSERT_TRUE(h.ok());
  h.SetFavorites(50);
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto opens = [&] {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->mask & IN_OPEN) ++count;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return count;
  };
  auto watch = [&] { return inotify_add_watch(fd, h.StorePath().toLocal8Bit().constData(), IN_OPEN); };
  ASSERT_GE(watch(), 0);
  ASSERT_EQ(h.Load(h.Url("en/favorites/50")), h.Url("en/favorites/50"));
  EXPECT_EQ(opens(), 1);
  ASSERT_EQ(h.Load(h.Url("en/favorites/50/2")), h.Url("en/favorites/50/2"));
  EXPECT_EQ(opens(), 0);
  // A changed store is read again and shown.
  h.SetFavorites(44);
  opens();  // the test's own writing
  ASSERT_EQ(h.Load(h.Url("en/favorites/44/2")), h.Url("en/favorites/44/2"));
  EXPECT_EQ(opens(), 1);
  EXPECT_TRUE(h.Js("for (var i = 0; i < document.links.length; i++)"
                   "  if (document.links[i].href.indexOf('/wallpaper/1002') >= 0) return true;"
                   "return false;")
                  .toBool());
  ::close(fd);
}

}  // namespace
