// When a run holds which lock: the run lock goes back before the sizes request (after the new
// favourites record was stored), the download holds exactly one of the six slots, and the
// run lock is not taken again afterwards.
#include "Harness.h"
#include "platform/NamedEvent.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

using namespace brimbletest;

namespace {

// The slot digits that another process holds right now.
QList<int> HeldSlots() {
  QList<int> held;
  for (int k = 0; k <= 5; ++k) {
    platform::NamedEvent slot("pavlune download wallpaper" + QString::number(k));
    if (slot.tryWait()) slot.set();
    else held << k;
  }
  return held;
}

bool RunLockFree() {
  platform::NamedEvent runLock("pavlune favorite add");
  if (!runLock.tryWait()) return false;
  runLock.set();
  return true;
}

}  // namespace

TEST(BrimbleLocks, DownloadRunsWithoutTheRunLockInOneSlot) {
  struct Case {
    const char* command;
    const char* bitmap;  // what the download makes, below the data folder
    bool storesFirst;    // the favourites record exists before the picture
  };
  const Case cases[] = {
      {" brimble:1007", "favorites/1007.bmp", true},     // exact size, mode "fav"
      {" autochange:1008", "wallpapers/1008.bmp", false}, // exact size, streamed into the cache
      {" brimble:2003", "favorites/2003.bmp", true},     // a fitting, mode "fav"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    HelperEnv h;
    // Full-size pictures take about 20 x 60 ms: long enough to look at the locks meanwhile.
    ServiceWith service({"--slow-pictures", "60"});
    ASSERT_TRUE(service.ok());
    const QString id = QString(c.command).section(':', 1);
    const QString bitmap = h.dataDir() + c.bitmap;
    auto run = h.start(c.command);
    QElapsedTimer t;
    t.start();
    bool seen = false;
    while (!seen && t.elapsed() < 20000 && run->state() == QProcess::Running) {
      const QList<int> held = HeldSlots();
      if (held.size() == 1) {
        // Inside the download: the run lock is free, the picture is not there yet.
        seen = true;
        EXPECT_TRUE(RunLockFree());
        EXPECT_FALSE(QFile::exists(bitmap));
        EXPECT_EQ(h.storeIds().contains(id), c.storesFirst);
      } else {
        EXPECT_TRUE(held.isEmpty());
        QThread::msleep(20);
      }
    }
    EXPECT_TRUE(seen);
    ASSERT_TRUE(run->waitForFinished(60000));
    EXPECT_TRUE(QFile::exists(bitmap));
    EXPECT_EQ(h.storeIds().contains(id), c.storesFirst);
    EXPECT_TRUE(HeldSlots().isEmpty());
    EXPECT_TRUE(RunLockFree());
  }
}

// A run that holds the run lock keeps a second run from its road until it gives it back; the
// question of "asktowall:" comes before the lock.
TEST(BrimbleLocks, SecondRunWaitsForTheRunLock) {
  HelperEnv h;
  testsupport::LocalService service;
  ASSERT_TRUE(service.ok());
  auto runLock = std::make_unique<platform::NamedEvent>("pavlune favorite add");
  ASSERT_TRUE(runLock->wait());
  auto run = h.start(" asktowall:1001");
  // The question is answered while the lock is held elsewhere; the road then waits.
  QElapsedTimer t;
  t.start();
  while (h.boxes().isEmpty() && t.elapsed() < 20000) QThread::msleep(20);
  ASSERT_EQ(h.boxes().size(), 1);
  EXPECT_FALSE(run->waitForFinished(500));
  EXPECT_FALSE(QFile::exists(h.dataDir() + "wallpapers/1001.bmp"));
  runLock.reset();
  ASSERT_TRUE(run->waitForFinished(60000));
  EXPECT_TRUE(QFile::exists(h.dataDir() + "wallpapers/1001.bmp"));
  EXPECT_EQ(h.cwpPath(), h.dataDir() + "wallpapers/1001.bmp");
}
