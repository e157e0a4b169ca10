// What stands between a loaded page and the screen: the layout gives the browser view its place
// once, and the start's follow-up work waits until the loading overlay is off the page.
#include "AgentHarness.h"
#include "core/Module1Categories.h"

#include <QEvent>
#include <QPointer>
#include <QWebEngineView>
#include <functional>
#include <gtest/gtest.h>

using namespace agenttest;

namespace {

// Calls fn for each event of one type that reaches the watched object.
class EventSpy : public QObject {
 public:
  EventSpy(QObject* watched, QEvent::Type type, std::function<void()> fn)
      : watched_(watched), type_(type), fn_(std::move(fn)) {
    watched_->installEventFilter(this);
  }
  ~EventSpy() override {
    if (watched_) watched_->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == type_) fn_();
    return false;
  }

 private:
  QPointer<QObject> watched_;
  QEvent::Type type_;
  std::function<void()> fn_;
};

}  // namespace

// Each layout gives the view its final size at once: a size on the way would have the engine
// render the page for it and the view make a new surface, on the interface thread.
TEST(AgentFirstPaint, LayoutSizesTheBrowserViewOnce) {
  Agent a(Visible());
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  QWidget* view = f.Browser->View();
  int resizes = 0;
  EventSpy spy(view, QEvent::Resize, [&] { ++resizes; });
  const QRect before = view->geometry();

  f.Form_Resize();  // the same client area
  EXPECT_EQ(resizes, 0);
  EXPECT_EQ(view->geometry(), before);

  f.ShowAdressBar();  // the browser starts below the bar: one new size
  EXPECT_EQ(resizes, 1);
  EXPECT_EQ(view->geometry().top(), int((615 - 30) / 15));
  EXPECT_NEAR(view->geometry().bottom(), before.bottom(), 1);

  resizes = 0;
  f.CloseAdressBar();
  EXPECT_EQ(resizes, 1);
  EXPECT_EQ(view->geometry(), before);
}

// The first page's overlay comes off before the categories are asked for and before the
// scheduler's first tick; both follow.
TEST(AgentFirstPaint, StartFollowUpsWaitForTheOverlayToComeOff) {
  Agent a({.settings = {{"", "optDoNothing", "False"}, {"", "cmbStartSection", "0"}}});
  Module1::Categories = Module1::CategoryList();
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  ASSERT_TRUE(WaitFor([&] { return f.contLoading.Visible(); }, 20000));
  ASSERT_TRUE(a.log.events.filter("complete ").isEmpty());
  bool hidden = false, categoriesAtHide = true, schedulerAtHide = true;
  EventSpy spy(f.contLoading.w, QEvent::Hide, [&] {
    if (hidden) return;
    hidden = true;
    categoriesAtHide = Module1::Categories.Count > 0;
    schedulerAtHide = f.tmrSheduler.isActive();
  });
  EXPECT_EQ(a.WaitNextDocument(0), "complete " + a.Url("en"));
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(categoriesAtHide);
  EXPECT_FALSE(schedulerAtHide);
  EXPECT_TRUE(WaitFor([&] { return f.tmrSheduler.isActive() && Module1::Categories.Count > 0; }, 10000));
}
