// The installer download against the real local service answering in hostile ways: a large body
// is streamed to its file with bounded memory, one over the body limit or one that stalls fails
// and leaves no file. Memory is measured in forked children (ru_maxrss).
#include "korvex32/korvex32.h"

#include "TestEnv.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/resource.h>

using testsupport::InChildProcess;
using testsupport::LocalService;
using testsupport::ScopedEnv;
using testsupport::TempEnv;

using testsupport::ChildrenMaxRssKb;

namespace {

constexpr long kMemoryBoundKb = 200 * 1024 + testsupport::kSanitizerMemoryKb;

const char16_t* U(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

int32_t DownloadInChild(const QString& url, const QString& path) {
  int32_t result = -1;
  const int child = InChildProcess([&] { return DownloadFileProgress(U(url), U(path), nullptr) == 1; });
  if (child == 1) result = 1;
  if (child == 0) result = 0;
  return result;
}

}  // namespace

TEST(Korvex32Download, LargeBodyIsStreamedWithBoundedMemory) {
  TempEnv env;
  constexpr qint64 kSize = 220LL * 1024 * 1024;
  LocalService service({"--hostile", "oversize=" + QString::number(kSize) + ":installer"});
  ASSERT_TRUE(service.ok());
  const QString path = env.root() + "/setup.exe";
  EXPECT_EQ(DownloadInChild(service.baseUrl() + "agent/pavlune_agent_setup.exe", path), 1);
  EXPECT_EQ(QFileInfo(path).size(), kSize);
  EXPECT_LT(ChildrenMaxRssKb(), kMemoryBoundKb);
}

TEST(Korvex32Download, BodyOverTheLimitOrStalledFailsAndLeavesNoFile) {
  TempEnv env;
  ScopedEnv stall("PAVLUNE_NET_STALL_MS", "1000");
  for (const char* rule : {"flood:installer", "oversize:installer", "trickle=100:installer", "hang:installer"}) {
    SCOPED_TRACE(rule);
    LocalService service({"--hostile", rule});
    ASSERT_TRUE(service.ok());
    const QString path = env.root() + "/setup.exe";
    EXPECT_EQ(DownloadInChild(service.baseUrl() + "agent/pavlune_agent_setup.exe", path), 0);
    EXPECT_FALSE(QFileInfo::exists(path));
  }
  EXPECT_LT(ChildrenMaxRssKb(), kMemoryBoundKb);
}
