// The toolbar skin: pressed, hover and normal pictures and the tracking of the hovered button.
#include "AgentHarness.h"
#include "frmTrayRss.h"
#include "frmTrayUpdate.h"

#include <QCursor>
#include <gtest/gtest.h>

using namespace agenttest;

namespace {

enum class Pic { Normal, Hover, Pressed, Other };

Pic Shows(frmMain& f, ToolButtonBox* b) {
  const frmMain::Skin* s = f.SkinOf(b);
  if (!s) return Pic::Other;
  if (b->PictureKey() == s->normal.cacheKey()) return Pic::Normal;
  if (!s->hover.isNull() && b->PictureKey() == s->hover.cacheKey()) return Pic::Hover;
  if (!s->pressed.isNull() && b->PictureKey() == s->pressed.cacheKey()) return Pic::Pressed;
  return Pic::Other;
}

}  // namespace

TEST(AgentSkin, PressHoverAndLeave) {
  Agent a({.settings = {{"", "optDoNothing", "False"}, {"", "cmbStartSection", "9"}}});
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  for (ToolButtonBox* b : {f.cmdHome, f.cmdFavorites, f.cmdRefresh, f.cmdBack, f.cmdForward, f.cmdSaveWallpaper, f.cmdRSSClose})
    EXPECT_EQ(Shows(f, b), Pic::Normal) << b->objectName().toStdString();
  // Every state is a picture of the button's own size.
  EXPECT_EQ(f.SkinOf(f.cmdHome)->hover.size(), QSize(60, 60));
  EXPECT_EQ(f.SkinOf(f.cmdRSSClose)->normal.size(), QSize(35, 60));
  EXPECT_TRUE(f.SkinOf(f.cmdRSSClose)->pressed.isNull());
  EXPECT_NE(f.SkinOf(f.cmdHome)->normal.toImage(), f.SkinOf(f.cmdHome)->hover.toImage());

  // Pressed, moved while held, released.
  f.ButtonMouseDown(f.cmdHome);
  EXPECT_EQ(Shows(f, f.cmdHome), Pic::Pressed);
  f.ButtonMouseMove(f.cmdHome);
  EXPECT_EQ(Shows(f, f.cmdHome), Pic::Pressed);
  EXPECT_EQ(f.HoverButton, f.cmdHome);
  EXPECT_TRUE(f.tmrMouseOver.isActive());
  f.ButtonMouseUp(f.cmdHome);
  EXPECT_EQ(Shows(f, f.cmdHome), Pic::Hover);

  // Straight onto cmdBack: cmdHome is put back by the hand-over.
  f.ButtonMouseMove(f.cmdBack);
  EXPECT_EQ(Shows(f, f.cmdBack), Pic::Hover);
  EXPECT_EQ(Shows(f, f.cmdHome), Pic::Normal);
  EXPECT_EQ(f.HoverButton, f.cmdBack);
  // From cmdBack onto cmdHome: cmdHome's list does not name cmdBack; the hand-over restores it.
  f.ButtonMouseMove(f.cmdHome);
  EXPECT_EQ(Shows(f, f.cmdBack), Pic::Normal);
  EXPECT_EQ(Shows(f, f.cmdHome), Pic::Hover);

  // The save button keeps its hover picture over the background; the timer restores it.
  f.cmdSaveWallpaper->show();
  f.ButtonMouseMove(f.cmdSaveWallpaper);
  EXPECT_EQ(Shows(f, f.cmdHome), Pic::Normal);
  f.imgToolbarBackground_MouseMove();
  EXPECT_EQ(Shows(f, f.cmdSaveWallpaper), Pic::Hover);
  QCursor::setPos(f.mapToGlobal(QPoint(5, 5)));  // over the page, not over the button
  f.tmrMouseOver_Timer();
  EXPECT_EQ(Shows(f, f.cmdSaveWallpaper), Pic::Normal);
  EXPECT_FALSE(f.tmrMouseOver.isActive());
  EXPECT_EQ(f.HoverButton, nullptr);

  // The address-bar buttons: pressed and normal only, never tracked.
  f.ButtonMouseDown(f.picGoToPage);
  EXPECT_EQ(Shows(f, f.picGoToPage), Pic::Pressed);
  f.ButtonMouseMove(f.picGoToPage);
  EXPECT_EQ(f.HoverButton, nullptr);
  f.ButtonMouseUp(f.picGoToPage);
  EXPECT_EQ(Shows(f, f.picGoToPage), Pic::Normal);
}

TEST(AgentSkin, BalloonClearedByItsTimer) {
  Agent a;
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  modTrayIcon::ShowTrayIcon(f.TrayRss.get(), "a news item", "Pavlune RSS", 4, 0, 50);
  EXPECT_EQ(f.TrayRss->BalloonText(), "a news item");
  EXPECT_TRUE(f.TrayRss->BalloonTimerActive());
  ASSERT_TRUE(WaitFor([&] { return !f.TrayRss->BalloonTimerActive(); }, 5000));
  EXPECT_TRUE(f.TrayRss->BalloonText().isEmpty());
  EXPECT_TRUE(f.TrayRss->IconShown());
  // A tip is cut to its field.
  modTrayIcon::ShowTrayIcon(f.TrayUpdate.get(), "x", QString(200, QChar('t')), 4, 1, 15000);
  EXPECT_EQ(f.TrayUpdate->Tip().size(), 128);
}
