// Attachment and action links: the favourites redirect, the action words and their helper runs,
// the presence test and the deletions that wait for their runs.
#include "BhoHarness.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

using namespace bhotest;

namespace {

// The address that the favourites section of the local service ends up at.
TEST(BhoRedirect, FavouritesSectionCarriesTheLocalCount) {
  Harness h;
  ASSERT_TRUE(h.ok());
  struct Case {
    int favorites;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {5, "en/favorites", "en/favorites/5"},
      {0, "en/favorites", "en/favorites/0"},        // also with no favourites
      {0, "en/favorites/0", "en/favorites/0"},      // count 0 without favourites passes
      {5, "en/favorites/0", "en/favorites/5"},      // count 0 with favourites
      {5, "en/favorites/abc", "en/favorites/5"},    // not a number
      {5, "en/favorites/", "en/favorites/5"},       // empty count segment
      {5, "en/favorites/7/2", "en/favorites/7/2"},  // any other count passes, not compared
      {3, "de/favorites", "en/favorites/3"},        // the language comes from the settings
      {4, "en/games", "en/games"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    h.SetFavorites(c.favorites);
    EXPECT_EQ(h.Load(h.Url(c.path)), h.Url(c.expected));
  }
  // The redirect never starts the helper.
  EXPECT_TRUE(h.Runs().isEmpty());
}

// The host compared with its letter case: the favourites test is exact, the action gate is not.
// The browser engine itself writes host names in lower case, so only a direct call of the
// handler can bring a capital host.
TEST(BhoRedirect, HostInCapitals) {
  Harness h;
  ASSERT_TRUE(h.ok());
  h.SetFavorites(5);
  testsupport::ScopedEnv named("PAVLUNE_SERVICE_URL", QStringLiteral("http://localhost:%1/").arg(h.service.port()));
  const QString capital = QStringLiteral("http://LOCALHOST:%1/").arg(h.service.port());

  const qsizetype seen = h.log.events.size();
  bool cancel = false;
  h.bho->m_ie_BeforeNavigate2(h.browser.get(), capital + "en/favorites", cancel);
  EXPECT_FALSE(cancel);
  Pump(300);
  EXPECT_EQ(h.log.events.size(), seen) << h.log.events.join('\n').toStdString();  // no redirect

  cancel = false;
  h.bho->m_ie_BeforeNavigate2(h.browser.get(), capital + "setwallpaper/1004", cancel);
  EXPECT_TRUE(cancel);
  ASSERT_TRUE(h.WaitRuns(1));
  EXPECT_EQ(h.Runs(), QStringList{"1 [ asktowall:1004]"});

  // Through the engine the same address arrives in lower case and is redirected.
  EXPECT_EQ(h.Load(capital + "en/favorites"), QStringLiteral("http://localhost:%1/en/favorites/5").arg(h.service.port()));
}

// Each action word, in its letter case and others: cancelled with its exact helper arguments,
// or no action at all.
TEST(BhoActions, WordsStartTheHelperWithItsArguments) {
  Harness h;
  ASSERT_TRUE(h.ok());
  h.SetFavorites(3);
  struct Case {
    const char* path;
    const char* run;  // the helper's run, or null
    bool cancelled;
  };
  const Case cases[] = {
      {"add_to_favorites/1003", "1 [ brimble:1003]", true},
      {"setwallpaper/1002", "1 [ asktowall:1002]", true},
      {"en/setwallpaper/1002", nullptr, false},  // the word is the first path segment
      {"SetWallpaper/1002", nullptr, false},     // the word is compared exactly
      {"ADD_TO_FAVORITES/1003", nullptr, false},
      {"add_to_favorites", nullptr, false},      // no "/" after the word
      {"add_to_favorites/", nullptr, true},      // no id: no run
      {"add_to_favorites/10/03", nullptr, true}, // not one plain name: no run
      {"refresh/1", nullptr, false},             // the agent's word, not this object's
      {"add_to_favorites/1001", "1 [ brimble:1001]", true},
  };
  // The id rule that the helper program keeps: an id of 251 bytes still makes "<id>.bmp" a file
  // name; one byte more does not: no run.
  const std::string id255(251, '7'), id256(252, '7');
  const std::string longest = "add_to_favorites/" + id255, tooLong = "add_to_favorites/" + id256;
  const std::string longestRun = "1 [ brimble:" + id255 + "]";
  const Case longIds[] = {{longest.c_str(), longestRun.c_str(), true}, {tooLong.c_str(), nullptr, true}};
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(longIds), std::end(longIds));
  for (const Case& c : all) {
    SCOPED_TRACE(c.path);
    const QString url = h.Url(c.path);
    const qsizetype runs = h.Runs().size();
    const qsizetype seen = h.log.events.size();
    h.browser->Navigate(url);
    if (c.run) {
      ASSERT_TRUE(h.WaitRuns(int(runs) + 1));
      EXPECT_EQ(h.Runs().last(), QString::fromLatin1(c.run));
    }
    if (!c.cancelled) {
      const QString e = h.WaitNextDocument(seen);
      EXPECT_TRUE(e.endsWith(" " + url)) << e.toStdString();
    } else {
      // A cancelled address is never requested; a later action shows that nothing else ran.
      h.browser->Navigate(h.Url("add_to_favorites/sentinel"));
      ASSERT_TRUE(h.WaitRuns(int(runs) + (c.run ? 2 : 1)));
      EXPECT_EQ(h.Runs().last(), "1 [ brimble:sentinel]");
      EXPECT_FALSE(h.service.log().contains(QUrl(url).path() + " ")) << h.service.log().toStdString();
      for (qsizetype i = seen; i < h.log.events.size(); ++i)
        EXPECT_FALSE(h.log.events[i].startsWith("complete ") || h.log.events[i].startsWith("error "))
            << h.log.events[i].toStdString();
    }
  }
  EXPECT_EQ(h.Runs().filter("sentinel").size(), 7);
  EXPECT_EQ(h.Runs().size(), 11);
}

// The presence test shows its message first, then the action still happens.
TEST(BhoActions, PresenceTestShowsItsMessageThenActs) {
  Harness h;
  ASSERT_TRUE(h.ok());
  h.SetFavorites(1);
  QStringList shown;
  QStringList runsWhenShown;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown << box->windowTitle() + "|" + box->text();
      runsWhenShown = h.Runs();
      box->accept();
    }
  });
  closer.start(10);

  h.browser->Navigate(h.Url("add_to_favorites/1001?checkbho"));
  ASSERT_TRUE(h.WaitRuns(1));
  EXPECT_EQ(shown, QStringList{"Pavlune Agent|checkbho 4"});
  EXPECT_TRUE(runsWhenShown.isEmpty());
  EXPECT_EQ(h.Runs(), QStringList{"1 [ brimble:1001?checkbho]"});

  // Any other page with the word: the message, and the page is not loaded.
  const qsizetype seen = h.log.events.size();
  h.browser->Navigate(h.Url("en/games?checkbho"));
  ASSERT_TRUE(WaitFor([&] { return shown.size() == 2; }));
  Pump(200);
  for (qsizetype i = seen; i < h.log.events.size(); ++i)
    EXPECT_FALSE(h.log.events[i].startsWith("complete ")) << h.log.events[i].toStdString();
}

// A delete link of the favourites page: the helper's run is waited for, then the section is
// shown again with the count that the run left.
TEST(BhoActions, DeleteOneWaitsForTheRunThenShowsTheNewCount) {
  Harness h;
  ASSERT_TRUE(h.ok());
  h.SetFavorites(3);
  h.StoreAfterDeleting("1003", {"1001", "1002"});
  ASSERT_EQ(h.Load(h.Url("en/favorites")), h.Url("en/favorites/3"));

  const qsizetype seen = h.log.events.size();
  ASSERT_TRUE(h.ClickLink("/delonefav/1003"));  // place 1: the newest
  const QString e = h.WaitNextDocument(seen);
  EXPECT_EQ(e, "complete " + h.Url("en/favorites/2"));
  EXPECT_EQ(h.Runs(), QStringList{"1 [ delonefav:1003]"});
  EXPECT_EQ(h.Deletions(), (QStringList{"begin 1003", "end 1003"}));
  // The section without a count was asked for and redirected, never loaded as it is.
  EXPECT_TRUE(h.log.events.mid(seen).contains("before " + h.Url("en/favorites")));
}

// Delete several: every checked box in document order, each run waited for before the next;
// a box whose class name is not one plain name is skipped.
TEST(BhoActions, DeleteManyRunsOneWaitedDeletionPerCheckedBox) {
  Harness h;
  ASSERT_TRUE(h.ok());
  h.SetFavorites(4);
  h.StoreAfterDeleting("1004", {"1001", "1002", "1003"});
  h.StoreAfterDeleting("1002", {"1001", "1003"});
  ASSERT_EQ(h.Load(h.Url("en/favorites")), h.Url("en/favorites/4"));
  // Places 1 and 3 hold 1004 and 1002; place 2's box names no plain id.
  ASSERT_TRUE(h.Js("var ids = ['check_hidden_1', 'check_hidden_2', 'check_hidden_3'];"
                   "for (var i = 0; i < ids.length; i++) document.getElementById(ids[i]).checked = true;"
                   "document.getElementById('check_hidden_2').className = '../1003';"
                   "return true;")
                  .toBool());

  const qsizetype seen = h.log.events.size();
  ASSERT_TRUE(h.ClickLink("/delmany/"));
  EXPECT_EQ(h.WaitNextDocument(seen), "complete " + h.Url("en/favorites/2"));
  EXPECT_EQ(h.Runs(), (QStringList{"1 [ delonefav:1004]", "1 [ delonefav:1002]"}));
  EXPECT_EQ(h.Deletions(), (QStringList{"begin 1004", "end 1004", "begin 1002", "end 1002"}));
}

// With nothing checked no helper runs, and the section is shown again.
TEST(BhoActions, DeleteManyWithNothingCheckedOnlyReloads) {
  Harness h;
  ASSERT_TRUE(h.ok());
  h.SetFavorites(2);
  ASSERT_EQ(h.Load(h.Url("en/favorites")), h.Url("en/favorites/2"));
  const qsizetype seen = h.log.events.size();
  ASSERT_TRUE(h.ClickLink("/delmany/"));
  EXPECT_EQ(h.WaitNextDocument(seen), "complete " + h.Url("en/favorites/2"));
  EXPECT_TRUE(h.Runs().isEmpty());
}

// The real helper program deletes the favourite; the page comes back with the new count.
TEST(BhoActions, DeleteWithTheRealHelperProgram) {
  if (!QFileInfo::exists(testsupport::StagePath("brimble"))) GTEST_SKIP() << "brimble not built";
  Harness h(QStringLiteral("1920x1080"), Attach::SetIE, Helper::Real);
  ASSERT_TRUE(h.ok());
  h.SetFavorites(2);
  for (const QString& id : h.ids) WriteBmp(h.DataDir() + "favorites/" + id + ".bmp", 8, 8);
  ASSERT_EQ(h.Load(h.Url("en/favorites")), h.Url("en/favorites/2"));
  const qsizetype seen = h.log.events.size();
  ASSERT_TRUE(h.ClickLink("/delonefav/1002"));
  EXPECT_EQ(h.WaitNextDocument(seen, 60000), "complete " + h.Url("en/favorites/1"));
  EXPECT_FALSE(QFileInfo::exists(h.DataDir() + "favorites/1002.bmp"));
  EXPECT_TRUE(QFileInfo::exists(h.DataDir() + "favorites/1001.bmp"));
}

}  // namespace

// Fault: links carry ids percent-encoded, and the still-encoded text failed the plain-name check,
// so such an id could not be set, added or deleted from its own link. The decoded id is used;
// one that decodes to more than one plain name is still refused.
TEST(BhoActions, PercentEncodedIdsAreDecoded) {
  Harness h;
  ASSERT_TRUE(h.ok());
  h.SetFavorites(1);
  struct Case {
    const char* path;
    const char* run;  // null: no run
  };
  const Case cases[] = {
      {"setwallpaper/sea%20view", "1 [ asktowall:sea view]"},
      {"add_to_favorites/%C3%A9t%C3%A9", "1 [ brimble:\xC3\xA9t\xC3\xA9]"},
      {"add_to_favorites/50%25", "1 [ brimble:50%]"},
      {"delonefav/a%2Bb", "1 [ delonefav:a+b]"},
      {"add_to_favorites/..%2Fx", nullptr},
      {"add_to_favorites/%2E%2E", nullptr},
      {"setwallpaper/a%0Ab", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const qsizetype runs = h.Runs().size();
    h.browser->Navigate(h.Url(c.path));
    if (c.run) ASSERT_TRUE(h.WaitRuns(int(runs) + 1));
    else Pump(500);
    // A sentinel after each: every run before it has been made.
    h.browser->Navigate(h.Url("add_to_favorites/sentinel"));
    ASSERT_TRUE(WaitFor([&] { return h.Runs().size() > runs && h.Runs().last().contains("sentinel"); }));
    const QStringList made = h.Runs().mid(runs);
    if (c.run) {
      ASSERT_EQ(made.size(), 2) << made.join('\n').toStdString();
      EXPECT_EQ(made[0], QString::fromUtf8(c.run));
    } else {
      EXPECT_EQ(made.size(), 1) << made.join('\n').toStdString();
    }
  }
}
