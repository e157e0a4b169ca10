// Creating objects by ProgID from real shared libraries, their self-registration and the
// failures a host must be told about.
#include "TestEnv.h"
#include "platform/Registry.h"
#include "platform/web/Com.h"
#include "plugin/TestPlugin.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <gtest/gtest.h>

namespace Com = platform::Com;
namespace Registry = platform::Registry;

namespace {

// Resolved once through canonicalFilePath, so it compares equal with the stored registration. It
// is empty if the library file does not exist.
const QString kPlugin = QFileInfo(QStringLiteral(TEST_PLUGIN_PATH)).canonicalFilePath();

TEST(ComTest, SelfRegistrationAndCreation) {
  testsupport::TempEnv env;
  QString error;
  // The second argument false registers the library; true, as further down, unregisters it.
  ASSERT_EQ(Com::RegisterLibrary(kPlugin, false, &error), Com::kOk) << error.toStdString();
  EXPECT_EQ(Com::RegisteredPath(kTestProgId), kPlugin);
  // Registration is stored as the Path value under Software\Classes\<ProgID> in the LocalMachine
  // root.
  EXPECT_EQ(Registry::GetString(Registry::LocalMachine, QStringLiteral("Software\\Classes\\") + kTestProgId, "Path"),
            kPlugin);

  std::unique_ptr<Com::Object> object = Com::CreateObject(kTestProgId, &error);
  ASSERT_TRUE(object) << error.toStdString();
  EXPECT_TRUE(error.isEmpty());
  // Both the test interface and IObjectWithSite are queried from the one created object.
  ITestThing* thing = Com::Query<ITestThing>(object.get());
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ(thing->Name(), "thing");

  auto* withSite = Com::Query<Com::IObjectWithSite>(object.get());
  ASSERT_NE(withSite, nullptr);
  QObject browser, notBrowser;
  browser.setProperty("isBrowser", true);
  // The refused site is not kept, so GetSite still returns null.
  EXPECT_EQ(withSite->SetSite(&notBrowser), Com::kNoInterface);
  EXPECT_EQ(withSite->GetSite(), nullptr);
  EXPECT_EQ(withSite->SetSite(&browser), Com::kOk);
  EXPECT_EQ(withSite->GetSite(), &browser);
  EXPECT_EQ(withSite->SetSite(nullptr), Com::kOk);
  EXPECT_EQ(withSite->GetSite(), nullptr);
  object.reset();

  // Unregistering leaves another library's registration of the name alone.
  ASSERT_TRUE(Registry::SetString(Registry::LocalMachine, QStringLiteral("Software\\Classes\\") + kTestProgId, "Path",
                                  "/elsewhere/lib.so"));
  // With Path pointing at another library, unregistering still returns kOk but keeps that path.
  EXPECT_EQ(Com::RegisterLibrary(kPlugin, true, &error), Com::kOk);
  EXPECT_EQ(Com::RegisteredPath(kTestProgId), "/elsewhere/lib.so");
  // Registering again takes the name back, so the next unregister removes it and RegisteredPath is
  // empty.
  ASSERT_EQ(Com::RegisterLibrary(kPlugin, false, &error), Com::kOk);
  ASSERT_EQ(Com::RegisterLibrary(kPlugin, true, &error), Com::kOk);
  EXPECT_TRUE(Com::RegisteredPath(kTestProgId).isEmpty());
  EXPECT_FALSE(Com::CreateObject(kTestProgId, &error));
  EXPECT_TRUE(error.contains("not registered")) << error.toStdString();
}

// A path of "<text>" is replaced at run time by a plain text file inside the temporary root.
struct FailureCase {
  const char* name;
  const char* progId;
  QString path;           // registered path ("" = not registered)
  const char* expected;   // in the error text
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }


class ComFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ComFailureTest, HostIsToldWhy) {
  testsupport::TempEnv env;
  const FailureCase& c = GetParam();
  QString path = c.path;
  // Writes a file that exists but is no library, so loading it fails with "cannot be loaded".
  if (path == "<text>") {
    path = env.root() + "/not-a-library.so";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just text\n");
  }
  // An empty path leaves the ProgID unregistered.
  if (!path.isEmpty())
    ASSERT_TRUE(Registry::SetString(Registry::LocalMachine, QStringLiteral("Software\\Classes\\") + c.progId, "Path", path));
  QString error;
  EXPECT_FALSE(Com::CreateObject(c.progId, &error));
  EXPECT_TRUE(error.contains(c.expected)) << error.toStdString();
}

// In factoryRefuses the real plugin is registered under a ProgID its factory refuses. Each case's
// name becomes the test's name suffix.
INSTANTIATE_TEST_SUITE_P(
    Failures, ComFailureTest,
    ::testing::Values(
        FailureCase{"notRegistered", "Quorrel.PavluneBHO", "", "not registered"},
        FailureCase{"fileMissing", "Quorrel.PavluneBHO", "/nonexistent/libQuorrel.so", "does not exist"},
        FailureCase{"notALibrary", "Quorrel.PavluneBHO", "<text>", "cannot be loaded"},
        FailureCase{"noFactory", "PavluneTest.NoFactory", QFileInfo(TEST_NOFACTORY_PATH).canonicalFilePath(),
                    "does not export PavluneCreateObject"},
        FailureCase{"factoryRefuses", "PavluneTest.Other", QFileInfo(TEST_PLUGIN_PATH).canonicalFilePath(),
                    "does not create"},
        FailureCase{"nameWithSeparator", "..\\Quorrel", "", "invalid class name"}),
    [](const auto& info) { return std::string(info.param.name); });

// The NoFactory library exports only DllRegisterServer, so unregistering it fails and the error
// names DllUnregisterServer. A path that does not exist fails with "does not exist".
TEST(ComTest, RegisteringALibraryWithoutEntryFails) {
  testsupport::TempEnv env;
  QString error;
  EXPECT_EQ(Com::RegisterLibrary(QFileInfo(TEST_NOFACTORY_PATH).canonicalFilePath(), true, &error), Com::kFail);
  EXPECT_TRUE(error.contains("DllUnregisterServer")) << error.toStdString();
  EXPECT_EQ(Com::RegisterLibrary("/nonexistent.so", false, &error), Com::kFail);
  EXPECT_TRUE(error.contains("does not exist"));
}

}  // namespace
