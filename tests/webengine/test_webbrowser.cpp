// The browser: events to several sinks, cancelling, navigating from handlers, errors, pages
// given as text and the addresses that may be navigated.
#include "WebTestSupport.h"
#include "platform/web/Dom.h"
#include "platform/web/WebBrowser.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>

using platform::WebBrowser;
using webtest::Recorder;
using webtest::WaitFor;

namespace {

QByteArray Page(const QString& title, const QString& body = QString()) {
  return QStringLiteral("<html><head><title>%1</title></head><body>%2</body></html>").arg(title, body).toUtf8();
}

// Clicks the element with the mouse, as the person does: a real input event on the view's input
// widget at the element's place.
bool MouseClick(WebBrowser& browser, const QString& id) {
  bool ok = false;
  const QJsonValue box = browser.Document().Call(
      "var e = document.getElementById(args); if (!e) return null; e.scrollIntoView();"
      "var r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];",
      id, &ok);
  QWidget* input = browser.View()->focusProxy();
  if (!ok || !box.isArray() || !input) return false;
  const QPoint at(int(box.toArray().at(0).toDouble()), int(box.toArray().at(1).toDouble()));
  // The page takes input once it has been shown: moves until it has seen one of them.
  browser.Document().Call("document.addEventListener('mousemove', function (e) { if (e.isTrusted) window.pvMoved = true; });"
      "window.pvMoved = false; return true;", QJsonValue(), &ok);
  int step = 0;
  const bool moved = WaitFor([&] {
    QTest::mouseMove(input, at + QPoint(++step % 2, 0));
    bool seen = false;
    return browser.Document().Call("return window.pvMoved === true;", QJsonValue(), &seen).toBool() && seen;
  });
  if (!moved) return false;
  QTest::mouseClick(input, Qt::LeftButton, {}, at);
  return true;
}

class BrowserTest : public ::testing::Test {
 protected:
  BrowserTest() {
    install_.reset(new QTemporaryDir);
    QDir().mkpath(install_->path() + "/html");
    browser_ = std::make_unique<WebBrowser>(nullptr, webtest::Profile());
    browser_->SetInstallFolder(install_->path());
    browser_->View()->resize(640, 480);
    browser_->View()->show();
    a_ = std::make_unique<Recorder>("A", log_);
    b_ = std::make_unique<Recorder>("B", log_);
    browser_->AddSink(a_.get());
    browser_->AddSink(b_.get());
  }
  ~BrowserTest() override { browser_.reset(); }

  bool Completed(const QString& url) { return a_->Has("complete " + url) && b_->Has("complete " + url); }
  bool Open(const QString& url) {
    browser_->Navigate(url);
    return WaitFor([&] { return Completed(url); });
  }

  std::unique_ptr<QTemporaryDir> install_;
  webtest::LoopbackServer server_;
  std::shared_ptr<QStringList> log_ = std::make_shared<QStringList>();
  std::unique_ptr<WebBrowser> browser_;
  std::unique_ptr<Recorder> a_, b_;
};

TEST_F(BrowserTest, EverySinkSeesEveryEventInAttachOrder) {
  server_.Route("/one", Page("one", "<a id='l' href='/two'>two</a>"));
  server_.Route("/two", Page("two"));
  // DocumentComplete handlers read the document that completed (the page waits meanwhile).
  QStringList titles;
  a_->onComplete = [&](WebBrowser& b, const QString& url) {
    EXPECT_EQ(b.LocationURL(), url);
    titles.append(b.Document().Title());
  };
  ASSERT_TRUE(Open(server_.Url("/one")));
  // A link followed inside the page raises the same events.
  bool ok = false;
  browser_->Document().Call("pv.el({id: 'l'}).click(); return true;", QJsonValue(), &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(WaitFor([&] { return Completed(server_.Url("/two")); }));

  // Each event reaches A, then B, before the next event.
  ASSERT_EQ(log_->size() % 2, 0);
  for (int i = 0; i < log_->size(); i += 2) {
    ASSERT_TRUE(log_->at(i).startsWith("A ")) << log_->join('\n').toStdString();
    EXPECT_EQ(log_->at(i).mid(2), log_->at(i + 1).mid(2)) << log_->join('\n').toStdString();
    EXPECT_TRUE(log_->at(i + 1).startsWith("B "));
  }
  QStringList main;
  for (const QString& e : a_->Events())
    if (!e.startsWith("status")) main.append(e);
  const QStringList expected{"before " + server_.Url("/one"), "navigated " + server_.Url("/one"),
                             "complete " + server_.Url("/one"), "before " + server_.Url("/two"),
                             "navigated " + server_.Url("/two"), "complete " + server_.Url("/two")};
  EXPECT_EQ(main, expected);
  EXPECT_TRUE(a_->Has("status " + server_.Url("/one")));
  EXPECT_EQ(browser_->LocationURL(), server_.Url("/two"));
  EXPECT_EQ(browser_->LocationName(), "two");
  EXPECT_EQ(titles, (QStringList{"one", "two"}));
  a_->onComplete = nullptr;

  // A removed sink sees nothing more.
  browser_->RemoveSink(b_.get());
  browser_->Navigate(server_.Url("/one"));
  ASSERT_TRUE(WaitFor([&] { return a_->Events().count("complete " + server_.Url("/one")) == 2; }));
  EXPECT_EQ(b_->Events().count("complete " + server_.Url("/one")), 1);
}

TEST_F(BrowserTest, CancelInBeforeNavigatePreventsTheRequest) {
  server_.Route("/start", Page("start", "<a id='l' href='/blocked-link'>x</a>"));
  server_.Route("/after", Page("after"));
  // Only B cancels; A still sees the event, and it is A that runs first.
  b_->onBefore = [](WebBrowser&, const QString& url, bool& cancel) { cancel = url.contains("blocked"); };
  ASSERT_TRUE(Open(server_.Url("/start")));

  browser_->Navigate(server_.Url("/blocked-direct"));
  ASSERT_TRUE(WaitFor([&] { return b_->Has("before " + server_.Url("/blocked-direct")); }));
  bool ok = false;
  browser_->Document().Call("pv.el({id: 'l'}).click(); return true;", QJsonValue(), &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(WaitFor([&] { return a_->Has("before " + server_.Url("/blocked-link")); }));
  ASSERT_TRUE(Open(server_.Url("/after"))) << log_->join('\n').toStdString() << "\nserver: "
                                            << server_.Requests().join(' ').toStdString();

  EXPECT_TRUE(a_->Has("before " + server_.Url("/blocked-direct")));
  EXPECT_TRUE(b_->Has("before " + server_.Url("/blocked-direct")));
  EXPECT_FALSE(server_.Saw("/blocked-direct"));
  EXPECT_FALSE(server_.Saw("/blocked-link"));
  for (const QString& e : a_->Events()) {
    EXPECT_FALSE(e.startsWith("complete") && e.contains("blocked")) << e.toStdString();
    EXPECT_FALSE(e.startsWith("error")) << e.toStdString();
  }
}

TEST_F(BrowserTest, NavigateAndStopFromInsideHandlers) {
  server_.Route("/favorites", Page("bare"));
  server_.Route("/favorites/5", Page("counted"));
  server_.Route("/refresh", Page("refresh"));
  server_.Route("/remembered", Page("remembered"));
  server_.Route("/blockme", Page("never"));
  server_.Route("/instead", Page("instead"));
  a_->onBefore = [&](WebBrowser& b, const QString& url, bool& cancel) {
    if (url.endsWith("/favorites")) {
      // Redirect without cancelling: stop, then go to the counted address.
      b.Stop();
      b.Navigate(server_.Url("/favorites/5"));
    } else if (url.endsWith("/refresh")) {
      // Navigate from the handler of a navigation that goes on: the new one replaces it.
      b.Navigate(server_.Url("/remembered"));
    } else if (url.endsWith("/blockme")) {
      cancel = true;
      b.Navigate(server_.Url("/instead"));
    }
    // The page cannot be waited on from here.
    EXPECT_TRUE(b.InNavigationCallback());
    EXPECT_TRUE(b.Document().Title().isEmpty());
  };
  browser_->Navigate(server_.Url("/favorites"));
  ASSERT_TRUE(WaitFor([&] { return Completed(server_.Url("/favorites/5")); }));
  EXPECT_FALSE(Completed(server_.Url("/favorites")));
  EXPECT_EQ(browser_->LocationURL(), server_.Url("/favorites/5"));

  browser_->Navigate(server_.Url("/refresh"));
  ASSERT_TRUE(WaitFor([&] { return Completed(server_.Url("/remembered")); }));
  EXPECT_EQ(browser_->LocationURL(), server_.Url("/remembered"));

  browser_->Navigate(server_.Url("/blockme"));
  ASSERT_TRUE(WaitFor([&] { return Completed(server_.Url("/instead")); }));
  EXPECT_FALSE(server_.Saw("/blockme"));

  // Defer runs after the callback has returned, where the page answers.
  QString title;
  a_->onBefore = [&](WebBrowser& b, const QString& url, bool& cancel) {
    if (!url.endsWith("/blockme")) return;
    cancel = true;
    b.Defer([&b, &title] { title = b.Document().Title(); });
  };
  browser_->Navigate(server_.Url("/blockme"));
  ASSERT_TRUE(WaitFor([&] { return !title.isEmpty(); }));
  EXPECT_EQ(title, "instead");
}

TEST_F(BrowserTest, BackForwardAndHistoryEnds) {
  server_.Route("/h1", Page("h1"));
  server_.Route("/h2", Page("h2"));
  browser_->GoBack();  // no history: nothing happens
  browser_->GoForward();
  ASSERT_TRUE(Open(server_.Url("/h1")));
  ASSERT_TRUE(Open(server_.Url("/h2")));
  browser_->GoBack();
  ASSERT_TRUE(WaitFor([&] { return a_->Events().count("complete " + server_.Url("/h1")) == 2; }));
  EXPECT_TRUE(a_->Events().count("before " + server_.Url("/h1")) == 2);
  EXPECT_EQ(browser_->LocationURL(), server_.Url("/h1"));
  browser_->GoForward();
  ASSERT_TRUE(WaitFor([&] { return a_->Events().count("complete " + server_.Url("/h2")) == 2; }));
  EXPECT_FALSE(browser_->Busy());
}

struct ErrorCase {
  const char* name;
  bool refused;  // else the server answers 404
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }


class NavigateErrorTest : public BrowserTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(NavigateErrorTest, ErrorRaisedOnceAndHandlerNavigates) {
  server_.Route("/error-page", Page("error"));
  const QString bad = GetParam().refused ? QStringLiteral("http://127.0.0.1:%1/x").arg(webtest::ClosedPort())
                                         : server_.Url("/missing");
  std::vector<int> codes;
  a_->onError = [&](WebBrowser& b, const QString&, int code, bool&) {
    codes.push_back(code);
    b.Navigate(server_.Url("/error-page"));
  };
  browser_->Navigate(bad);
  ASSERT_TRUE(WaitFor([&] { return Completed(server_.Url("/error-page")); }));
  ASSERT_EQ(codes.size(), 1u);
  if (GetParam().refused) EXPECT_LT(codes[0], 0);
  else EXPECT_EQ(codes[0], 404);
  EXPECT_TRUE(b_->Has("error " + QString::number(codes[0]) + " " + bad));
  EXPECT_FALSE(a_->Has("complete " + bad));
  EXPECT_FALSE(a_->Has("navigated " + bad));
}

INSTANTIATE_TEST_SUITE_P(Errors, NavigateErrorTest,
                         ::testing::Values(ErrorCase{"http404", false}, ErrorCase{"refused", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserTest, AboutPageShowsInstalledFiles) {
  // A 2x3 picture in the installation's html folder.
  QImage image(2, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(install_->path() + "/html/preloader.png"));
  // Installed files are named relative to the page's base address, the installation's html folder.
  const QString about = "about:<html oncontextmenu='return false;'><BODY TOPMARGIN='0'><img id='p' "
                        "src='preloader.png'></BODY></html>";
  ASSERT_TRUE(Open(about));
  EXPECT_TRUE(a_->Has("before " + about));
  EXPECT_TRUE(a_->Has("navigated " + about));
  EXPECT_EQ(browser_->LocationURL(), about);
  platform::Dom doc = browser_->Document();
  QJsonValue size;
  ASSERT_TRUE(WaitFor([&] {
    size = doc.Call("var i = pv.el({id: 'p'}); return i.complete ? i.naturalWidth + 'x' + i.naturalHeight : '';",
                    QJsonValue());
    return !size.toString().isEmpty();
  }));
  EXPECT_EQ(size.toString(), "2x3");

  // A page of the installation by its path; a file elsewhere is not navigated.
  QFile page(install_->path() + "/html/en_error.htm");
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.write(Page("local error"));
  page.close();
  const QString fileUrl = QUrl::fromLocalFile(install_->path() + "/html/en_error.htm").toString(QUrl::FullyEncoded);
  browser_->Navigate(install_->path() + "/html/en_error.htm");
  ASSERT_TRUE(WaitFor([&] { return Completed(fileUrl); }));
  EXPECT_EQ(browser_->LocationURL(), fileUrl);
  EXPECT_EQ(browser_->Document().Title(), "local error");

  QTemporaryDir outside;
  QFile foreign(outside.path() + "/x.htm");
  ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
  foreign.write(Page("foreign"));
  foreign.close();
  const int before = log_->size();
  browser_->Navigate(outside.path() + "/x.htm");
  browser_->Navigate(install_->path() + "/html/../../" + QDir(outside.path()).dirName() + "/x.htm");
  browser_->Navigate("ftp://127.0.0.1/x");
  browser_->Navigate("javascript:alert(1)");
  webtest::Pump(300);
  EXPECT_EQ(log_->size(), before) << log_->join('\n').toStdString();

  // A missing installed page is navigated and fails (the caller must see the error).
  browser_->Navigate(install_->path() + "/html/xx_error.htm");
  ASSERT_TRUE(WaitFor([&] { return a_->Events().join('\n').contains("error "); }));
}

TEST_F(BrowserTest, PictureDocumentToldByContentType) {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
  }
  server_.Route("/pictures/186x105/7.jpg", png, "image/png");
  server_.Route("/notitle", "<html><body>no title</body></html>");
  ASSERT_TRUE(Open(server_.Url("/pictures/186x105/7.jpg")));
  EXPECT_TRUE(browser_->IsPictureDocument());
  ASSERT_TRUE(Open(server_.Url("/notitle")));
  EXPECT_FALSE(browser_->IsPictureDocument());
}

TEST_F(BrowserTest, NewWindowOpensInThisBrowser) {
  server_.Route("/opener", Page("opener", "<a id='l' target='_blank' href='/popup'>p</a>"));
  server_.Route("/popup", Page("popup"));
  ASSERT_TRUE(Open(server_.Url("/opener")));
  // A page's own click opens no window; the person's click does, in this browser.
  bool ok = false;
  browser_->Document().Call("pv.el({id: 'l'}).click(); return true;", QJsonValue(), &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(MouseClick(*browser_, "l"));
  ASSERT_TRUE(WaitFor([&] { return Completed(server_.Url("/popup")); }));
  EXPECT_EQ(a_->Events().count("before " + server_.Url("/popup")), 1);
  EXPECT_EQ(browser_->LocationURL(), server_.Url("/popup"));
}

// A frame of the page's own site that fails to load is a failed navigation; a failing frame of
// another site, or one that loads, is not.
TEST_F(BrowserTest, FailedOwnFrameRaisesNavigateError) {
  const QString foreign = QStringLiteral("http://127.0.0.1:%1/gone").arg(webtest::ClosedPort());
  server_.Route("/inner", Page("inner"));
  server_.Drop("/dropped");
  server_.Route("/framed", Page("framed", "<iframe src='" + foreign + "'></iframe><iframe src='/inner'></iframe>"
                                          "<iframe src='/dropped'></iframe>"));
  browser_->Navigate(server_.Url("/framed"));
  ASSERT_TRUE(WaitFor([&] { return a_->Has("error -2 " + server_.Url("/dropped")) && Completed(server_.Url("/framed")); }));
  // One page round trip more: a report of the other frames would have come by now.
  EXPECT_EQ(browser_->Document().Title(), "framed");
  QStringList errors;
  for (const QString& e : a_->Events())
    if (e.startsWith("error ")) errors << e;
  EXPECT_EQ(errors, QStringList{"error -2 " + server_.Url("/dropped")});
  EXPECT_TRUE(b_->Has("error -2 " + server_.Url("/dropped")));
}

// How each navigation came about, as the sinks see it while BeforeNavigate2 is raised.
TEST_F(BrowserTest, OriginTellsWhoStartedTheNavigation) {
  struct Every : platform::WebBrowserSink {
    bool SeesEveryNavigation() const override { return true; }
    void BeforeNavigate2(WebBrowser& b, const QString& url, bool&) override {
      const platform::NavigationOrigin& o = b.Origin();
      const char* kinds[] = {"program", "person", "page", "redirect"};
      seen << QStringLiteral("%1 %2 %3 from %4").arg(kinds[o.kind], o.mainFrame ? "main" : "frame", url, o.initiator);
    }
    QStringList seen;
  } every;
  browser_->AddSink(&every);
  server_.Route("/start", Page("start", "<a id='l' href='/linked'>l</a><a id='r' href='/jump'>r</a>"));
  server_.Route("/linked", Page("linked", "<iframe src='/inner'></iframe>"));
  server_.Route("/inner", Page("inner"));
  server_.Redirect("/jump", server_.Url("/start"));
  ASSERT_TRUE(Open(server_.Url("/start")));
  ASSERT_TRUE(MouseClick(*browser_, "l"));
  ASSERT_TRUE(WaitFor([&] { return Completed(server_.Url("/linked")); }));
  browser_->GoBack();
  ASSERT_TRUE(WaitFor([&] { return a_->Events().count("complete " + server_.Url("/start")) == 2; }));
  bool ok = false;
  browser_->Document().Call("pv.el({id: 'r'}).click(); return true;", QJsonValue(), &ok);
  ASSERT_TRUE(WaitFor([&] { return a_->Events().count("complete " + server_.Url("/start")) == 3; }));
  const QString start = server_.Url("/start"), linked = server_.Url("/linked");
  EXPECT_EQ(every.seen, (QStringList{"program main " + start + " from ",
                                     "person main " + linked + " from " + start,
                                     "page frame " + server_.Url("/inner") + " from " + linked,
                                     // a step through the history: the entry stepped to
                                     "program main " + start + " from " + start,
                                     "page main " + server_.Url("/jump") + " from " + start,
                                     "redirect main " + start + " from " + server_.Url("/jump")}));
  // Sinks that do not ask for every navigation see neither the frame nor the redirect.
  EXPECT_FALSE(a_->Has("before " + server_.Url("/inner")));
  EXPECT_EQ(a_->Events().count("before " + start), 2);
  browser_->RemoveSink(&every);
}

TEST_F(BrowserTest, QuitFromHandlerReleasesTheView) {
  server_.Route("/q", Page("q"));
  a_->onComplete = [](WebBrowser& b, const QString&) { b.Quit(); };
  QPointer<QWebEngineView> view = browser_->View();
  ASSERT_TRUE(Open(server_.Url("/q")));
  ASSERT_TRUE(WaitFor([&] { return view.isNull(); }));
  EXPECT_TRUE(browser_->LocationURL().isEmpty());
  EXPECT_TRUE(browser_->Document().IsNull());
  browser_->Navigate(server_.Url("/q"));  // nothing happens
  webtest::Pump(100);
}

}  // namespace

// Fault: an "about:" page had a file base address and could read any file. Its origin is now
// the local scheme's, and installed pages may not read other files either.
TEST_F(BrowserTest, PagesGivenAsTextOrInstalledReadNoFile) {
  QTemporaryDir secretDir;
  const QString secret = secretDir.path() + "/secret.txt";
  {
    QFile f(secret);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("top-secret");
  }
  const QString secretUrl = QUrl::fromLocalFile(secret).toString(QUrl::FullyEncoded);
  // Each page tries to read the file three ways and puts what it got into its title.
  const QString probe =
      "<script>var got = [];"
      "function done(x) { got.push(x); if (got.length == 3) document.title = 'done:' + got.join(','); }"
      "fetch('" + secretUrl + "').then(r => r.text()).then(t => done('fetch=' + t), e => done('fetch-blocked'));"
      "try { var x = new XMLHttpRequest(); x.open('GET', '" + secretUrl + "');"
      "  x.onload = () => done('xhr=' + x.responseText); x.onerror = () => done('xhr-blocked'); x.send(); }"
      " catch (e) { done('xhr-blocked'); }"
      "var f = document.createElement('iframe'); f.src = '" + secretUrl + "';"
      "f.onload = () => { try { done('frame=' + f.contentDocument.body.innerText); } catch (e) { done('frame-blocked'); } };"
      "document.body.appendChild(f);"
      "</script>";
  auto titleOf = [&] {
    QString title;
    WaitFor([&] {
      title = browser_->Document().Title();
      return title.startsWith("done:");
    }, 15000);
    return title;
  };
  ASSERT_TRUE(Open("about:<html><body>" + probe + "</body></html>"));
  const QString aboutTitle = titleOf();
  EXPECT_TRUE(aboutTitle.startsWith("done:")) << aboutTitle.toStdString();
  EXPECT_FALSE(aboutTitle.contains("top-secret")) << aboutTitle.toStdString();

  QFile page(install_->path() + "/html/probe.htm");
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.write(("<html><body>" + probe + "</body></html>").toUtf8());
  page.close();
  browser_->Navigate(install_->path() + "/html/probe.htm");
  ASSERT_TRUE(WaitFor([&] { return browser_->LocationURL().endsWith("/html/probe.htm"); }));
  const QString fileTitle = titleOf();
  EXPECT_FALSE(fileTitle.contains("top-secret")) << fileTitle.toStdString();

  // The local scheme serves the installation's html folder to the browser's own pages only.
  QImage image(2, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(install_->path() + "/html/preloader.png"));
  server_.Route("/web", Page("web", "<img id='p' src='pavlune-local:/html/preloader.png'>"
                                    "<img id='q' src='pavlune-local:/html/../html/preloader.png'>"));
  ASSERT_TRUE(Open(server_.Url("/web")));
  webtest::Pump(500);
  EXPECT_EQ(browser_->Document().Call("return pv.el({id: 'p'}).naturalWidth + ',' + pv.el({id: 'q'}).naturalWidth;",
                                      QJsonValue()).toString(), "0,0");
}

// window.open of anything but a web address is ignored, from any page.
TEST_F(BrowserTest, WindowOpenOfLocalAddressesIsIgnored) {
  server_.Route("/popup", Page("popup"));
  // One link per address (a window opened uses up the click that allowed it).
  const QStringList targets = {"about:<title>opened</title>", "data:text/html,<title>opened</title>",
                               "javascript:document.title=1", "file:///etc/hostname", "pavlune-local:/html/x.htm",
                               server_.Url("/popup")};
  QString opener;
  for (int i = 0; i < targets.size(); ++i)
    opener += QStringLiteral("<p><a id='l%1' href='#' onclick=\"window.open('%2'); return false;\">l</a></p>").arg(i).arg(targets[i]);
  server_.Route("/opener", Page("opener", opener));
  for (const QString& start : {server_.Url("/opener"), QString("about:<html><body>" + opener + "</body></html>")}) {
    SCOPED_TRACE(start.toStdString());
    ASSERT_TRUE(Open(start));
    const qsizetype seen = a_->Events().size();
    for (int i = 0; i < targets.size(); ++i) ASSERT_TRUE(MouseClick(*browser_, QStringLiteral("l%1").arg(i)));
    // The web address, opened last, is the only one that arrives.
    ASSERT_TRUE(WaitFor([&] { return browser_->LocationURL() == server_.Url("/popup"); }));
    webtest::Pump(300);
    QStringList before;
    for (const QString& e : a_->Events().mid(seen))
      if (e.startsWith("before ")) before << e;
    EXPECT_EQ(before, QStringList{"before " + server_.Url("/popup")});
    EXPECT_EQ(browser_->Document().Title(), "popup");
  }
}

// Fault: Back from the page shown for a failure reloaded the failed entry, which failed again and
// showed the error page anew. The failed entry is passed over both ways.
TEST_F(BrowserTest, BackAndForwardPassOverFailedEntries) {
  server_.Route("/h1", Page("h1"));
  server_.Route("/error-page", Page("error"));
  a_->onError = [&](WebBrowser& b, const QString&, int, bool&) { b.Navigate(server_.Url("/error-page")); };
  ASSERT_TRUE(Open(server_.Url("/h1")));
  browser_->Navigate(server_.Url("/missing"));
  ASSERT_TRUE(WaitFor([&] { return Completed(server_.Url("/error-page")); }));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    browser_->GoBack();
    ASSERT_TRUE(WaitFor([&] { return a_->Events().count("complete " + server_.Url("/h1")) == 2 + round; }));
    EXPECT_EQ(browser_->LocationURL(), server_.Url("/h1"));
    browser_->GoForward();
    ASSERT_TRUE(WaitFor([&] { return a_->Events().count("complete " + server_.Url("/error-page")) == 2 + round; }));
  }
  EXPECT_EQ(a_->Events().count("before " + server_.Url("/missing")), 1);
  EXPECT_EQ(server_.Requests().count("/missing"), 1);
  // At the start of what is left nothing happens.
  browser_->GoBack();
  ASSERT_TRUE(WaitFor([&] { return a_->Events().count("complete " + server_.Url("/h1")) == 5; }));
  const qsizetype seen = a_->Events().size();
  browser_->GoBack();
  webtest::Pump(300);
  EXPECT_EQ(a_->Events().size(), seen);
}
