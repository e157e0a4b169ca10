// The favourites page rewritten from the local store, its thumbnails and local preview
// pictures, and the preview overlay behind its buttons.
#include "BhoHarness.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace bhotest;
using platform::DomList;
using platform::DomTarget;

namespace {

QStringList Column(platform::Dom& doc, DomList list, const QString& property) {
  QStringList out;
  for (const auto& row : doc.List(list, {property})) out << row.toArray().at(0).toVariant().toString();
  return out;
}

QStringList Containing(const QStringList& all, const QString& part) {
  QStringList out;
  for (const QString& s : all)
    if (s.contains(part)) out << s;
  return out;
}

// What the page shows for place n: its links, check box class, thumbnail and cell.
struct Place {
  QStringList wallpaperLinks;  // the two "/wallpaper/" links
  QString setLink, delLink, checkClass, thumb, thumbHeight, cellHeight;
};

std::vector<Place> ReadPlaces(Harness& h) {
  platform::Dom doc = h.Doc();
  const QStringList links = Column(doc, DomList::Links, "href");
  const QStringList wall = Containing(links, "/wallpaper/");
  const QStringList set = Containing(links, "/setwallpaper/");
  const QStringList del = Containing(links, "/delonefav/");
  std::vector<Place> places(42);
  for (int n = 0; n < 42; ++n) {
    Place& p = places[size_t(n)];
    p.wallpaperLinks = wall.mid(2 * n, 2);
    p.setLink = set.value(n);
    p.delLink = del.value(n);
    const QString sn = QString::number(n + 1);
    p.checkClass = doc.GetText(DomTarget::Id("check_hidden_" + sn), "className");
    p.thumb = doc.Call("return document.querySelector('#td_' + args + ' img').getAttribute('src');", sn).toString();
    p.thumbHeight = doc.Call("return String(document.querySelector('#td_' + args + ' img').height);", sn).toString();
    p.cellHeight = doc.GetText(DomTarget::Id("td_" + sn), "style.height");
  }
  return places;
}

// Clicks the preview button of place n.
bool ClickPreview(Harness& h, int n) {
  return h.Js("var b = document.querySelectorAll('img[src*=\"preview_1.png\"]');"
              "if (b.length < args) return false; b[args - 1].click(); return true;",
              n)
      .toBool();
}

// Page 2 of 50 favourites: place 1 is position 43 (record 8), place 8 the oldest, 9 to 42 stay.
TEST(BhoFavoritesPage, SecondPageOfFiftyOnAWideScreen) {
  Harness h(QStringLiteral("1920x1080"));
  ASSERT_TRUE(h.ok());
  h.SetFavorites(50);
  ASSERT_EQ(h.Load(h.Url("en/favorites/50/2")), h.Url("en/favorites/50/2"));
  const auto places = ReadPlaces(h);
  for (int n = 1; n <= 42; ++n) {
    SCOPED_TRACE(n);
    const Place& p = places[size_t(n - 1)];
    if (n <= 8) {
      const QString id = h.ids[50 - (42 + n)];  // record 50 - i + 1, counted from 1
      EXPECT_EQ(p.wallpaperLinks, (QStringList{h.Url("en/wallpaper/" + id + ".htm"),
                                               h.Url("en/wallpaper/" + id + "/1920x1080.htm")}));
      EXPECT_EQ(p.setLink, h.Url("setwallpaper/" + id));
      EXPECT_EQ(p.delLink, h.Url("delonefav/" + id));
      EXPECT_EQ(p.checkClass, id);
      EXPECT_EQ(p.thumb, "/pictures/186x105/" + id + ".jpg");
      EXPECT_EQ(p.thumbHeight, "105");
    } else {
      EXPECT_EQ(p.wallpaperLinks.value(0), h.Url(QStringLiteral("en/wallpaper/#wid_%1#.htm").arg(n)));
      EXPECT_EQ(p.setLink, h.Url("setwallpaper/#wid#"));
      EXPECT_EQ(p.delLink, h.Url("delonefav/#wid#"));
      EXPECT_EQ(p.checkClass, "");
      EXPECT_TRUE(p.thumb.contains("thumb_preloader_fav")) << p.thumb.toStdString();
    }
    EXPECT_EQ(p.cellHeight, "");
  }
  EXPECT_EQ(places[0].checkClass, "1008");
  EXPECT_EQ(places[7].checkClass, "1001");
}

// Three favourites on a normal screen: newest first, thumbnails of 186x140 in cells of 140 px.
TEST(BhoFavoritesPage, ThreeFavouritesNewestFirstOnANormalScreen) {
  Harness h(QStringLiteral("1280x1024"));
  ASSERT_TRUE(h.ok());
  h.SetFavorites(3);
  ASSERT_EQ(h.Load(h.Url("en/favorites")), h.Url("en/favorites/3"));
  const auto places = ReadPlaces(h);
  const QStringList expected{"1003", "1002", "1001"};
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const Place& p = places[size_t(n - 1)];
    const QString& id = expected[n - 1];
    EXPECT_EQ(p.wallpaperLinks.value(1), h.Url("en/wallpaper/" + id + "/1280x1024.htm"));
    EXPECT_EQ(p.checkClass, id);
    EXPECT_EQ(p.thumb, "/pictures/186x140/" + id + ".jpg");
    EXPECT_EQ(p.thumbHeight, "140");
    EXPECT_EQ(p.cellHeight, "140px");
  }
  EXPECT_EQ(places[3].cellHeight, "");
  EXPECT_EQ(places[3].thumbHeight, "105");
}

// A page number that is not a number fills nothing.
TEST(BhoFavoritesPage, PageThatIsNotANumberFillsNothing) {
  Harness h;
  ASSERT_TRUE(h.ok());
  h.SetFavorites(5);
  ASSERT_EQ(h.Load(h.Url("en/favorites/5/x")), h.Url("en/favorites/5/x"));
  const auto places = ReadPlaces(h);
  EXPECT_EQ(places[0].setLink, h.Url("setwallpaper/#wid#"));
  EXPECT_EQ(places[0].checkClass, "");
}

// Local preview pictures: shown (really loaded) by the object that the agent attached, for the
// favourites whose file exists.
TEST(BhoFavoritesPage, LocalThumbnailShownWhenAttachedBySetIE) {
  Harness h(QStringLiteral("1920x1080"), Attach::SetIE);
  ASSERT_TRUE(h.ok());
  h.SetFavorites(2);
  WriteBmp(h.DataDir() + "favorites/preview/186x105/1001.bmp", 31, 17);
  ASSERT_EQ(h.Load(h.Url("en/favorites")), h.Url("en/favorites/2"));
  const auto places = ReadPlaces(h);
  EXPECT_EQ(places[0].thumb, "/pictures/186x105/1002.jpg");
  EXPECT_EQ(places[1].thumb, "pavlune-preview:/186x105/1001.bmp");
  // The engine really shows the bitmap.
  EXPECT_TRUE(WaitFor([&] {
    return h.Js("var i = document.querySelector('#td_2 img'); return i.complete ? i.naturalWidth : -1;").toInt() == 31;
  }));
}

// Inside the ordinary browser (attached through SetSite) the site's pictures are always shown.
// The hosted flag lives as long as the thread, so this runs in a process of its own.
TEST(BhoFavoritesPage, SiteThumbnailsWhenAttachedThroughTheSite) {
  if (qEnvironmentVariable("PAVLUNE_BHO_CHILD") != "1") {
    QProcess child;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("PAVLUNE_BHO_CHILD", "1");
    child.setProcessEnvironment(e);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=BhoFavoritesPage.SiteThumbnailsWhenAttachedThroughTheSite"});
    ASSERT_TRUE(child.waitForFinished(90000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    return;
  }
  Harness h(QStringLiteral("1280x1024"), Attach::SetSite);
  ASSERT_TRUE(h.ok());
  h.SetFavorites(2);
  WriteBmp(h.DataDir() + "favorites/preview/186x140/1001.bmp", 31, 17);
  WriteBmp(h.DataDir() + "favorites/preview/640x480/1002.bmp", 64, 48);
  ASSERT_EQ(h.Load(h.Url("en/favorites")), h.Url("en/favorites/2"));
  const auto places = ReadPlaces(h);
  EXPECT_EQ(places[1].thumb, "/pictures/186x140/1001.jpg");
  ASSERT_TRUE(ClickPreview(h, 1));
  ASSERT_TRUE(WaitFor([&] { return h.Doc().GetText(DomTarget::Id("overlay"), "style.display") == "block"; }));
  EXPECT_EQ(h.Js("return document.getElementById('preview_image_normal').getAttribute('src');").toString(),
            "/pictures/640x480/1002.jpg");
}

// The overlay for a click on a preview button, on both screen shapes.
TEST(BhoPreviewOverlay, FilledAndShownForTheClickedFavourite) {
  struct Case {
    const char* screen;
    const char* shape;
    const char* other;
    const char* size;
  };
  const Case cases[] = {{"1280x1024", "normal", "wide", "640x480"}, {"1920x1080", "wide", "normal", "640x360"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    Harness h(QString::fromLatin1(c.screen));
    ASSERT_TRUE(h.ok());
    h.SetFavorites(3);
    const QString S = QString::fromLatin1(c.shape);
    // A local preview exists for 1003 only (place 1).
    WriteBmp(h.DataDir() + "favorites/preview/" + c.size + "/1003.bmp", 64, 40);
    ASSERT_EQ(h.Load(h.Url("en/favorites")), h.Url("en/favorites/3"));

    ASSERT_TRUE(ClickPreview(h, 2));  // place 2: 1002, no local file
    ASSERT_TRUE(WaitFor([&] { return h.Doc().GetText(DomTarget::Id("overlay"), "style.display") == "block"; }));
    platform::Dom doc = h.Doc();
    for (const char* id : {"backdiv_preview_normal", "forediv_preview_normal", "backdiv_preview_wide",
                           "forediv_preview_wide"})
      EXPECT_EQ(doc.GetText(DomTarget::Id(id), "style.display"), "none") << id;
    EXPECT_EQ(doc.GetText(DomTarget::Id("preview_" + S), "style.display"), "block");
    // preview_load_ and buttons_ belong to the page's own script once the picture has loaded.
    EXPECT_EQ(doc.GetText(DomTarget::Id("px_" + S), "style.display"), "none");
    EXPECT_EQ(doc.GetText(DomTarget::Id(QString("preview_") + c.other), "style.display"), "none");
    EXPECT_EQ(h.Js("return document.getElementById(args).getAttribute('src');", "preview_image_" + S).toString(),
              QString("/pictures/") + c.size + "/1002.jpg");
    EXPECT_EQ(doc.GetText(DomTarget::Id("add_to_f_from_p_" + S), "innerHTML"), "");
    const QJsonObject setas =
        h.Js("var a = document.querySelector('#setas_' + args + ' a'); var i = a.querySelector('img');"
             "return { href: a.href, src: i.getAttribute('src'), over: i.getAttribute('onmouseover') };",
             S)
            .toObject();
    EXPECT_EQ(setas.value("href").toString(), h.Url("setwallpaper/1002"));
    EXPECT_EQ(setas.value("src").toString(), "/img/en_preview_div_set_as_desktop_background.png");
    EXPECT_EQ(setas.value("over").toString(), "this.src='/img/en_preview_div_set_as_desktop_background_hover.png'");
    const QJsonObject show =
        h.Js("var a = document.querySelector('#show_from_p_' + args + ' a'); var i = a.querySelector('img');"
             "return { href: a.getAttribute('href'), title: i.title, src: i.getAttribute('src') };",
             S)
            .toObject();
    EXPECT_EQ(show.value("href").toString(), "/en/wallpaper/1002.htm");
    EXPECT_EQ(show.value("title").toString(), "Open \"the\" <page>");  // [other] 0001, as text
    EXPECT_EQ(show.value("src").toString(), "/img/download_1.png");

    // The local preview of place 1 is really shown.
    ASSERT_TRUE(ClickPreview(h, 1));
    const QString local = QString("pavlune-preview:/") + c.size + "/1003.bmp";
    ASSERT_TRUE(WaitFor([&] {
      return h.Js("return document.getElementById(args).getAttribute('src');", "preview_image_" + S).toString() == local;
    }));
    EXPECT_TRUE(WaitFor([&] {
      return h.Js("var i = document.getElementById(args); return i.complete ? i.naturalWidth : -1;",
                  "preview_image_" + S)
                 .toInt() == 64;
    }));

    // The overlay's button is the set-as-wallpaper action.
    ASSERT_TRUE(h.Js("document.querySelector('#setas_' + args + ' a').click(); return true;", S).toBool());
    ASSERT_TRUE(h.WaitRuns(1));
    EXPECT_EQ(h.Runs(), QStringList{"1 [ asktowall:1003]"});
  }
}

// A page without the overlay element still gets the other elements set.
TEST(BhoPreviewOverlay, PageWithoutOverlayElement) {
  Harness h(QStringLiteral("1920x1080"));
  ASSERT_TRUE(h.ok());
  h.SetFavorites(1);
  ASSERT_EQ(h.Load(h.Url("en/favorites")), h.Url("en/favorites/1"));
  // The overlay's children move out of it, then it goes.
  ASSERT_TRUE(h.Js("var o = document.getElementById('overlay');"
                   "while (o.firstChild) document.body.appendChild(o.firstChild); o.remove(); return true;")
                  .toBool());
  ASSERT_TRUE(ClickPreview(h, 1));
  ASSERT_TRUE(WaitFor([&] { return h.Doc().GetText(DomTarget::Id("px_wide"), "style.display") == "none"; }));
  EXPECT_EQ(h.Doc().GetText(DomTarget::Id("preview_wide"), "style.display"), "block");
  EXPECT_TRUE(h.Doc().GetText(DomTarget::Id("setas_wide"), "innerHTML").contains("setwallpaper/1001"));
}

// The preview scheme serves the preview folders' pictures to the site's pages and nothing else.
TEST(BhoPreviewScheme, ServesOnlyPreviewPicturesToTheSite) {
  Harness h(QStringLiteral("1920x1080"), Attach::SetIE);
  ASSERT_TRUE(h.ok());
  const QString preview = h.DataDir() + "favorites/preview/";
  WriteBmp(preview + "186x105/1001.bmp", 5, 4);
  WriteBmp(preview + "640x480/1001.bmp", 6, 4);
  WriteBmp(preview + "999x999/1001.bmp", 7, 4);
  WriteBmp(h.DataDir() + "favorites/1001.bmp", 8, 4);
  WriteBmp(h.env.root() + "/outside.bmp", 9, 4);
  QFile::copy(preview + "186x105/1001.bmp", preview + "186x105/1001.txt");
  QFile::link(h.env.root() + "/outside.bmp", preview + "186x105/link.bmp");
  ASSERT_FALSE(h.Load(h.Url("en/games")).isEmpty());

  const QString probe =
      "return new Promise(function (done) {"
      "  var out = {}, left = args.length;"
      "  args.forEach(function (src) {"
      "    var i = new Image();"
      "    i.onload = function () { out[src] = i.naturalWidth; if (--left === 0) done(out); };"
      "    i.onerror = function () { out[src] = 0; if (--left === 0) done(out); };"
      "    i.src = src;"
      "  });"
      "});";
  const QStringList sources{
      "pavlune-preview:/186x105/1001.bmp",
      "pavlune-preview:/640x480/1001.bmp",
      "pavlune-preview:/999x999/1001.bmp",
      "pavlune-preview:/186x105/1001.txt",
      "pavlune-preview:/186x105/link.bmp",
      "pavlune-preview:/186x105/missing.bmp",
      "pavlune-preview:/186x105/..%2F..%2F1001.bmp",
      "pavlune-preview:/186x105/../../1001.bmp",
      "pavlune-preview:/favorites/1001.bmp",
  };
  auto load = [&](const QStringList& srcs) {
    QJsonObject result;
    if (!h.Js("window.__probe = null;"
              "var f = new Function('args', args.body); f(args.sources).then(function (r) { window.__probe = r; });"
              "return true;",
              QJsonObject{{"body", probe}, {"sources", QJsonArray::fromStringList(srcs)}})
             .toBool())
      return result;
    WaitFor([&] {
      const QJsonValue v = h.Js("return window.__probe;");
      if (!v.isObject()) return false;
      result = v.toObject();
      return true;
    });
    return result;
  };
  const QJsonObject result = load(sources);
  ASSERT_EQ(result.size(), sources.size());
  EXPECT_EQ(result.value(sources[0]).toInt(), 5);
  EXPECT_EQ(result.value(sources[1]).toInt(), 6);
  for (int i = 2; i < sources.size(); ++i) EXPECT_EQ(result.value(sources[i]).toInt(), 0) << sources[i].toStdString();

  // A page of another site gets nothing.
  ASSERT_FALSE(h.Load(QStringLiteral("http://localhost:%1/en/games").arg(h.service.port())).isEmpty());
  const QJsonObject other = load({sources[0]});
  ASSERT_EQ(other.size(), 1);
  EXPECT_EQ(other.value(sources[0]).toInt(), 0);
}

}  // namespace
