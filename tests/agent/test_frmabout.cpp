// The about window: its texts from the language file, the version put into the version line and
// the contact link.
#include "frmAbout.h"

#include "core/Module1Globals.h"
#include "core/Module1Language.h"
#include "core/mdlFileInfo.h"
#include "platform/WebRequest.h"

#include "TestEnv.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <vector>

// Lets gtest print QString values as quoted text in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using testsupport::StagePath;
using testsupport::TempEnv;

namespace {

// Each test gets a fresh temporary environment with seeded settings, the English language file and
// a page-open hook. The hook records addresses instead of opening them.
class About : public ::testing::Test {
 protected:
  void SetUp() override {
    env.seedSettings();
    Module1::SettingsIni.setFileName(env.dataDir() + "settings.ini");
    Module1::LangIni.setFileName(Module1::LanguageFilePath("en"));
    Module1Windows::OpenPageHook = [this](const QString& url) { opened.push_back(url); };
    // A program file that carries the build's version note.
    frmAbout::ProgramFile = StagePath("brimble");
  }
  // Unloads the form and resets every global that SetUp touched, so no state carries over to the
  // next test.
  void TearDown() override {
    frm().Unload();
    QCoreApplication::processEvents();
    Module1Windows::OpenPageHook = nullptr;
    frmAbout::ProgramFile.clear();
    Module1::SettingsIni = clsINI();
    Module1::LangIni = clsINI();
  }
  static frmAbout& frm() { return frmAbout::Instance(); }

  TempEnv env;
  std::vector<QString> opened;
};

}  // namespace

TEST_F(About, VersionNumbersFromTheVersionText) {
  struct Case {
    QString in, out;
  };
  // By these cases, three or four dot-separated numbers are reduced to three with leading zeros
  // dropped, and the third of four parts is left out. Other part counts, non-digits and empty
  // parts give "".
  for (const Case& c : std::vector<Case>{{"2.00.0054", "2.0.54"},
                                         {"3.2.0.17", "3.2.17"},
                                         {"10.01.0.0", "10.1.0"},
                                         {"1.2", ""},
                                         {"1.2.3.4.5", ""},
                                         {"1.x.3", ""},
                                         {"", ""},
                                         {"?", ""},
                                         {"1..3", ""}})
    EXPECT_EQ(frmAbout::VersionNumbers(c.in), c.out) << c.in.toStdString();
}

TEST_F(About, TextsWithTheProgramsVersion) {
  // Reads the version the same way the form does, from the staged program set as ProgramFile.
  const QString version = frmAbout::VersionNumbers(mdlFileInfo::GetFileInfo(StagePath("brimble")).FileVersion);
  ASSERT_FALSE(version.isEmpty());
  frm().Show();
  EXPECT_TRUE(frm().form()->isVisible());
  const QString line = Module1::LangText("frmAbout", "0002");
  ASSERT_TRUE(line.contains("#version#"));
  EXPECT_EQ(frm().lbl1()->text(), QString(line).replace("#version#", version));
  EXPECT_EQ(frm().form()->windowTitle(), Module1::LangText("frmAbout", "0001"));
  EXPECT_EQ(frm().lbl2()->text(), Module1::LangText("frmAbout", "0003"));
  EXPECT_EQ(frm().txtCopyrights()->toPlainText(), Module1::LangText("frmAbout", "0004"));
  EXPECT_TRUE(frm().txtCopyrights()->isReadOnly());
  // Plain text format keeps markup in the language line literal, which the placeholder cases below
  // rely on.
  EXPECT_EQ(frm().lbl1()->textFormat(), Qt::PlainText);
  // The form is 7200 twips wide, converted to pixels.
  EXPECT_EQ(frm().form()->width(), Module1Windows::TwipsToPixelsX(7200));
}

TEST_F(About, PlaceholderIsReplacedWhereverItStands) {
  struct Case {
    QString text, shown;
  };
  const QString v = frmAbout::ProgramVersion();
  ASSERT_FALSE(v.isEmpty());
  const std::vector<Case> cases = {
      {"Version", "Version"},
      {"#version# and #version#", v + " and " + v},
      {"#VERSION#", "#VERSION#"},  // exact case only
      {"<b>#version#</b>", "<b>" + v + "</b>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // Rewrites the language line and reloads the form, so each case is read fresh. The replacement
    // is case-sensitive and covers every occurrence.
    Module1::LangIni.SetText("[frmAbout]\r\n0002=" + c.text + "\r\n");
    frm().Unload();
    frm().Load();
    EXPECT_EQ(frm().lbl1()->text(), c.shown);
  }
}

TEST_F(About, ContactLink) {
  frm().Show();
  frm().lnkContactUs_Click();
  Module1::SettingsIni.RemoveValue("PavluneSettings", "language");
  // The first click, with a language set, opens that language's contacts page; after the language
  // setting is removed, the link opens the service base address.
  frm().lnkContactUs_Click();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], platform::ServiceBaseUrl() + "en/contacts/");
  EXPECT_EQ(opened[1], platform::ServiceBaseUrl());
  // Only web addresses are opened.
  EXPECT_FALSE(Module1Windows::OpenPage("file:///etc/passwd"));
  EXPECT_FALSE(Module1Windows::OpenPage("javascript:alert(1)"));
  EXPECT_EQ(opened.size(), 2u);
}
