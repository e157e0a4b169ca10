// Document access: reads, writes, one-trip batches, values that must arrive intact, stale
// documents and clicks delivered back to C++.
#include "TestEnv.h"
#include "WebTestSupport.h"
#include "platform/web/Dom.h"
#include "platform/web/WebBrowser.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWebEngineView>
#include <gtest/gtest.h>

using platform::Dom;
using platform::DomBatch;
using platform::DomList;
using platform::DomTarget;
using platform::WebBrowser;
using webtest::WaitFor;

namespace {

// A favourites-like page; its own script counts how many times the document was changed in
// separate tasks (all changes of one script run arrive in one observer call).
const char* kPage = R"(<html><head><title>Favourites</title>
<script>
window.mutationCalls = 0;
document.addEventListener('DOMContentLoaded', function () {
  new MutationObserver(function () { window.mutationCalls++; })
    .observe(document.body, {subtree: true, attributes: true, childList: true, characterData: true});
});
</script></head>
<body style="margin-top: 8px">
<a href="/en/wallpaper/#wid_1#.htm">w1</a><a href="/en/wallpaper/#wid_1#/#fav_res#">w1b</a>
<a href="/setwallpaper/#wid#">set</a><a href="/delonefav/#wid#">del</a>
<input type="checkbox" id="check_hidden_1" checked><input type="checkbox" id="CHECK_HIDDEN_2">
<table><tr><td id="td_1"><img src="/img/thumb_preloader_fav.gif" height="105"></td></tr></table>
<a id="wrap" href="/followed"><img id="preview" src="/img/preview_1.png" width="40" height="40"></a>
<div id="setas_wide"></div><div id="overlay" style="display: none"></div>
</body></html>)";

class DomTest : public ::testing::Test {
 protected:
  DomTest() {
    server_.Route("/en/favorites/3", kPage);
    server_.Route("/other", "<html><head><title>other</title></head><body></body></html>");
    server_.Route("/followed", "<html><head><title>followed</title></head><body></body></html>");
    browser_ = std::make_unique<WebBrowser>(nullptr, webtest::Profile());
    browser_->View()->resize(640, 480);
    browser_->View()->show();
    browser_->AddSink(&rec_);
  }
  ~DomTest() override { browser_.reset(); }

  bool Open(const QString& path) {
    const QString url = server_.Url(path);
    const int n = rec_.Events().count("complete " + url);
    browser_->Navigate(url);
    return WaitFor([&] { return rec_.Events().count("complete " + url) > n; });
  }
  int MutationCalls(Dom& doc) {
    // The page's own counter lives in the page's world; read it through a DOM attribute.
    return doc.Call("var s = document.createElement('script');"
                    "s.textContent = 'document.documentElement.dataset.mc = window.mutationCalls';"
                    "document.head.appendChild(s); s.remove();"
                    "return +document.documentElement.dataset.mc;",
                    QJsonValue())
        .toInt(-1);
  }

  webtest::LoopbackServer server_;
  std::shared_ptr<QStringList> log_ = std::make_shared<QStringList>();
  webtest::Recorder rec_{"R", log_};
  std::unique_ptr<WebBrowser> browser_;
};

TEST_F(DomTest, ReadsAndWritesElementsAndCollections) {
  ASSERT_TRUE(Open("/en/favorites/3"));
  Dom doc = browser_->Document();
  EXPECT_EQ(doc.Title(), "Favourites");
  EXPECT_EQ(doc.ContentType(), "text/html");

  const QJsonArray links = doc.List(DomList::Links, {"href", "id"});
  ASSERT_EQ(links.size(), 5);
  EXPECT_EQ(links[0].toArray()[0].toString(), server_.Url("/en/wallpaper/#wid_1#.htm"));
  EXPECT_EQ(links[4].toArray()[1].toString(), "wrap");
  const QJsonArray images = doc.List(DomList::Images, {"src", "height"});
  ASSERT_EQ(images.size(), 2);
  EXPECT_EQ(images[0].toArray()[1].toInt(), 105);

  // The checked boxes among all elements, as the delete-several action reads them.
  const QJsonArray all = doc.List(DomList::All, {"id", "checked", "className"});
  QStringList checkedIds;
  for (const QJsonValue& row : all)
    if (row[0].toString().contains("check_hidden", Qt::CaseInsensitive) && row[1].toBool())
      checkedIds.append(row[0].toString());
  EXPECT_EQ(checkedIds, QStringList{"check_hidden_1"});
  EXPECT_EQ(doc.Count(DomList::All), all.size());

  EXPECT_TRUE(doc.Set(DomTarget::Item(DomList::Images, 0), "height", 140));
  EXPECT_TRUE(doc.Set(DomTarget::Id("td_1"), "style.height", "140px"));
  EXPECT_TRUE(doc.Set(DomTarget::Id("check_hidden_1"), "className", "4711"));
  EXPECT_TRUE(doc.Set(DomTarget::Body(), "style.marginTop", "0px"));
  EXPECT_TRUE(doc.Set(DomTarget::Id("CHECK_HIDDEN_2"), "checked", true));
  EXPECT_EQ(doc.Get(DomTarget::Item(DomList::Images, 0), "height").toInt(), 140);
  EXPECT_EQ(doc.GetText(DomTarget::Id("td_1"), "style.height"), "140px");
  EXPECT_EQ(doc.GetText(DomTarget::Id("check_hidden_1"), "className"), "4711");
  EXPECT_EQ(doc.GetText(DomTarget::Body(), "style.marginTop"), "0px");
  EXPECT_TRUE(doc.Get(DomTarget::Id("CHECK_HIDDEN_2"), "checked").toBool());

  // Missing elements and properties outside the list fail without touching the page.
  EXPECT_FALSE(doc.Set(DomTarget::Id("nothing"), "className", "x"));
  EXPECT_TRUE(doc.Get(DomTarget::Id("nothing"), "className").isNull());
  EXPECT_TRUE(doc.Get(DomTarget::Id("td_1"), "outerHTML").isNull());
  EXPECT_TRUE(doc.Get(DomTarget::Id("td_1"), "style.a;b").isNull());
  EXPECT_FALSE(doc.Set(DomTarget::Id("td_1"), "onclick", "alert(1)"));
  EXPECT_FALSE(doc.Set(DomTarget::Id("td_1"), "__proto__", 1));
}

TEST_F(DomTest, BatchRunsInOneRoundTrip) {
  ASSERT_TRUE(Open("/en/favorites/3"));
  Dom doc = browser_->Document();
  const int start = MutationCalls(doc);
  ASSERT_GE(start, 0);

  DomBatch batch(doc);
  const int title = batch.Title();
  for (int i = 0; i < 4; ++i)
    batch.Set(DomTarget::Item(DomList::Links, i), "href", QStringLiteral("/en/wallpaper/%1.htm").arg(100 + i));
  batch.Set(DomTarget::Id("overlay"), "style.display", "block");
  const int href = batch.Get(DomTarget::Item(DomList::Links, 2), "href");
  const int missing = batch.Set(DomTarget::Id("none"), "style.display", "block");
  const int handle = batch.Handle(DomTarget::Id("preview"));
  ASSERT_TRUE(batch.Run());
  EXPECT_TRUE(batch.IsEmpty());
  EXPECT_EQ(batch.Text(title), "Favourites");
  EXPECT_EQ(batch.Text(href), server_.Url("/en/wallpaper/102.htm"));
  EXPECT_FALSE(batch.Result(missing).toBool());
  ASSERT_GT(batch.Result(handle).toInt(), 0);
  EXPECT_EQ(doc.GetText(DomTarget::Handle(batch.Result(handle).toInt()), "id"), "preview");

  // Five writes in one trip: one change notice in the page; two single writes: two.
  EXPECT_EQ(MutationCalls(doc), start + 1);
  doc.Set(DomTarget::Id("overlay"), "style.display", "none");
  doc.Set(DomTarget::Id("overlay"), "style.display", "block");
  EXPECT_EQ(MutationCalls(doc), start + 3);
}

TEST_F(DomTest, ValuesArriveIntact) {
  ASSERT_TRUE(Open("/en/favorites/3"));
  Dom doc = browser_->Document();
  const QStringList values{
      "He said \"hi\" and 'bye'",
      "</script><script>alert(1)</script>",
      "back\\slash \\\" \\u0041 \\n",
      "line\nbreak\r\ttab \u2028\u2029 nul-free",
      "${template} `tick` /* c */ // d",
      "Grüße 壁紙 \U0001F600",
  };
  DomBatch batch(doc);
  for (int i = 0; i < values.size(); ++i)
    batch.Set(DomTarget::Id("setas_wide"), i % 2 ? "title" : "className", values[i]);
  ASSERT_TRUE(batch.Run());
  for (int i = 0; i < values.size(); ++i) {
    const QString prop = i % 2 ? "title" : "className";
    ASSERT_TRUE(doc.Set(DomTarget::Id("setas_wide"), prop, values[i]));
    EXPECT_EQ(doc.GetText(DomTarget::Id("setas_wide"), prop), values[i]) << i;
    // Also as an argument of a script and as an element id.
    EXPECT_EQ(doc.Call("return args.v;", QJsonObject{{"v", values[i]}}).toString(), values[i]) << i;
    EXPECT_TRUE(doc.Get(DomTarget::Id(values[i]), "id").isNull()) << i;
  }
  // Inner HTML is markup by design; the text inside it is whatever the caller escaped.
  const QString html = "<a href=\"/en/wallpaper/7.htm\"><img width=\"24\" title=\"a &quot;b&quot;\"></a>";
  ASSERT_TRUE(doc.Set(DomTarget::Id("setas_wide"), "innerHTML", html));
  EXPECT_EQ(doc.Call("return pv.el({id: 'setas_wide'}).querySelector('img').title;", QJsonValue()).toString(),
            "a \"b\"");
}

TEST_F(DomTest, DocumentThatIsGoneAnswersNothing) {
  ASSERT_TRUE(Open("/en/favorites/3"));
  Dom doc = browser_->Document();
  EXPECT_EQ(doc.Title(), "Favourites");
  ASSERT_TRUE(Open("/other"));
  EXPECT_TRUE(doc.Title().isEmpty());
  EXPECT_FALSE(doc.Set(DomTarget::Body(), "style.marginTop", "0px"));
  EXPECT_EQ(browser_->Document().Title(), "other");
  EXPECT_TRUE(Dom().Title().isEmpty());
}

struct ClickCase {
  const char* name;
  bool cancelDefault;  // the handler "returns False"
  bool realMouse;
};
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }


class ClickTest : public DomTest, public ::testing::WithParamInterface<ClickCase> {
 protected:
  void Click(Dom& doc) {
    if (!GetParam().realMouse) {
      bool ok = false;
      doc.Call("pv.el({id: 'preview'}).click(); return true;", QJsonValue(), &ok);
      ASSERT_TRUE(ok);
      return;
    }
    const QJsonValue r = doc.Call(
        "var b = pv.el({id: 'preview'}).getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2];",
        QJsonValue());
    const QPoint at(r[0].toInt(), r[1].toInt());
    QWidget* target = browser_->View()->focusProxy();
    ASSERT_NE(target, nullptr);
    const QPointF global = target->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
  }
};

TEST_P(ClickTest, ClickReachesHandlerAndItsResultDecidesTheDefault) {
  ASSERT_TRUE(Open("/en/favorites/3"));
  Dom doc = browser_->Document();
  int clicks = 0;
  QString overlay;
  const bool cancel = GetParam().cancelDefault;
  platform::ClickSubscription sub = doc.OnClick(
      DomTarget::Id("preview"),
      [&] {
        ++clicks;
        // The handler may use the page: it runs outside the engine's callbacks.
        Dom page = browser_->Document();
        page.Set(DomTarget::Id("overlay"), "style.display", "block");
        overlay = page.GetText(DomTarget::Id("overlay"), "style.display");
        return !cancel;
      },
      cancel);
  ASSERT_TRUE(sub.IsActive());
  // Offscreen, a mouse click that comes before the view's first frame is dropped: click again
  // until one arrives.
  for (int attempt = 0; attempt < 20 && clicks == 0; ++attempt) {
    Click(doc);
    WaitFor([&] { return clicks > 0; }, GetParam().realMouse ? 500 : 20000);
  }
  ASSERT_GE(clicks, 1);
  // A click whose default goes on may find its document already gone.
  if (cancel) EXPECT_EQ(overlay, "block");
  if (cancel) {
    webtest::Pump(300);
    ASSERT_TRUE(Open("/other"));  // whatever was pending has been decided
    EXPECT_FALSE(server_.Saw("/followed"));
    EXPECT_FALSE(rec_.Has("before " + server_.Url("/followed")));
  } else {
    ASSERT_TRUE(WaitFor([&] { return rec_.Has("complete " + server_.Url("/followed")); }));
  }
}

INSTANTIATE_TEST_SUITE_P(Clicks, ClickTest,
                         ::testing::Values(ClickCase{"returnsFalse", true, false},
                                           ClickCase{"returnsTrue", false, false},
                                           ClickCase{"returnsFalseMouse", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DomTest, ClickHandlerResultAppliesToTheNextClickAndEndedSubscriptionIsSilent) {
  ASSERT_TRUE(Open("/en/favorites/3"));
  Dom doc = browser_->Document();
  int clicks = 0;
  // Registered as cancelling, but the handler returns True: the first click stays cancelled,
  // the next one follows the link.
  auto sub = doc.OnClick(DomTarget::Id("preview"), [&] { return ++clicks > 0; }, true);
  ASSERT_TRUE(sub.IsActive());
  bool ok = false;
  doc.Call("pv.el({id: 'preview'}).click(); return true;", QJsonValue(), &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(WaitFor([&] { return clicks == 1; }));
  webtest::Pump(300);
  EXPECT_FALSE(rec_.Has("before " + server_.Url("/followed")));
  doc.Call("pv.el({id: 'preview'}).click(); return true;", QJsonValue(), &ok);
  ASSERT_TRUE(WaitFor([&] { return rec_.Has("complete " + server_.Url("/followed")); }));
  EXPECT_EQ(clicks, 2);

  // An ended subscription: no call and no cancelling.
  ASSERT_TRUE(Open("/en/favorites/3"));
  Dom page = browser_->Document();
  int ended = 0;
  auto sub2 = page.OnClick(DomTarget::Id("preview"), [&] { ++ended; return false; }, true);
  ASSERT_TRUE(sub2.IsActive());
  sub2.Reset();
  EXPECT_FALSE(sub2.IsActive());
  page.Call("pv.el({id: 'preview'}).click(); return true;", QJsonValue(), &ok);
  ASSERT_TRUE(WaitFor([&] { return rec_.Events().count("complete " + server_.Url("/followed")) == 2; }));
  webtest::Pump(100);
  EXPECT_EQ(ended, 0);
}

// Click listeners gathered with writes: one round trip; a listener reaches its handler once
// taken, a missing element gives none, a listener left untaken is removed.
TEST_F(DomTest, BatchAttachesClickListenersInTheSameRoundTrip) {
  ASSERT_TRUE(Open("/en/favorites/3"));
  Dom doc = browser_->Document();
  // Counts the round trips that the page answers.
  ASSERT_TRUE(doc.Call("if (!window.__trips) { window.__trips = 0; var run = __pv.run;"
                       "  __pv.run = function () { window.__trips++; return run.apply(this, arguments); }; }"
                       "return true;",
                       QJsonValue())
                  .toBool());
  int clicks = 0, untaken = 0, missingCalls = 0;
  platform::ClickSubscription sub;
  {
    DomBatch batch(doc);
    batch.Set(DomTarget::Id("overlay"), "style.display", "block");
    const int preview = batch.OnClick(DomTarget::Id("preview"), [&] { ++clicks; return false; }, true);
    const int missing = batch.OnClick(DomTarget::Id("nope"), [&] { ++missingCalls; return false; }, true);
    batch.OnClick(DomTarget::Id("wrap"), [&] { ++untaken; return false; }, true);
    const int height = batch.Get(DomTarget::Id("preview"), "height");
    ASSERT_TRUE(batch.Run());
    EXPECT_EQ(batch.Result(height).toInt(), 40);
    EXPECT_TRUE(batch.Result(preview).toBool());
    EXPECT_FALSE(batch.Result(missing).toBool());
    sub = batch.TakeClick(preview);
    EXPECT_TRUE(sub.IsActive());
    EXPECT_FALSE(batch.TakeClick(preview).IsActive());  // taken once
    EXPECT_FALSE(batch.TakeClick(missing).IsActive());
    EXPECT_FALSE(batch.TakeClick(-1).IsActive());
  }  // the listener of "wrap" ends with the batch
  EXPECT_EQ(doc.Call("return window.__trips;", QJsonValue()).toInt(), 1);
  EXPECT_EQ(doc.GetText(DomTarget::Id("overlay"), "style.display"), "block");

  // The button lies inside the link "wrap": its click reaches only its own handler, and the
  // link is not followed.
  bool ok = false;
  doc.Call("pv.el({id: 'preview'}).click(); return true;", QJsonValue(), &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(WaitFor([&] { return clicks == 1; }));
  webtest::Pump(300);
  EXPECT_EQ(untaken, 0);
  EXPECT_EQ(missingCalls, 0);
  EXPECT_FALSE(rec_.Has("before " + server_.Url("/followed")));

  // A batch of a document that is gone attaches nothing.
  ASSERT_TRUE(Open("/other"));
  DomBatch stale(doc);
  const int gone = stale.OnClick(DomTarget::Body(), [] { return false; }, true);
  EXPECT_FALSE(stale.Run());
  EXPECT_FALSE(stale.TakeClick(gone).IsActive());
}

TEST_F(DomTest, ClickOnMissingElementGivesNoSubscription) {
  ASSERT_TRUE(Open("/en/favorites/3"));
  Dom doc = browser_->Document();
  auto sub = doc.OnClick(DomTarget::Id("nope"), [] { return false; }, true);
  EXPECT_FALSE(sub.IsActive());
}

}  // namespace

// The agent usually starts hidden in the tray: its browser's view may never have been shown,
// and nothing then draws or posts events while a handler waits. The first page call of a
// DocumentComplete handler must be answered like every later one. (The test waits for the
// handler's own end: a wait that ends as soon as the event is seen would wake the handler's
// wait and hide a stall.)
struct HiddenCase {
  const char* name;
  bool sized;       // the view was given a size
  bool shownFirst;  // shown and hidden again before the load
};
void PrintTo(const HiddenCase& c, std::ostream* os) { *os << c.name; }

class HiddenViewTest : public ::testing::TestWithParam<HiddenCase> {};

TEST_P(HiddenViewTest, FirstCallsInDocumentCompleteAreAnswered) {
  // A server in another process, as the site is: nothing of its own runs in this event loop.
  testsupport::TempEnv env;
  testsupport::LocalService service;
  ASSERT_TRUE(service.ok());
  auto log = std::make_shared<QStringList>();
  webtest::Recorder rec("R", log);
  auto browser = std::make_unique<WebBrowser>(nullptr, webtest::Profile());
  if (GetParam().sized) browser->View()->resize(640, 480);
  if (GetParam().shownFirst) {
    browser->View()->show();
    webtest::Pump(50);
    browser->View()->hide();
  }
  QStringList titles;
  int handled = 0;
  rec.onComplete = [&](WebBrowser& b, const QString&) {
    // Two calls in a row, each on a document object of its own: both answered.
    titles << b.Document().Title() << b.Document().Title();
    ++handled;
  };
  browser->AddSink(&rec);
  for (const QString path : {QStringLiteral("en/favorites/3"), QStringLiteral("en"), QStringLiteral("en/favorites/3/1")}) {
    titles.clear();
    const int seen = handled;
    browser->Navigate(service.baseUrl() + path);
    ASSERT_TRUE(WaitFor([&] { return handled > seen; }, 60000)) << path.toStdString();
    ASSERT_EQ(titles.size(), 2) << path.toStdString();
    EXPECT_FALSE(titles[0].isEmpty()) << path.toStdString();
    EXPECT_EQ(titles[1], titles[0]) << path.toStdString();
  }
  EXPECT_FALSE(browser->View()->isVisible());
  browser.reset();
}

INSTANTIATE_TEST_SUITE_P(Hidden, HiddenViewTest,
                         ::testing::Values(HiddenCase{"neverShown", false, false},
                                           HiddenCase{"neverShownSized", true, false},
                                           HiddenCase{"shownThenHidden", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });
