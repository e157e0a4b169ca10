// The settings window against a temporary settings.ini, the real language file, the categories of
// the real local service and the update link against the service's version reply.
#include "frmSettings.h"
#include "frmUpdate.h"

#include "core/Module1Categories.h"
#include "core/Module1Globals.h"
#include "core/Module1Language.h"
#include "core/Module1Update.h"
#include "platform/Codec.h"
#include "platform/Registry.h"

#include "TestEnv.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using testsupport::LocalService;
using testsupport::ScopedEnv;
using testsupport::TempEnv;
using testsupport::VersionService;

namespace {

QString Lang(const char* section, const char* key) { return Module1::LangText(section, key); }

struct Box {
  QString text;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
  QString title;
};

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    env.seedSettings();
    Module1::SettingsIni.setFileName(ini());
    Module1::LangIni.setFileName(Module1::LanguageFilePath("en"));
    Module1::Categories = Module1::CategoryList();
    Module1Windows::MsgBoxHook = [this](const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::Icon icon, const QString& title) {
      boxes.push_back({text, icon, buttons, title});
      return answer;
    };
    Module1Windows::OpenPageHook = [this](const QString& url) { opened.push_back(url); };
    frm().CategoryLinkOn = frm().CategoryPictureOn = false;
  }
  void TearDown() override {
    frm().Unload();
    frmUpdate::Instance().Unload();
    QCoreApplication::processEvents();
    Module1Windows::MsgBoxHook = nullptr;
    Module1Windows::OpenPageHook = nullptr;
    frmSettings::OpenLocalPhotos = nullptr;
    frmUpdate::StartProcess = nullptr;
    frmUpdate::OnInstallerStarted = nullptr;
    Module1::SettingsIni = clsINI();
    Module1::LangIni = clsINI();
    Module1::Categories = Module1::CategoryList();
  }
  static frmSettings& frm() { return frmSettings::Instance(); }
  QString ini() const { return env.dataDir() + "settings.ini"; }
  // Replaces settings.ini with the given lines and reloads the settings object.
  void writeSettings(const QString& text) {
    QFile f(ini());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
    f.close();
    Module1::SettingsIni.setFileName(ini());
  }
  // A key of settings.ini as written on disk.
  QString saved(const QString& section, const QString& key) const {
    clsINI file;
    file.setFileName(ini());
    return file.Value(section, key);
  }
  QString saved(const QString& key) const { return saved("PavluneSettings", key); }

  TempEnv env;
  std::vector<Box> boxes;
  std::vector<QString> opened;
  QMessageBox::StandardButton answer = QMessageBox::No;
};

}  // namespace

TEST_F(Settings, TemplateValuesAndTextsAreShown) {
  frm().Show();
  ASSERT_TRUE(frm().IsLoaded());
  EXPECT_TRUE(frm().form()->isVisible());
  EXPECT_EQ(frm().form()->windowTitle(), Lang("frmSettings", "0001"));
  EXPECT_FALSE(frm().form()->windowTitle().isEmpty());
  EXPECT_EQ(frm().chkRunInTray()->text(), Lang("frmSettings", "0003"));
  EXPECT_EQ(frm().optLocalWallpapers()->text(), Lang("frmSettings", "0033"));
  EXPECT_EQ(frm().lblUpdate()->text(), Lang("frmSettings", "0024"));
  EXPECT_EQ(frm().cmdSave()->text(), Lang("frmSettings", "0020"));
  ASSERT_EQ(frm().cmbChangeWallpaperInterval()->count(), 2);
  EXPECT_EQ(frm().cmbChangeWallpaperInterval()->itemText(1), Lang("frmSettings", "0006"));
  ASSERT_EQ(frm().cmbStartSection()->count(), 4);
  ASSERT_EQ(frm().cmbClickFromTraySection()->count(), 5);
  EXPECT_EQ(frm().cmbClickFromTraySection()->itemText(4), Lang("frmSettings", "0032"));
  // The template: autostart on, no automatic change, interval 15 minutes, cache 100 off.
  EXPECT_TRUE(frm().chkRunInTray()->isChecked());
  EXPECT_FALSE(frm().chkAutoChangeWallpaper()->isChecked());
  EXPECT_EQ(frm().txtChangeWallpaperInterval()->text(), "15");
  EXPECT_FALSE(frm().txtChangeWallpaperInterval()->isEnabled());
  EXPECT_FALSE(frm().optRandomWallpaper()->isEnabled());
  EXPECT_EQ(frm().txtCacheSize()->text(), "100");
  EXPECT_FALSE(frm().txtCacheSize()->isEnabled());
  EXPECT_TRUE(frm().optDoNothing()->isChecked());
  EXPECT_FALSE(frm().cmbStartSection()->isEnabled());
  EXPECT_TRUE(frm().cmbClickFromTraySection()->isEnabled());
  EXPECT_FALSE(frm().List1()->isEnabled());
  // Text boxes as tall as the unit list; the window laid out in twips.
  EXPECT_EQ(frm().txtChangeWallpaperInterval()->height(), frm().cmbChangeWallpaperInterval()->height());
  EXPECT_EQ(frm().txtCacheSize()->height(), frm().cmbChangeWallpaperInterval()->height());
  EXPECT_EQ(frm().form()->width(), Module1Windows::TwipsToPixelsX(8400));
}

TEST_F(Settings, EveryKeyAbsentShowsTheDesignStates) {
  writeSettings("[PavluneSettings]\r\nlanguage=en\r\n");
  frm().Load();
  EXPECT_FALSE(frm().form()->isVisible());
  for (QCheckBox* b : {frm().chkRunInTray(), frm().chkRememberMainWinSize(), frm().chkAutoUpdates()})
    EXPECT_TRUE(b->isChecked()) << b->text().toStdString();
  for (QCheckBox* b : {frm().chkAutoChangeWallpaper(), frm().optRandomWallpaper(), frm().optWallpaperFromTheCategory(),
                       frm().optLocalWallpapers(), frm().chkShowNotifications(), frm().chkCache(),
                       frm().chkWelcomeNotice()})
    EXPECT_FALSE(b->isChecked()) << b->text().toStdString();
  EXPECT_TRUE(frm().optDoNothing()->isChecked());
  EXPECT_FALSE(frm().optOpenSelectedSection()->isChecked());
  for (QComboBox* l : {frm().cmbChangeWallpaperInterval(), frm().cmbStartSection(), frm().cmbClickFromTraySection()})
    EXPECT_EQ(l->currentIndex(), 0);
  EXPECT_EQ(frm().txtChangeWallpaperInterval()->text(), "");
  EXPECT_EQ(frm().txtCacheSize()->text(), "0");
  // Saved as shown: the empty interval becomes 5, the cache limit 0, the section count 0.
  frm().cmdSave_Click();
  EXPECT_FALSE(frm().IsLoaded());
  EXPECT_EQ(saved("txtChangeWallpaperInterval"), "5");
  EXPECT_EQ(saved("txtCacheSize"), "0");
  EXPECT_EQ(saved("chkRunInTray"), "1");
  EXPECT_EQ(saved("chkAutoChangeWallpaper"), "0");
  EXPECT_EQ(saved("optDoNothing"), "True");
  EXPECT_EQ(saved("optOpenSelectedSection"), "False");
  EXPECT_EQ(saved("cmbClickFromTraySection"), "0");
  EXPECT_EQ(saved("SelectedCategories", "count"), "0");
}

TEST_F(Settings, EveryOptionRoundTripsThroughSave) {
  // Every key away from the template's value.
  const std::vector<std::pair<QString, QString>> values = {
      {"chkRunInTray", "0"},           {"chkAutoChangeWallpaper", "1"},      {"txtChangeWallpaperInterval", "120"},
      {"cmbChangeWallpaperInterval", "1"}, {"optRandomWallpaper", "1"},      {"optWallpaperFromTheCategory", "1"},
      {"optLocalWallpapers", "1"},     {"chkRememberMainWinSize", "0"},     {"optDoNothing", "False"},
      {"optOpenSelectedSection", "True"}, {"cmbStartSection", "3"},         {"cmbClickFromTraySection", "4"},
      {"chkShowNotifications", "1"},   {"chkAutoUpdates", "0"},             {"chkCache", "1"},
      {"txtCacheSize", "250"},         {"chkWelcomeNotice", "1"},
  };
  QString text = "[PavluneSettings]\r\nlanguage=en\r\nwinState=3\r\n";
  for (const auto& [k, v] : values) text += k + "=" + v + "\r\n";
  writeSettings(text);
  frm().Show();
  // The handlers followed the values: the automatic-change controls, the start section and
  // the cache limit are enabled.
  EXPECT_TRUE(frm().txtChangeWallpaperInterval()->isEnabled());
  EXPECT_TRUE(frm().optLocalWallpapers()->isEnabled());
  EXPECT_TRUE(frm().cmbStartSection()->isEnabled());
  EXPECT_TRUE(frm().txtCacheSize()->isEnabled());
  EXPECT_TRUE(frm().optOpenSelectedSection()->isChecked());
  EXPECT_FALSE(frm().optDoNothing()->isChecked());
  EXPECT_EQ(frm().cmbClickFromTraySection()->currentIndex(), 4);
  frm().cmdSave_Click();
  for (const auto& [k, v] : values) EXPECT_EQ(saved(k), v) << k.toStdString();
  EXPECT_EQ(saved("language"), "en");
  EXPECT_EQ(saved("winState"), "3");  // keys the window does not own stay
  // The autostart entry followed chkRunInTray=0, then 1.
  const QString run = QString::fromUtf16(Module1::kRunKey), name = QString::fromUtf16(Module1::kRunValue);
  EXPECT_FALSE(platform::Registry::GetString(platform::Registry::CurrentUser, run, name).has_value());

  // And back: a change made in the window is what the file gets.
  frm().Show();
  frm().chkRunInTray()->setChecked(true);
  frm().optDoNothing()->setChecked(true);
  EXPECT_FALSE(frm().cmbStartSection()->isEnabled());
  frm().cmbStartSection()->setCurrentIndex(2);
  frm().cmdSave_Click();
  EXPECT_EQ(saved("chkRunInTray"), "1");
  EXPECT_EQ(saved("optDoNothing"), "True");
  EXPECT_EQ(saved("optOpenSelectedSection"), "False");
  EXPECT_EQ(saved("cmbStartSection"), "2");
  EXPECT_TRUE(platform::Registry::GetString(platform::Registry::CurrentUser, run, name).has_value());
}

// Settings that the file cannot take (a read-only data folder) are not acted on: the cause is
// shown, the window stays open, the file and the settings in memory keep their old values and
// the autostart entry is not touched.
TEST_F(Settings, ASaveThatCannotBeWrittenChangesNothing) {
  writeSettings("[PavluneSettings]\r\nlanguage=en\r\nchkRunInTray=0\r\n");
  const QByteArray old = testsupport::ReadAll(ini());
  const QString run = QString::fromUtf16(Module1::kRunKey), name = QString::fromUtf16(Module1::kRunValue);
  frm().Show();
  frm().chkRunInTray()->setChecked(true);
  const int r = testsupport::InChildWithReadOnlyFolder(env.dataDir(), [&] {
    frm().cmdSave()->click();
    return boxes.size() == 1 && boxes[0].text.startsWith(ini() + ": ") && boxes[0].icon == QMessageBox::Critical &&
           frm().IsLoaded() && Module1::Setting("chkRunInTray") == "0" &&
           !platform::Registry::GetString(platform::Registry::CurrentUser, run, name).has_value();
  });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(testsupport::ReadAll(ini()), old);
  EXPECT_FALSE(platform::Registry::GetString(platform::Registry::CurrentUser, run, name).has_value());
  // With room the same save goes through.
  frm().cmdSave()->click();
  EXPECT_EQ(saved("chkRunInTray"), "1");
  EXPECT_FALSE(frm().IsLoaded());
  EXPECT_TRUE(platform::Registry::GetString(platform::Registry::CurrentUser, run, name).has_value());
}

TEST_F(Settings, UnconvertibleValuesKeepTheDesignState) {
  writeSettings(
      "[PavluneSettings]\r\nchkRunInTray=yes\r\nchkAutoUpdates=7\r\noptDoNothing=maybe\r\ncmbStartSection=9\r\n"
      "cmbClickFromTraySection=-1\r\nchkCache=2\r\ntxtCacheSize=12.5abc\r\n");
  frm().Load();
  EXPECT_TRUE(frm().chkRunInTray()->isChecked());
  EXPECT_TRUE(frm().chkAutoUpdates()->isChecked());
  EXPECT_TRUE(frm().optDoNothing()->isChecked());
  EXPECT_EQ(frm().cmbStartSection()->currentIndex(), 0);
  EXPECT_EQ(frm().cmbClickFromTraySection()->currentIndex(), 0);
  // A grayed box counts as not unchecked: the cache limit is enabled.
  EXPECT_EQ(frm().chkCache()->checkState(), Qt::PartiallyChecked);
  EXPECT_TRUE(frm().txtCacheSize()->isEnabled());
  EXPECT_EQ(frm().txtCacheSize()->text(), "125");  // leading number 12.5, then the digit filter
  frm().cmdSave_Click();
  EXPECT_EQ(saved("chkCache"), "2");
}

TEST_F(Settings, IntervalAndCacheLimitAreNormalisedOnSave) {
  struct Case {
    QString stored, unit, shown, saved;
  };
  const std::vector<Case> cases = {
      {"3", "0", "3", "5"},   {"3", "1", "3", "3"},   {"", "0", "", "5"},        {"", "1", "", "5"},
      {"1000", "1", "100", "100"}, {"4", "0", "4", "5"}, {"5", "0", "5", "5"}, {"007", "1", "007", "007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.stored + "/" + c.unit).toStdString());
    writeSettings("[PavluneSettings]\r\ntxtChangeWallpaperInterval=" + c.stored +
                  "\r\ncmbChangeWallpaperInterval=" + c.unit + "\r\ntxtCacheSize=0042\r\n");
    frm().Load();
    EXPECT_EQ(frm().txtChangeWallpaperInterval()->text(), c.shown);
    EXPECT_EQ(frm().txtCacheSize()->text(), "42");
    frm().txtCacheSize()->setText("007");
    frm().cmdSave_Click();
    EXPECT_EQ(saved("txtChangeWallpaperInterval"), c.saved);
    EXPECT_EQ(saved("txtCacheSize"), "7");
  }
}

TEST_F(Settings, DigitFilterKeepsDigitsUpToTheLimit) {
  frm().Load();
  QLineEdit* interval = frm().txtChangeWallpaperInterval();
  interval->setText("123");
  interval->setCursorPosition(1);
  interval->insert("4");  // a fourth digit typed after the first
  EXPECT_EQ(interval->text(), "142");
  EXPECT_EQ(interval->cursorPosition(), 2);
  frm().txtCacheSize()->setText("12a3456");  // pasted
  EXPECT_EQ(frm().txtCacheSize()->text(), "12345");
  struct Case {
    QString in;
    int limit;
    QString out;
  };
  for (const Case& c : std::vector<Case>{{"", 3, ""}, {"abc", 3, ""}, {"1a2b3c4", 3, "123"}, {"\n9 9\t", 5, "99"},
                                         {QString::fromUtf8("١٢٣"), 5, ""}, {"000001", 5, "00000"}})
    EXPECT_EQ(frmSettings::DigitFilter(c.in, c.limit), c.out) << c.in.toStdString();
}

TEST_F(Settings, CategoriesOfTheLocalServiceAreListedAndSaved) {
  LocalService svc;
  ASSERT_TRUE(svc.ok());
  Module1::LoadCategories();
  const auto& items = Module1::Categories.Items;
  ASSERT_GE(items.size(), 3);
  // Selected: the second category, an id that matches none, and a count past the keys present.
  writeSettings(QStringLiteral("[PavluneSettings]\r\nlanguage=en\r\n[SelectedCategories]\r\ncount=5\r\n1=%1\r\n2=999999\r\n")
                    .arg(items[1].Id));
  frm().Load();
  QListWidget* list = frm().List1();
  ASSERT_EQ(list->count(), items.size());
  for (int i = 0; i < list->count(); ++i) {
    EXPECT_EQ(list->item(i)->text(), items[i].Name);
    EXPECT_EQ(list->item(i)->isSelected(), i == 1) << i;
  }
  // The user picks the first and the last instead.
  list->item(1)->setSelected(false);
  list->item(0)->setSelected(true);
  list->item(list->count() - 1)->setSelected(true);
  frm().cmdSave_Click();
  EXPECT_EQ(saved("SelectedCategories", "count"), "2");
  EXPECT_EQ(saved("SelectedCategories", "1"), QString::number(items[0].Id));
  EXPECT_EQ(saved("SelectedCategories", "2"), QString::number(items.last().Id));
  EXPECT_TRUE(platform::IsNulText(saved("SelectedCategories", "3")));

  // Reopened: the same two are selected; saving none writes the count 0 and no key.
  frm().Load();
  EXPECT_TRUE(frm().List1()->item(0)->isSelected());
  EXPECT_TRUE(frm().List1()->item(frm().List1()->count() - 1)->isSelected());
  frm().List1()->clearSelection();
  frm().cmdSave_Click();
  EXPECT_EQ(saved("SelectedCategories", "count"), "0");
  EXPECT_TRUE(platform::IsNulText(saved("SelectedCategories", "1")));
}

TEST_F(Settings, CategoryListTogglesKeepTheirOwnState) {
  frm().Show();
  QListWidget* list = frm().List1();
  frm().lblSelectCategory_Click();
  EXPECT_TRUE(list->isEnabled());
  frm().lblSelectCategory_Click();
  EXPECT_FALSE(list->isEnabled());
  frm().picSelectCategories_Click();
  EXPECT_TRUE(list->isEnabled());
  frm().Form_Click();  // a click on the background disables it at once; the Boolean stays True
  EXPECT_FALSE(list->isEnabled());
  EXPECT_TRUE(frm().CategoryPictureOn);
  // The window's variables survive an unload: the next click turns the Boolean back to False.
  frm().cmdCancel_Click();
  frm().Show();
  EXPECT_TRUE(frm().CategoryPictureOn);
  frm().picSelectCategories_Click();
  EXPECT_FALSE(frm().List1()->isEnabled());
  frm().picSelectCategories_Click();
  EXPECT_TRUE(frm().List1()->isEnabled());
  frm().List1_LostFocus();
  EXPECT_FALSE(frm().List1()->isEnabled());
}

TEST_F(Settings, CancelWritesNothingAndACheckBoxSetFromCodeRunsItsHandler) {
  const QByteArray before = [&] {
    QFile f(ini());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  frm().Show();
  frm().chkAutoChangeWallpaper()->setChecked(true);
  EXPECT_TRUE(frm().txtChangeWallpaperInterval()->isEnabled());
  EXPECT_TRUE(frm().optWallpaperFromTheCategory()->isEnabled());
  frm().chkCache()->setChecked(true);
  EXPECT_TRUE(frm().txtCacheSize()->isEnabled());
  frm().cmdCancel_Click();
  EXPECT_FALSE(frm().IsLoaded());
  QFile f(ini());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
  // Closing with the window's close button is a cancel too.
  frm().Show();
  frm().form()->close();
  EXPECT_FALSE(frm().IsLoaded());
}

TEST_F(Settings, LinksOpenThePhotosManagerAndTheSocialPage) {
  int photos = 0;
  frmSettings::OpenLocalPhotos = [&] { ++photos; };
  frm().Show();
  frm().lblMyPhotos_Click();
  EXPECT_EQ(photos, 1);
  EXPECT_TRUE(frm().IsLoaded());
  frm().lblTwitter_Click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].startsWith("https://"));
}

TEST_F(Settings, WritingTheUpdateLabelLoadsTheWindowHidden) {
  ASSERT_FALSE(frm().IsLoaded());
  frm().lblUpdate()->setText(Lang("frmsettings", "0026"));
  ASSERT_TRUE(frm().IsLoaded());
  EXPECT_FALSE(frm().form()->isVisible());
  frm().Show();
  EXPECT_TRUE(frm().form()->isVisible());
  EXPECT_EQ(frm().lblUpdate()->text(), Lang("frmSettings", "0026"));
  frm().Unload();
  frm().Show();
  EXPECT_EQ(frm().lblUpdate()->text(), Lang("frmSettings", "0024"));
}

TEST_F(Settings, UpdateLinkStates) {
  // No newer version: information box, the window stays.
  {
    VersionService svc("new");
    ASSERT_TRUE(svc.ok());
    frm().Show();
    frm().imgUpdate_Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Lang("frmsettings", "0027"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[0].title, "Pavlune Agent");
    EXPECT_TRUE(frm().IsLoaded());
  }
  // The check fails (no service): the failure message with the exclamation icon.
  {
    ScopedEnv dead("PAVLUNE_SERVICE_URL", "http://127.0.0.1:1/");
    boxes.clear();
    frm().imgUpdate_Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Lang("Updater", "0007"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
  }
  VersionService svc("99.0.0.1");
  ASSERT_TRUE(svc.ok());
  // A newer version declined: the label remembers it.
  boxes.clear();
  answer = QMessageBox::No;
  frm().imgUpdate_Click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, Lang("frmsettings", "0028"));
  EXPECT_EQ(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(frm().lblUpdate()->text(), Lang("frmsettings", "0026"));
  // The next click opens the update window without a new check: the settings window goes, the
  // installer is downloaded and started.
  boxes.clear();
  std::vector<QStringList> started;
  frmUpdate::StartProcess = [&](const QString& program, const QStringList& args) -> int64_t {
    started.push_back(QStringList{program} + args);
    return 4242;
  };
  frmUpdate::ElevationProgram = "pavlune-no-such-elevator";
  int exitTimer = 0;
  frmUpdate::OnInstallerStarted = [&] { ++exitTimer; };
  frmUpdate::Instance().InstallerStarted = false;
  frm().imgUpdate_Click();
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(frm().IsLoaded());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].first(), env.dataDir() + "update.exe");
  EXPECT_EQ(exitTimer, 1);
  EXPECT_FALSE(frmUpdate::Instance().IsLoaded());
  frmUpdate::Instance().InstallerStarted = false;
  frmUpdate::ElevationProgram = "pkexec";
}

TEST_F(Settings, AcceptedUpdateOpensTheUpdateWindow) {
  VersionService svc("99.0.0.1");
  ASSERT_TRUE(svc.ok());
  answer = QMessageBox::Yes;
  bool settingsOpenDuringUpdate = true;
  frmUpdate::StartProcess = [&](const QString&, const QStringList&) -> int64_t {
    settingsOpenDuringUpdate = frm().IsLoaded();
    return 0;  // refused: the label is set again and the agent runs on
  };
  frm().Show();
  frm().imgUpdate_Click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(settingsOpenDuringUpdate);
  ASSERT_TRUE(frm().IsLoaded());
  EXPECT_FALSE(frm().form()->isVisible());
  EXPECT_EQ(frm().lblUpdate()->text(), Lang("frmsettings", "0026"));
}

// ---- The window driven by the mouse and the keyboard: events go to the window at the place of
// a control and reach whatever widget lies under the pointer there.

namespace {

// A left click at the centre of w (or at pos inside it), delivered through its window.
void Click(QWidget* w, QPoint pos = {}) {
  // A check box or option button answers on its box and caption: clicked on its box.
  if (pos.isNull()) pos = qobject_cast<QAbstractButton*>(w) && !qobject_cast<QPushButton*>(w)
                              ? QPoint(8, w->height() / 2)
                              : w->rect().center();
  QTest::mouseClick(w, Qt::LeftButton, {}, pos);
  QCoreApplication::processEvents();
}

// The point of w's frame that lies outside its child label (the picture box around the link).
QPoint OutsideChild(QWidget* frame, QWidget* child) {
  const QRect c = child->geometry();
  for (int x = frame->width() - 2; x > 0; --x)
    if (!c.contains(x, frame->height() / 2)) return {x, frame->height() / 2};
  return {};
}

}  // namespace

// Fault: a click on the category link reached the frame and the window too, which toggled the
// list back; no category could be selected with the mouse.
TEST_F(Settings, CategoriesAreSelectedWithTheMouse) {
  LocalService svc;
  ASSERT_TRUE(svc.ok());
  Module1::LoadCategories();
  const auto& items = Module1::Categories.Items;
  ASSERT_GE(items.size(), 3);
  frm().Show();
  QListWidget* list = frm().List1();
  ASSERT_FALSE(list->isEnabled());

  Click(frm().lblSelectCategory());
  ASSERT_TRUE(list->isEnabled());
  EXPECT_TRUE(frm().CategoryLinkOn);
  EXPECT_FALSE(frm().CategoryPictureOn);  // the frame beneath saw nothing
  Click(list->viewport(), list->visualItemRect(list->item(2)).center());
  EXPECT_TRUE(list->item(2)->isSelected());
  Click(frm().cmdSave());
  EXPECT_FALSE(frm().IsLoaded());
  EXPECT_EQ(saved("SelectedCategories", "count"), "1");
  EXPECT_EQ(saved("SelectedCategories", "1"), QString::number(items[2].Id));

  // The frame around the link keeps its own toggle; a click on the background disables the list.
  frm().Show();
  list = frm().List1();
  ASSERT_TRUE(list->item(2)->isSelected());
  Click(frm().picSelectCategories(), OutsideChild(frm().picSelectCategories(), frm().lblSelectCategory()));
  EXPECT_TRUE(frm().CategoryPictureOn);
  EXPECT_TRUE(list->isEnabled());
  Click(frm().form(), QPoint(5, frm().form()->height() - 5));
  EXPECT_FALSE(list->isEnabled());
  EXPECT_TRUE(frm().CategoryPictureOn);
}

// Every clickable control, clicked or typed into, with what it does.
TEST_F(Settings, EveryControlAnswersItsInput) {
  VersionService svc("new");
  ASSERT_TRUE(svc.ok());
  int photos = 0;
  frmSettings::OpenLocalPhotos = [&] { ++photos; };
  frm().Show();
  frmSettings& s = frm();
  struct Case {
    const char* name;
    std::function<void()> input;
    std::function<bool()> effect;
  };
  const std::vector<Case> cases = {
      {"chkRunInTray", [&] { Click(s.chkRunInTray()); }, [&] { return !s.chkRunInTray()->isChecked(); }},
      {"chkAutoChangeWallpaper", [&] { Click(s.chkAutoChangeWallpaper()); },
       [&] {
         return s.chkAutoChangeWallpaper()->isChecked() && s.txtChangeWallpaperInterval()->isEnabled() &&
                s.cmbChangeWallpaperInterval()->isEnabled() && s.optRandomWallpaper()->isEnabled() &&
                s.optWallpaperFromTheCategory()->isEnabled() && s.optLocalWallpapers()->isEnabled();
       }},
      {"txtChangeWallpaperInterval",
       [&] {
         Click(s.txtChangeWallpaperInterval());
         s.txtChangeWallpaperInterval()->selectAll();
         QTest::keyClicks(s.txtChangeWallpaperInterval(), "4x56");
       },
       [&] { return s.txtChangeWallpaperInterval()->text() == "456"; }},
      {"cmbChangeWallpaperInterval", [&] { QTest::keyClick(s.cmbChangeWallpaperInterval(), Qt::Key_Down); },
       [&] { return s.cmbChangeWallpaperInterval()->currentIndex() == 1; }},
      {"optRandomWallpaper", [&] { Click(s.optRandomWallpaper()); }, [&] { return s.optRandomWallpaper()->isChecked(); }},
      {"optWallpaperFromTheCategory", [&] { Click(s.optWallpaperFromTheCategory()); },
       [&] { return s.optWallpaperFromTheCategory()->isChecked(); }},
      {"optLocalWallpapers", [&] { Click(s.optLocalWallpapers()); }, [&] { return s.optLocalWallpapers()->isChecked(); }},
      {"lblSelectCategory", [&] { Click(s.lblSelectCategory()); }, [&] { return s.List1()->isEnabled(); }},
      {"lblSelectCategory again", [&] { Click(s.lblSelectCategory()); }, [&] { return !s.List1()->isEnabled(); }},
      {"picSelectCategories", [&] { Click(s.picSelectCategories(), OutsideChild(s.picSelectCategories(), s.lblSelectCategory())); },
       [&] { return s.List1()->isEnabled() && s.CategoryPictureOn; }},
      {"window background", [&] { Click(s.form(), QPoint(5, s.form()->height() - 5)); },
       [&] { return !s.List1()->isEnabled(); }},
      {"lblMyPhotos", [&] { Click(s.lblMyPhotos()); }, [&] { return photos == 1 && s.IsLoaded(); }},
      {"chkRememberMainWinSize", [&] { Click(s.chkRememberMainWinSize()); },
       [&] { return !s.chkRememberMainWinSize()->isChecked(); }},
      {"chkAutoUpdates", [&] { Click(s.chkAutoUpdates()); }, [&] { return !s.chkAutoUpdates()->isChecked(); }},
      {"optOpenSelectedSection", [&] { Click(s.optOpenSelectedSection()); },
       [&] { return s.optOpenSelectedSection()->isChecked() && s.cmbStartSection()->isEnabled(); }},
      {"cmbStartSection", [&] { QTest::keyClick(s.cmbStartSection(), Qt::Key_Down); },
       [&] { return s.cmbStartSection()->currentIndex() == 1; }},
      {"optDoNothing", [&] { Click(s.optDoNothing()); },
       [&] { return s.optDoNothing()->isChecked() && !s.cmbStartSection()->isEnabled(); }},
      {"cmbClickFromTraySection", [&] { QTest::keyClick(s.cmbClickFromTraySection(), Qt::Key_End); },
       [&] { return s.cmbClickFromTraySection()->currentIndex() == 4; }},
      {"chkShowNotifications", [&] { Click(s.chkShowNotifications()); },
       [&] { return s.chkShowNotifications()->isChecked(); }},
      {"chkCache", [&] { Click(s.chkCache()); }, [&] { return s.chkCache()->isChecked() && s.txtCacheSize()->isEnabled(); }},
      {"txtCacheSize",
       [&] {
         Click(s.txtCacheSize());
         s.txtCacheSize()->selectAll();
         QTest::keyClicks(s.txtCacheSize(), "12a3456");
       },
       [&] { return s.txtCacheSize()->text() == "12345"; }},
      {"chkWelcomeNotice", [&] { Click(s.chkWelcomeNotice()); }, [&] { return s.chkWelcomeNotice()->isChecked(); }},
      {"lblTwitter", [&] { Click(s.lblTwitter()); },
       [&] { return opened.size() == 1 && opened[0] == frmSettings::kTwitterUrl; }},
      {"imgUpdate", [&] { Click(s.imgUpdate()); },
       [&] { return boxes.size() == 1 && boxes[0].text == Lang("frmsettings", "0027"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.input();
    EXPECT_TRUE(c.effect());
  }
  Click(s.cmdSave());
  EXPECT_FALSE(s.IsLoaded());
  const struct {
    const char* key;
    const char* value;
  } written[] = {
      {"chkRunInTray", "0"},          {"chkAutoChangeWallpaper", "1"}, {"txtChangeWallpaperInterval", "456"},
      {"cmbChangeWallpaperInterval", "1"}, {"optRandomWallpaper", "1"}, {"optWallpaperFromTheCategory", "1"},
      {"optLocalWallpapers", "1"},    {"chkRememberMainWinSize", "0"}, {"chkAutoUpdates", "0"},
      {"optDoNothing", "True"},       {"optOpenSelectedSection", "False"}, {"cmbStartSection", "1"},
      {"cmbClickFromTraySection", "4"}, {"chkShowNotifications", "1"}, {"chkCache", "1"},
      {"txtCacheSize", "12345"},      {"chkWelcomeNotice", "1"},
  };
  for (const auto& w : written) EXPECT_EQ(saved(w.key), w.value) << w.key;

  // Cancel: a change is dropped.
  frm().Show();
  Click(s.chkRunInTray());
  Click(s.cmdCancel());
  EXPECT_FALSE(s.IsLoaded());
  EXPECT_EQ(saved("chkRunInTray"), "0");
}

// An interval of 0 is accepted by typed input: in minutes it is saved as 5, in hours as it stands
// (the scheduler waits at least 5 minutes either way).
TEST_F(Settings, IntervalOfZeroIsSavedByTheUnitRule) {
  struct Case {
    const char* typed;
    int unit;
    const char* saved;
  };
  const Case cases[] = {{"0", 0, "5"}, {"000", 0, "5"}, {"0", 1, "0"}, {"000", 1, "000"}, {"1", 1, "1"}, {"2", 0, "5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + "/" + std::to_string(c.unit));
    boxes.clear();
    writeSettings("[PavluneSettings]\r\nchkAutoChangeWallpaper=1\r\ntxtChangeWallpaperInterval=15\r\n");
    frm().Show();
    frm().cmbChangeWallpaperInterval()->setCurrentIndex(c.unit);
    QLineEdit* box = frm().txtChangeWallpaperInterval();
    Click(box);
    box->selectAll();
    QTest::keyClicks(box, c.typed);
    ASSERT_EQ(box->text(), c.typed);
    Click(frm().cmdSave());
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(frm().IsLoaded());
    EXPECT_EQ(saved("txtChangeWallpaperInterval"), c.saved);
  }
}
