// The loading overlay and its waiting animation, and the order of the start's first requests.
#include "AgentHarness.h"
#include "core/Module1Categories.h"
#include "platform/Screen.h"

#include <QApplication>
#include <QImage>
#include <QMovie>
#include <QMouseEvent>
#include <QWebEngineView>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace agenttest;

namespace {

Options VisibleWithoutPage() {
  Options o;
  o.settings = {{"", "optDoNothing", "False"}, {"", "cmbStartSection", "9"}};
  return o;
}

// Looks at the overlay while an own page's navigation begins (sinks run in the order attached,
// so the agent's handler has run).
struct OverlayProbe : platform::WebBrowserSink {
  explicit OverlayProbe(frmMain& form) : f(form) {}
  void BeforeNavigate2(platform::WebBrowser&, const QString& url, bool&) override {
    if (!url.startsWith("http") || seen) return;
    seen = true;
    overlayShown = f.contLoading.Visible();
    playing = f.Preloader->movie() && f.Preloader->movie()->state() == QMovie::Running;
    shot = f.contLoading.w->grab().toImage();
    box = f.Preloader->geometry();
  }
  frmMain& f;
  bool seen = false, overlayShown = false, playing = false;
  QImage shot;
  QRect box;
};

// A press and release of button at pos, delivered to the widget as the window system would.
void Click(QWidget* w, Qt::MouseButton button, QPoint pos) {
  const QPointF local(pos), global(w->mapToGlobal(pos));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
  if (button == Qt::RightButton) {
    QContextMenuEvent menu(QContextMenuEvent::Mouse, pos, w->mapToGlobal(pos));
    QApplication::sendEvent(w, &menu);
  }
}

// A site on loopback whose pages never finish: headers and the start of a body, then nothing.
// The category list answers in full. Runs on its own thread (the agent's requests block).
class StalledSite {
 public:
  StalledSite() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~StalledSite() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int c : clients_) ::close(c);
    ::close(fd_);
  }
  QString BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      clients_.push_back(c);
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        const ssize_t r = ::read(c, buf, sizeof buf);
        if (r <= 0) break;
        request.append(buf, size_t(r));
      }
      const std::string body = request.find("/agent/getcats.php") != std::string::npos
                                   ? "<category><id>7</id><name>Stalled</name></category>"
                                   : "";
      const std::string reply =
          body.empty() ? "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n"
                         "<html><head><title>Waiting</title></head><body><p>Waiting"
                       : "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body;
      (void)!::write(c, reply.data(), reply.size());
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> clients_;
};

int NonWhite(const QImage& image, const QRect& r) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) ++n;
  return n;
}

}  // namespace

// The installed animation plays in the overlay while an own page loads, centred on the
// browser, and stops with the overlay; the window holds one web view only.
TEST(AgentLoading, OverlayShowsTheInstalledAnimationWhileAnOwnPageLoads) {
  Agent a(VisibleWithoutPage());
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  ASSERT_TRUE(f.isVisible());
  EXPECT_EQ(f.findChildren<QWebEngineView*>().size(), 1);
  ASSERT_NE(f.Preloader, nullptr);
  ASSERT_NE(f.Preloader->movie(), nullptr);
  EXPECT_EQ(f.Preloader->movie()->fileName(), a.InstallDir() + "/html/preloader.gif");
  EXPECT_TRUE(f.Preloader->movie()->isValid());
  EXPECT_FALSE(f.contLoading.Visible());
  EXPECT_NE(f.Preloader->movie()->state(), QMovie::Running);  // hidden: not playing

  OverlayProbe probe(f);
  f.Browser->AddSink(&probe);
  const qsizetype seen = a.log.events.size();
  Click(f.cmdHome, Qt::LeftButton, QPoint(10, 10));
  ASSERT_EQ(a.WaitNextDocument(seen), "complete " + a.Url("en"));
  f.Browser->RemoveSink(&probe);

  ASSERT_TRUE(probe.seen);
  EXPECT_TRUE(probe.overlayShown);
  EXPECT_TRUE(probe.playing);
  // 2400 x 290 twips, centred on the browser (Form_Resize).
  const double tx = platform::Screen::TwipsPerPixelX(), ty = platform::Screen::TwipsPerPixelY();
  EXPECT_EQ(probe.box.size(), QSize(int(2400 / tx), int(290 / ty)));
  EXPECT_NEAR(probe.box.center().x() * tx, f.ctlBrowser.Width / 2, 2 * tx);
  EXPECT_NEAR(probe.box.center().y() * ty, f.ctlBrowser.Height / 2, 2 * ty);
  // The animation is painted there, on the overlay's white, and nowhere else.
  ASSERT_FALSE(probe.shot.isNull());
  EXPECT_GT(NonWhite(probe.shot, probe.box), 20);
  QImage outside = probe.shot.copy();
  for (int y = probe.box.top(); y <= probe.box.bottom(); ++y)
    for (int x = probe.box.left(); x <= probe.box.right(); ++x) outside.setPixel(x, y, 0xFFFFFFFF);
  EXPECT_EQ(NonWhite(outside, outside.rect()), 0);

  // The page is there: the overlay is gone and the animation stopped.
  EXPECT_FALSE(f.contLoading.Visible());
  EXPECT_NE(f.Preloader->movie()->state(), QMovie::Running);

  // A right click on the animation opens no menu.
  Click(f.Preloader, Qt::RightButton, QPoint(5, 5));
  Pump(100);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// The visible start asks for its page before the categories; the category list and the
// scheduler follow once the page has loaded.
TEST(AgentLoading, FirstPageIsRequestedBeforeTheCategories) {
  Agent a({.settings = {{"", "optDoNothing", "False"}, {"", "cmbStartSection", "1"}}});
  Module1::Categories = Module1::CategoryList();
  ASSERT_TRUE(a.Start());
  EXPECT_EQ(a.WaitNextDocument(0), "complete " + a.Url("en/games"));
  ASSERT_TRUE(a.service.waitForLog("/agent/getcats.php", 20000));
  const QString log = a.service.log();
  const qsizetype page = log.indexOf("GET /en/games ");
  const qsizetype cats = log.indexOf("/agent/getcats.php");
  ASSERT_GE(page, 0);
  EXPECT_LT(page, cats) << log.toStdString();
  EXPECT_TRUE(WaitFor([&] { return a.f->tmrSheduler.isActive(); }, 5000));
  EXPECT_GT(Module1::Categories.Count, 0);
}

// Without a first page (no section) the start asks for the categories at once.
TEST(AgentLoading, StartWithoutPageLoadsTheCategoriesAtOnce) {
  Agent a(VisibleWithoutPage());
  Module1::Categories = Module1::CategoryList();
  ASSERT_TRUE(a.Start());
  EXPECT_GT(Module1::Categories.Count, 0);
  EXPECT_TRUE(a.f->tmrSheduler.isActive());
  EXPECT_TRUE(a.service.waitForLog("/agent/getcats.php"));
}

// A first page that never finishes holds the categories and the scheduler back for a few
// seconds only; the overlay stays while the page loads.
TEST(AgentLoading, FirstPageThatNeverFinishesDelaysTheCategoriesOnlyBriefly) {
  Agent a({.settings = {{"", "optDoNothing", "False"}, {"", "cmbStartSection", "0"}}});
  ASSERT_TRUE(a.ok());
  StalledSite site;
  testsupport::ScopedEnv url("PAVLUNE_SERVICE_URL", site.BaseUrl());
  Module1::Categories = Module1::CategoryList();
  ASSERT_TRUE(a.Start());
  EXPECT_FALSE(a.f->tmrSheduler.isActive());
  ASSERT_TRUE(WaitFor([&] { return a.f->contLoading.Visible(); }, 5000));
  ASSERT_TRUE(WaitFor([&] { return a.f->tmrSheduler.isActive(); }, 10000));
  ASSERT_EQ(Module1::Categories.Count, 1);
  EXPECT_EQ(Module1::Categories.Items[0].Name, "Stalled");
  EXPECT_TRUE(a.f->Browser->Busy());
  EXPECT_TRUE(a.f->contLoading.Visible());
  for (const QString& e : a.log.events) EXPECT_FALSE(e.startsWith("complete ")) << e.toStdString();
  a.f->Browser->Stop();
}
