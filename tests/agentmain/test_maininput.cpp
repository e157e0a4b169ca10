// The main window driven by the mouse and the keyboard: toolbar, address bar and news strip
// clicked where they stand, addresses typed into the bar, and what a person finds on the error
// pages.
#include "AgentHarness.h"
#include "core/Module1Globals.h"
#include "frmAbout.h"
#include "frmSettings.h"
#include "platform/web/Dom.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace agenttest;

namespace {

void Click(QWidget* w, Qt::KeyboardModifiers mods = {}) {
  QTest::mouseClick(w, Qt::LeftButton, mods, w->rect().center());
  QCoreApplication::processEvents();
}

void Type(QLineEdit* box, const QString& text) {
  Click(box);
  box->selectAll();
  QTest::keyClicks(box, text);
}

// Waits for a completed document whose address is url after the first `seen` events.
bool CompletesAfter(Agent& a, qsizetype seen, const QString& url) {
  return WaitFor([&] { return a.log.events.mid(seen).contains("complete " + url); });
}

// A foreign page, so that the address bar shows.
QString ShowForeignPage(Agent& a) {
  const QString foreign = QStringLiteral("http://localhost:%1/en/blog").arg(a.service.port());
  EXPECT_EQ(a.Load(foreign), "complete " + foreign);
  EXPECT_TRUE(a.f->picAdressBar.Visible());
  return foreign;
}

bool OnErrorPage(Agent& a) { return a.f->Browser->LocationURL().contains("/html/en_error.htm"); }

}  // namespace

// Every clickable control of the main window, clicked where it stands, with what it does.
TEST(AgentMainInput, EveryControlAnswersItsInput) {
  QTemporaryDir bin;
  // The user's browser: a stand-in that records the address it is given.
  {
    QFile opener(bin.path() + "/xdg-open");
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened.log\"\n");
    opener.close();
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  testsupport::ScopedEnv path("PATH", bin.path() + ":" + qEnvironmentVariable("PATH"));
  Agent a(Visible());
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  ASSERT_EQ(a.Load(a.Url("en/games")), "complete " + a.Url("en/games"));
  const QString foreign = QStringLiteral("http://localhost:%1/en/blog").arg(a.service.port());

  struct Case {
    const char* name;
    std::function<void()> setup;  // brings the control into view
    std::function<void()> input;
    std::function<bool(qsizetype seen)> effect;
  };
  const std::vector<Case> cases = {
      {"cmdHome", nullptr, [&] { Click(f.cmdHome); }, [&](qsizetype s) { return CompletesAfter(a, s, a.Url("en")); }},
      {"cmdBack", nullptr, [&] { Click(f.cmdBack); },
       [&](qsizetype s) { return CompletesAfter(a, s, a.Url("en/games")); }},
      {"cmdForward", nullptr, [&] { Click(f.cmdForward); }, [&](qsizetype s) { return CompletesAfter(a, s, a.Url("en")); }},
      {"cmdFavorites", nullptr, [&] { Click(f.cmdFavorites); },
       [&](qsizetype s) {
         return WaitFor([&] {
           for (const QString& e : a.log.events.mid(s))
             if (e.startsWith("complete " + a.Url("en/favorites/"))) return true;
           return false;
         });
       }},
      {"cmdRefresh", nullptr, [&] { Click(f.cmdRefresh); },
       [&](qsizetype s) { return CompletesAfter(a, s, f.RefreshUrl); }},
      {"txtAdress Enter", [&] { ShowForeignPage(a); },
       [&] {
         Type(f.txtAdress, a.Url("en/games"));
         QTest::keyClick(f.txtAdress, Qt::Key_Return);
       },
       [&](qsizetype s) { return CompletesAfter(a, s, a.Url("en/games")) && !f.picAdressBar.Visible(); }},
      {"txtAdress click selects the whole address", [&] { ShowForeignPage(a); },
       [&] {
         f.txtAdress->setCursorPosition(int(f.txtAdress->text().size()));
         QTest::mouseClick(f.txtAdress, Qt::LeftButton, {}, QPoint(f.txtAdress->width() - 3, f.txtAdress->height() / 2));
         Pump(50);
       },
       [&](qsizetype) { return f.txtAdress->selectedText() == f.txtAdress->text() && !f.txtAdress->text().isEmpty(); }},
      {"txtAdress Ctrl+Enter", [&] { ShowForeignPage(a); },
       [&] {
         Type(f.txtAdress, "pavlune-test-nowhere");
         QTest::keyClick(f.txtAdress, Qt::Key_Return, Qt::ControlModifier);
       },
       [&](qsizetype s) {
         // The address goes out, fails and ends on the error page.
         return f.txtAdress->text() == "http://www.pavlune-test-nowhere.com" &&
                WaitFor([&] { return a.log.events.mid(s).join('\n').contains("before http://www.pavlune-test-nowhere.com"); }) &&
                WaitFor([&] { return OnErrorPage(a) && !f.Browser->Busy(); }, 30000) &&
                // The error page's own document has completed: nothing of the failed address is
                // left to come after the next case's navigation.
                WaitFor([&] {
                  for (const QString& e : a.log.events.mid(s))
                    if (e.startsWith("complete ") && e.endsWith("/html/en_error.htm")) return true;
                  return false;
                });
       }},
      {"picGoToPage", [&] { ShowForeignPage(a); },
       [&] {
         f.txtAdress->setText(foreign + "?go");
         Click(f.picGoToPage);
       },
       [&](qsizetype s) { return CompletesAfter(a, s, foreign + "?go"); }},
      {"picOpenInBrowser", [&] { ShowForeignPage(a); }, [&] { Click(f.picOpenInBrowser); },
       [&](qsizetype) {
         return WaitFor([&] { return ReadLines(bin.path() + "/opened.log") == QStringList{foreign}; });
       }},
      {"lblRSSTitle",
       [&] {
         f.RssLink = a.Url("en/blog");
         f.lblRSSTitle->setText("News");
         f.ShowRss();
       },
       [&] { Click(f.lblRSSTitle); },
       [&](qsizetype s) { return CompletesAfter(a, s, a.Url("en/blog")) && !f.lblRSSTitle->isVisible(); }},
      {"cmdRSSClose", [&] { f.ShowRss(); }, [&] { Click(f.cmdRSSClose); },
       [&](qsizetype) { return !f.cmdRSSClose->isVisible() && !f.lblRSSTitle->isVisible(); }},
      {"cmdSaveWallpaper",
       [&] {
         const QString picture = a.Url("pictures/186x105/1000.jpg");
         ASSERT_EQ(a.Load(picture), "complete " + picture);
         frmMain::SaveDialogAnswer = [&] { return a.env.root() + "/clicked"; };
       },
       [&] { Click(f.cmdSaveWallpaper); },
       [&](qsizetype) {
         return WaitFor([&] { return !f.SaveFile && QFileInfo(a.env.root() + "/clicked.jpg").size() > 0; });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup) c.setup();
    Pump(100);
    ASSERT_TRUE(f.isVisible());
    const qsizetype seen = a.log.events.size();
    c.input();
    EXPECT_TRUE(c.effect(seen));
  }
  frmMain::SaveDialogAnswer = nullptr;

  // The menu bar: a click on the menu's title, then on its item.
  auto menuClick = [&](QMenu* menu, QAction* item) {
    QTest::mouseClick(f.menuBar, Qt::LeftButton, {}, f.menuBar->actionGeometry(menu->menuAction()).center());
    if (!WaitFor([&] { return menu->isVisible(); }, 5000)) return false;
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    Pump(100);
    return true;
  };
  const struct {
    const char* name;
    QMenu* menu;
    QAction* item;
    std::function<bool()> effect;
  } menus[] = {
      {"mnuOpenSettings", f.mnuSettings, f.mnuOpenSettings,
       [] { return frmSettings::Instance().IsLoaded() && frmSettings::Instance().form()->isVisible(); }},
      {"mnuAbout", f.mnuHelp, f.mnuAbout, [] { return frmAbout::Instance().IsLoaded(); }},
      {"mnuHide", f.mnuSettings, f.mnuHide, [&] { return !f.isVisible(); }},
  };
  for (const auto& m : menus) {
    SCOPED_TRACE(m.name);
    f.show();
    f.activateWindow();
    Pump(100);
    ASSERT_TRUE(menuClick(m.menu, m.item));
    EXPECT_TRUE(WaitFor(m.effect, 5000));
  }
}

// Fault: typed "about:" text ran as a page that could read local files and send them out. The
// address bar and the refresh action open only web addresses and installed pages.
TEST(AgentMainInput, TypedPageTextIsNotOpened) {
  Agent a(Visible());
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  const QString secret = a.env.root() + "/secret.txt";
  testsupport::WriteAll(secret, "hostname-secret");
  const QString foreign = ShowForeignPage(a);
  const QString hostile = "about:<script>fetch('" + QUrl::fromLocalFile(secret).toString() +
                          "').then(r => r.text()).then(t => window.open('" + a.Url("leak?") +
                          "' + t)).catch(e => window.open('" + a.Url("leak?blocked") + "'))</script>";
  const qsizetype seen = a.log.events.size();
  // Typed and sent with Enter, then with the go button.
  Type(f.txtAdress, hostile);
  ASSERT_EQ(f.txtAdress->text(), hostile);
  QTest::keyClick(f.txtAdress, Qt::Key_Return);
  Pump(300);
  Click(f.picGoToPage);
  Pump(300);
  EXPECT_EQ(f.Browser->LocationURL(), foreign);
  // The refresh action with the text still in the bar: the action's own address loads, the
  // text does not.
  f.Browser->Navigate(a.Url("refresh"));
  Pump(1500);
  for (const QString& e : a.log.events.mid(seen)) {
    EXPECT_FALSE(e.contains("about:")) << e.toStdString();
    EXPECT_FALSE(e.contains("leak")) << e.toStdString();
  }
  EXPECT_FALSE(f.Browser->LocationURL().startsWith("about:"));
  EXPECT_FALSE(a.service.log().contains("leak")) << a.service.log().toStdString();
  // A web address typed afterwards still goes.
  Type(f.txtAdress, a.Url("en/games"));
  const qsizetype before = a.log.events.size();
  QTest::keyClick(f.txtAdress, Qt::Key_Return);
  EXPECT_TRUE(CompletesAfter(a, before, a.Url("en/games")));
}

// Fault: Back from the error page reloaded the failed page, which failed again and showed the
// error page as a new entry. The toolbar's Back leaves it.
TEST(AgentMainInput, BackLeavesTheErrorPage) {
  Agent a(Visible());
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  ASSERT_EQ(a.Load(a.Url("en")), "complete " + a.Url("en"));
  ASSERT_EQ(a.Load(a.Url("en/games")), "complete " + a.Url("en/games"));
  f.Browser->Navigate(a.Url("en/no-such-page"));
  ASSERT_TRUE(WaitFor([&] { return OnErrorPage(a); }));
  Pump(300);
  const qsizetype seen = a.log.events.size();
  Click(f.cmdBack);
  ASSERT_TRUE(CompletesAfter(a, seen, a.Url("en/games")));
  Click(f.cmdBack);
  ASSERT_TRUE(CompletesAfter(a, seen, a.Url("en")));
  Click(f.cmdBack);  // the start of the history
  Pump(500);
  EXPECT_EQ(f.Browser->LocationURL(), a.Url("en"));
  for (const QString& e : a.log.events.mid(seen)) EXPECT_FALSE(e.contains("no-such-page")) << e.toStdString();
  // Forward goes to the error page again, not through the failed address.
  const qsizetype fwd = a.log.events.size();
  Click(f.cmdForward);
  ASSERT_TRUE(CompletesAfter(a, fwd, a.Url("en/games")));
  Click(f.cmdForward);
  ASSERT_TRUE(WaitFor([&] { return OnErrorPage(a); }));
  Pump(300);
  for (const QString& e : a.log.events.mid(fwd)) EXPECT_FALSE(e.contains("no-such-page")) << e.toStdString();
}

// Fault: the error page's retry link carried the address built in, not the service in use (the
// tests' service runs on a port of its own). Clicked, it retries the failed page.
TEST(AgentMainInput, ErrorPageRetriesTheServiceInUse) {
  Agent a(Visible());
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  ASSERT_NE(a.Url(""), QString("http://127.0.0.1:8471/"));
  f.Browser->Navigate(a.Url("en/no-such-page"));
  ASSERT_TRUE(WaitFor([&] { return OnErrorPage(a); }));
  QString href;
  ASSERT_TRUE(WaitFor([&] {
    href = f.Browser->Document().Call("var l = document.getElementById('retry'); return l ? l.href : '';", QJsonValue())
               .toString();
    return href == a.Url("refresh");
  }, 5000)) << href.toStdString();
  f.txtAdress->clear();
  const qsizetype seen = a.log.events.size();
  bool ok = false;
  f.Browser->Document().Call("document.getElementById('retry').click(); return true;", QJsonValue(), &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(WaitFor([&] { return a.log.events.mid(seen).contains("error " + a.Url("en/no-such-page")); }));
}

// Fault (cosmetic): the plain page shown when the error page itself is missing put its HTML
// source into the address bar and lost its margin.
TEST(AgentMainInput, PlainErrorPageKeepsTheBarAndItsMargin) {
  Agent a(Visible());
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  const QString foreign = ShowForeignPage(a);
  // A language without an error page of its own.
  Module1::SettingsIni.setValue("PavluneSettings", "language", "xx");
  const QString bad = QStringLiteral("http://127.0.0.1:1/x");  // nothing listens there
  f.txtAdress->setText(bad);
  Click(f.picGoToPage);
  ASSERT_TRUE(WaitFor([&] { return f.Browser->LocationURL().startsWith("about:"); }));
  ASSERT_TRUE(WaitFor([&] { return !f.Browser->Busy(); }));
  Pump(300);
  EXPECT_TRUE(f.picAdressBar.Visible());
  EXPECT_FALSE(f.txtAdress->text().contains("<")) << f.txtAdress->text().toStdString();
  EXPECT_EQ(f.txtAdress->text(), bad);
  const double left = f.Browser->Document()
                         .Call("return document.querySelector('p').getBoundingClientRect().left;", QJsonValue())
                         .toDouble();
  EXPECT_GE(left, 30);
}

// Fault (cosmetic): the box of a failed save was always titled "#75". Its number follows the cause.
TEST(AgentMainInput, SaveErrorNumberFollowsTheCause) {
  Agent a(Visible());
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  QDir().mkpath(a.env.root() + "/folder.jpg");
  const struct {
    QString target;
    const char* number;
  } cases[] = {
      {a.env.root() + "/no-such-folder/x", "76"},
      {a.env.root() + "/folder", "75"},  // ".jpg" is appended: a folder of that name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const QString picture = a.Url("pictures/186x105/1000.jpg");
    ASSERT_EQ(a.Load(picture), "complete " + picture);
    const qsizetype boxes = a.Boxes().size();
    frmMain::SaveDialogAnswer = [&] { return c.target; };
    Click(f.cmdSaveWallpaper);
    frmMain::SaveDialogAnswer = nullptr;
    ASSERT_TRUE(WaitFor([&] { return a.Boxes().size() > boxes; }, 10000));
    const QStringList box = a.Boxes().last().split('\t');
    ASSERT_GE(box.size(), 3);
    EXPECT_EQ(box[1], QStringLiteral("Download wallpaper error #") + c.number);
    EXPECT_FALSE(box[2].isEmpty());
  }
}
