// The helper against a service that trickles, stalls or floods: every run ends, the preview
// fetch never keeps the run lock, the close button ends a stalled fetch, and no reply grows a
// run's memory past its limit (ru_maxrss of the finished runs).
#include "Form2.h"
#include "Harness.h"
#include "Module1.h"
#include "platform/NamedEvent.h"
#include "platform/WebRequest.h"

#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <vector>

using namespace brimbletest;
using brimble::Form2;
using testsupport::LocalService;
using testsupport::ScopedEnv;
namespace M = brimble::Module1;

using testsupport::ChildrenMaxRssKb;

namespace {

constexpr long kRunMemoryBoundKb = 256 * 1024 + testsupport::kSanitizerMemoryKb;
constexpr int kHangGuardMs = 100000;

// Runs the road in this process and presses the close button once the preview's first bytes
// are in its file (the fetch is under way).
void RunAndCloseDuringPreview(const QString& command, const QString& previewFile) {
  QTimer press;
  QObject::connect(&press, &QTimer::timeout, [previewFile] {
    if (QFileInfo(previewFile).size() <= 0) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* form = qobject_cast<Form2*>(w);
      if (!form || !form->isVisible()) continue;
      const QPoint at(4, 4);
      QMouseEvent down(QEvent::MouseButtonPress, at, form->imgClose->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                       Qt::NoModifier);
      QMouseEvent up(QEvent::MouseButtonRelease, at, form->imgClose->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                     Qt::NoModifier);
      QCoreApplication::sendEvent(form->imgClose, &down);
      QCoreApplication::sendEvent(form->imgClose, &up);
    }
  });
  press.start(10);
  platform::SetNetworkBudget(kHangGuardMs);  // a hang guard: the fetch ends by then at the latest
  M::Main({command});
}

}  // namespace

// A preview that trickles: the close button still ends the run, and the run lock is free.
TEST(HelperHostile, CloseButtonEndsAStalledPreviewFetch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const bool child = qEnvironmentVariableIsSet("BRIMBLE_TEST_PREVIEW_CHILD");
  std::unique_ptr<HelperEnv> h;
  std::unique_ptr<LocalService> service;
  std::unique_ptr<ScopedEnv> mark, stall;
  if (!child) {
    h = std::make_unique<HelperEnv>();
    service = std::make_unique<LocalService>(QStringList{"--hostile", "trickle=100:preview"});
    ASSERT_TRUE(service->ok());
    // Only the button may end the fetch here.
    stall = std::make_unique<ScopedEnv>("PAVLUNE_NET_STALL_MS", "600000");
    mark = std::make_unique<ScopedEnv>("BRIMBLE_TEST_PREVIEW_CHILD", "1");
  }
  const QString dataDir = child ? QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Pavlune Agent/" : h->dataDir();
  EXPECT_EXIT(RunAndCloseDuringPreview(" addtowall:1001", dataDir + "tmp.jpg"), testing::ExitedWithCode(0), "");
  if (child) return;
  EXPECT_TRUE(h->desktopChanges().isEmpty());
  platform::NamedEvent runLock("pavlune favorite add");
  EXPECT_TRUE(runLock.tryWait());
}

// A trickling preview ends by the stall rule: a favourite run started meanwhile is not held.
TEST(HelperHostile, TricklingPreviewDoesNotHoldTheRunLock) {
  HelperEnv h;
  LocalService service({"--hostile", "trickle=300:preview"});
  ASSERT_TRUE(service.ok());
  ScopedEnv stall("PAVLUNE_NET_STALL_MS", "2000");
  auto first = h.start(" addtowall:1001");
  ASSERT_TRUE(service.waitForLog("/pictures/186x105/1001.jpg", 60000));
  EXPECT_EQ(h.run(" brimble:1002", "yes", kHangGuardMs), 0);
  EXPECT_TRUE(h.storeIds().contains("1002"));
  EXPECT_TRUE(QFile::exists(h.dataDir() + "favorites/1002.bmp"));
  ASSERT_TRUE(first->waitForFinished(kHangGuardMs));
  EXPECT_TRUE(h.desktopChanges().isEmpty());  // no preview, no wallpaper
}

namespace {

struct HostileCase {
  const char* rule;
  const char* command;
};

// Each run against its service ends, and leaves no record, no bitmap and no wallpaper.
void RunEachAgainstItsService(const std::vector<HostileCase>& cases) {
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + c.command);
    HelperEnv h;
    LocalService service({"--hostile", c.rule});
    ASSERT_TRUE(service.ok());
    EXPECT_EQ(h.run(c.command, "yes", kHangGuardMs), 0);
    EXPECT_FALSE(h.storeIds().contains("1001"));
    EXPECT_FALSE(QFile::exists(h.dataDir() + "favorites/1001.bmp"));
    EXPECT_FALSE(QFile::exists(h.dataDir() + "wallpapers/1001.bmp"));
    EXPECT_TRUE(h.desktopChanges().isEmpty());
  }
}

}  // namespace

// Whatever the service does, a run ends: a text reply by its deadline, a body by the stall rule.
TEST(HelperHostile, EveryRunEndsAgainstAStallingService) {
  ScopedEnv deadline("PAVLUNE_NET_DEADLINE_MS", "2000");
  ScopedEnv stall("PAVLUNE_NET_STALL_MS", "2000");
  RunEachAgainstItsService({
      {"trickle=200:sizes", " brimble:1001"},
      {"hang:sizes", " addtowall:1001"},
      {"trickle=200:picture", " addtowall:1001"},
      {"hang:picture", " brimble:1001"},
  });
}

// Replies far over their limit fail without growing the run: valid-looking size tags, a
// picture, a preview; announced and unannounced lengths.
TEST(HelperHostile, OversizedRepliesFailWithBoundedMemory) {
  RunEachAgainstItsService({
      {"flood:sizes", " brimble:1001"},
      {"oversize:sizes", " addtowall:1001"},
      {"flood:picture", " brimble:1001"},      // the exact road's file fetch
      {"oversize:picture", " addtowall:1001"},  // the progress window's streamed download
      {"flood:preview", " addtowall:1001"},
  });
  EXPECT_LT(ChildrenMaxRssKb(), kRunMemoryBoundKb);
}
