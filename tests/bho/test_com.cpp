// Creation by ProgID, self-registration through the registration program, and the two ways of
// attaching the object.
#include "BhoHarness.h"

#include <QObject>
#include <QFileInfo>
#include <QProcess>
#include "platform/Registry.h"
#include <gtest/gtest.h>

using namespace bhotest;

namespace {

int RunRegister(const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral(QUORREL_REGISTER), args);
  if (!p.waitForFinished(30000)) return -1;
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(BhoCom, RegistrationProgramAndCreationByProgId) {
  testsupport::TempEnv env;
  const QString progId = QString::fromLatin1(Quorrel::kProgId);
  QString error;
  EXPECT_EQ(platform::Com::CreateObject(progId, &error), nullptr);
  EXPECT_TRUE(error.contains("not registered")) << error.toStdString();

  ASSERT_EQ(RunRegister({QStringLiteral(QUORREL_LIBRARY)}), 0);
  EXPECT_EQ(QFileInfo(platform::Com::RegisteredPath(progId)).canonicalFilePath(),
            QFileInfo(QStringLiteral(QUORREL_LIBRARY)).canonicalFilePath());
  auto object = platform::Com::CreateObject(progId, &error);
  ASSERT_NE(object, nullptr) << error.toStdString();
  EXPECT_NE(platform::Com::Query<Quorrel::_PavluneBHO>(object.get()), nullptr);
  EXPECT_NE(platform::Com::Query<platform::Com::IObjectWithSite>(object.get()), nullptr);
  object.reset();

  ASSERT_EQ(RunRegister({"--unregister", QStringLiteral(QUORREL_LIBRARY)}), 0);
  EXPECT_EQ(platform::Com::CreateObject(progId, &error), nullptr);
  EXPECT_TRUE(error.contains("not registered")) << error.toStdString();

  EXPECT_NE(RunRegister({env.root() + "/missing/libQuorrel.so"}), 0);
  EXPECT_NE(RunRegister({}), 0);
}

TEST(BhoCom, RegisteredLibraryThatIsGoneFailsClearly) {
  testsupport::TempEnv env;
  platform::Registry::SetString(platform::Registry::LocalMachine, "Software\\Classes\\Quorrel.PavluneBHO", "Path",
                                env.root() + "/gone/libQuorrel.so");
  QString error;
  EXPECT_EQ(platform::Com::CreateObject(QString::fromLatin1(Quorrel::kProgId), &error), nullptr);
  EXPECT_TRUE(error.contains("does not exist")) << error.toStdString();
}

// Attached through the site: a site that is no browser is refused; a null site lets the browser
// go, after which action links load like any page.
TEST(BhoCom, SiteAttachmentAndDetachment) {
  Harness h(QStringLiteral("1920x1080"), Attach::None);
  ASSERT_TRUE(h.ok());
  auto* site = platform::Com::Query<platform::Com::IObjectWithSite>(h.object.get());
  ASSERT_NE(site, nullptr);
  QObject notABrowser;
  EXPECT_EQ(site->SetSite(&notABrowser), platform::Com::kNoInterface);
  EXPECT_EQ(site->SetSite(h.browser.get()), platform::Com::kOk);
  EXPECT_EQ(site->GetSite(), h.browser.get());
  h.SetFavorites(2);

  h.browser->Navigate(h.Url("add_to_favorites/1002"));
  ASSERT_TRUE(h.WaitRuns(1));
  EXPECT_EQ(h.Runs(), QStringList{"1 [ brimble:1002]"});

  EXPECT_EQ(site->SetSite(nullptr), platform::Com::kOk);
  EXPECT_EQ(site->GetSite(), nullptr);
  EXPECT_EQ(h.Load(h.Url("add_to_favorites/1001")), h.Url("add_to_favorites/1001"));
  EXPECT_EQ(h.Load(h.Url("en/favorites")), h.Url("en/favorites"));  // no redirect either
  EXPECT_EQ(h.Runs().size(), 1);
}

// SetIE answers 1 even when it cannot attach; contLoading is kept as given.
TEST(BhoCom, SetIEAndContLoading) {
  Harness h(QStringLiteral("1920x1080"), Attach::None);
  ASSERT_TRUE(h.ok());
  QObject overlay;
  EXPECT_EQ(h.bho->contLoading(), nullptr);
  h.bho->setContLoading(&overlay);
  EXPECT_EQ(h.bho->contLoading(), &overlay);
  QObject notABrowser;
  EXPECT_EQ(h.bho->SetIE(&notABrowser), 1);
  EXPECT_EQ(h.bho->SetIE(h.browser.get()), 1);
  h.SetFavorites(1);
  EXPECT_EQ(h.Load(h.Url("en/favorites")), h.Url("en/favorites/1"));
  h.bho->setContLoading(nullptr);
  EXPECT_EQ(h.bho->contLoading(), nullptr);
}

}  // namespace
