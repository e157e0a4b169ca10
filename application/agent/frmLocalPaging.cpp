// Paging, thumbnail painting, framing, panning and marking of the photos window.
#include "core/Module1Globals.h"
#include "core/Module1Language.h"
#include "core/mdlDataDir.h"
#include "core/mdlLocalPics.h"
#include "frmLocal.h"
#include "platform/Codec.h"
#include "platform/Numbers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>
#include <cmath>

using mdlLocalPics::LocalPicCount;
using mdlLocalPics::LocalPics;

namespace {

// Width of the picture area inside the 200-pixel frame. Drawn from x = 7, it ends at 193 and
// leaves 7 pixels on the right; the mouse-move bounds 7 < X < 193 use the same span.
constexpr int kThumbWidth = 186;
// Opaque black. In Position 2 it fills the part of the picture area that the fitted photo does not
// cover.
constexpr uint32_t kDesktopColour = 0xFF000000u;  // behind a fitted photo

// Handlers can run inside this call and change the page, the collection or the window, so callers
// check their state again after it.
void LetMessagesRun() { QCoreApplication::processEvents(); }
// Rounds through platform::RoundHalfEven and then truncates the result to int.
int Rounded(double v) { return int(platform::RoundHalfEven(v)); }

// Looks up a text of the frmLocal language section by key. A text that platform::IsNulText flags
// becomes an empty string.
QString LocalTxt(const char* key) {
  const QString t = Module1::LangText(QStringLiteral("frmLocal"), QString::fromLatin1(key));
  return platform::IsNulText(t) ? QString() : t;
}

}  // namespace

// Position 0 follows the global combo: its index plus one, so global index 1 draws as Position 2.
// Without the global combo it draws as 1. Any other position is drawn as stored.
int32_t frmLocal::DrawnPosition(int32_t position) const {
  if (position != 0) return position;
  return cmbPositionGlobal ? cmbPositionGlobal->currentIndex() + 1 : 1;
}

// The placeholder for a photo whose preview is not rendered yet. The frame is resized to 200 x
// (ThumbHeight + 51) only when its size differs, then the skin is painted over it.
void frmLocal::DrawEmptyFrame(int32_t s) {
  platform::Picture& frame = picThumb1[size_t(s)]->picture();
  if (frame.width() != 200 || frame.height() != ThumbHeight + 51) frame.resize(200, ThumbHeight + 51);
  PaintSkinInto(frame);
  picThumb1[size_t(s)]->refresh();
}

// The argument is ignored; the page comes from CurentPage. A call made while a fill runs (from a
// handler inside LetMessagesRun) only sets refillWanted_. The running FillPage then sees
// stillCurrent fail and returns, and the loop starts a new fill. It stops once a fill ends with no
// new request, or when the window is no longer loaded.
void frmLocal::ShowThumbs(int32_t) {
  if (!IsLoaded()) return;
  if (fillingPage_) {
    refillWanted_ = true;  // the running fill starts over once its current slot is done
    return;
  }
  fillingPage_ = true;
  do {
    refillWanted_ = false;
    FillPage();
  } while (refillWanted_ && IsLoaded());
  fillingPage_ = false;
  refillWanted_ = false;
}

// Returns true when the page is finished or there is nothing to draw. Returns false when messages
// ran and the window was reloaded (loads_ changed), was closed, or asked for another page. A first
// pass shows the frames; a second pass fills each slot's combo, preview and check box.
bool frmLocal::FillPage() {
  const uint32_t loads = loads_;
  // Messages ran: go on only while the window is the same and no new page was asked for.
  auto stillCurrent = [this, loads] { return IsLoaded() && loads_ == loads && !refillWanted_; };
  const int32_t P = VCount * HCount;
  if (P <= 0) return true;
  // The hover text named a photo of the page as it was; the pointer's next move names the new one.
  if (lblStatusBarText) lblStatusBarText->setText(QString());
  // Rounds up. For example, 25 photos at 12 per page gives 2 + 1 = 3 pages.
  const int32_t pages = LocalPicCount / P + (LocalPicCount % P != 0 ? 1 : 0);
  while (CurentPage > pages && CurentPage >= 0) --CurentPage;
  // Zero-based index of the page's first photo: page 3 with 12 per page gives 24. Page 0 or below
  // gives 0.
  int32_t first = std::max<int32_t>(0, (CurentPage - 1) * P);

  // Never more slots than frames exist, even when VCount * HCount is larger.
  const int32_t slotCount = std::min<int32_t>(P, int32_t(picThumb1.size()));
  if (slotCount <= 0) return true;
  if (LocalPicCount <= 0) {
    for (int s = 0; s < slotCount; ++s) picThumb1[size_t(s)]->hide();
    picScrolCont->hide();
    lblNoPics->show();
    return true;
  }
  picThumb1[0]->show();
  // A collection that fits on one page always starts at index 0, whatever CurentPage was.
  if (LocalPicCount <= P) first = 0;
  // FirstIndex is shared with PaintThumb and the slot handlers: slot s always means photo
  // FirstIndex + s.
  FirstIndex = first;

  // First pass: every slot with a photo is shown, and unrendered ones get the placeholder, so the
  // page layout appears before the slow preview loads.
  for (int s = 0; s < slotCount; ++s) {
    const int64_t idx = int64_t(first) + s;
    if (idx >= LocalPicCount || idx >= LocalPics.size()) continue;
    picThumb1[size_t(s)]->show();
    if (!LocalPics[qsizetype(idx)].Rendered) DrawEmptyFrame(s);
  }
  LetMessagesRun();
  if (!stillCurrent()) return false;

  // The item order fixes the mapping: a photo's Position value is the index of its item in this
  // list.
  const QStringList positions = {LocalTxt("0004"), LocalTxt("0001"), LocalTxt("0002"), LocalTxt("0003")};
  for (int s = 0; s < slotCount; ++s) {
    // The slot and its photo are taken afresh each time: handlers ran in between.
    if (s >= int(picThumb1.size()) || s >= int(cmbPosition.size()) || s >= int(chkThumb.size())) break;
    const int64_t k = int64_t(first) + s;
    if (k <= LocalPicCount - 1 && k < LocalPics.size()) {
      picThumb1[size_t(s)]->show();
      QComboBox* cmb = cmbPosition[size_t(s)];
      // Refilled only when the combo does not hold exactly four items. The blocker keeps clear and
      // addItems from reaching cmbPosition_Click.
      if (cmb->count() != 4) {
        const QSignalBlocker block(cmb);
        cmb->clear();
        cmb->addItems(positions);
      }
      const int32_t position = LocalPics[qsizetype(k)].Position;
      // IsLoading makes cmbPosition_Click ignore this programmatic change. A position outside the
      // list leaves the combo as it was.
      IsLoading = true;
      if (position >= 0 && position < cmb->count()) cmb->setCurrentIndex(position);
      IsLoading = false;
      // PaintThumb can let messages run itself (Positions 1 and 3), so the page is checked again
      // before its photo is used.
      PaintThumb(s, DrawnPosition(position));
      if (!stillCurrent()) return false;
      // The bounds are checked again because the collection may have changed while messages ran.
      if (k < LocalPics.size() && s < int(chkThumb.size()))
        chkThumb[size_t(s)]->setChecked(LocalPics[qsizetype(k)].Selected);
    } else {
      // Slots past the last photo of the collection stay hidden.
      picThumb1[size_t(s)]->hide();
    }
    LetMessagesRun();
    if (!stillCurrent()) return false;
  }
  // The page scroll control is only shown when there are two pages or more.
  picScrolCont->setVisible(pages >= 2);
  // The hint is seen only where the first frame is not.
  lblNoPics->setVisible(picThumb1[0]->isHidden());
  // Recomputed from FirstIndex. FirstIndex 24 at 12 per page gives page 3; a one-page collection
  // forced to index 0 gives page 1.
  CurentPage = FirstIndex / P + 1;
  lblPage->setText(QString::number(CurentPage) + QStringLiteral(" / ") + QString::number(pages));
  FitPageBox();
  return true;
}

// Draws photo FirstIndex + ThumbId into its slot by Position. Position 3 copies the _3 preview
// unscaled. Position 2 fits the whole _2 preview, centred on black. Position 1 fills the area from
// _1, crops it by the stored CropX/CropY, and makes the slot pannable. Other values draw no
// preview but still refresh and grey the frame.
void frmLocal::PaintThumb(int32_t ThumbId, int32_t Position) {
  if (!IsLoaded() || ThumbId < 0 || ThumbId >= int32_t(picThumb1.size()) || ThumbId >= int32_t(ThumbCache.size()))
    return;
  const int idx = FirstIndex + ThumbId;
  if (idx < 0 || idx >= LocalPics.size()) return;
  const mdlLocalPics::LocalPic& p = LocalPics[idx];
  ThumbCacheRecord& c = ThumbCache[size_t(ThumbId)];
  // The mark is kept in the slot cache as -1 or 0.
  const int32_t selected = p.Selected ? -1 : 0;
  // Same photo, framing and mark as the last drawing in this slot: nothing is redrawn.
  if (p.CacheId == c.CacheId && Position == c.Position && selected == c.Selected) return;
  c.CacheId = p.CacheId;
  c.Position = Position;
  c.Selected = selected;

  PicBox* box = picThumb1[size_t(ThumbId)];
  platform::Picture& frame = box->picture();
  const int T = ThumbHeight;
  if (frame.width() != 200 || frame.height() != T + 51) frame.resize(200, T + 51);
  ThumbViewRecord& view = ThumbView[size_t(ThumbId)];
  // Only a plain cache id names a preview file.
  const bool plainId = !p.CacheId.isEmpty() && !p.CacheId.contains(QLatin1Char('/')) &&
                       !p.CacheId.contains(QLatin1Char('\\')) && p.CacheId != QLatin1String("..") &&
                       p.CacheId != QLatin1String(".");
  // Preview files are named lp/<CacheId>_<n>.bmp in the data folder, with n the Position being
  // drawn.
  const QString base = mdlDataDir::GetDataDir() + QStringLiteral("lp/") + p.CacheId;
  // Copied now because messages can run before they are needed, and the collection can change
  // meanwhile.
  const double cropX = p.CropX, cropY = p.CropY;
  const bool marked = p.Selected;

  bool drawn = false;
  switch (Position) {
    case 3:
      view.Pannable = false;
      // Only the top-left 186 x T pixels of the preview are copied; nothing is scaled.
      if (plainId && picTmp.load(base + QStringLiteral("_3.bmp"))) {
        frame.blit(7, 7, picTmp, 0, 0, kThumbWidth, T);
        drawn = true;
        box->refresh();
        LetMessagesRun();
      }
      break;
    case 2:
      view.Pannable = false;
      // The slot's picSmall is reset to a black 186 x T picture and blitted first, clearing the
      // area around the fitted photo.
      if (plainId && picTmp.load(base + QStringLiteral("_2.bmp")) && picTmp.height() > 0 && picTmp.width() > 0) {
        platform::Picture& small = picSmall[size_t(ThumbId)];
        small = platform::Picture();
        small.resize(kThumbWidth, T, kDesktopColour);
        frame.blit(7, 7, small, 0, 0, kThumbWidth, T);
        const double w = picTmp.width(), h = picTmp.height();
        int W, H;
        // Fit: a photo narrower than ScreenRatio takes the full height. With T = 140 and
        // ScreenRatio above 0.75, a 300 x 400 photo becomes 105 x 140, left edge at 7 + 81 / 2 =
        // 47.5. A wider one, such as 800 x 400, becomes 186 x 93.
        if (w / h < ScreenRatio) {
          H = T;
          W = Rounded(w * T / h);
        } else {
          W = kThumbWidth;
          H = Rounded(h * kThumbWidth / w);
        }
        QPainter painter(&frame.image());
        // The clip keeps the scaled photo inside the picture area and off the frame border.
        painter.setClipRect(7, 7, kThumbWidth, T);
        painter.drawImage(QRectF(7 + (kThumbWidth - W) / 2.0, 7 + (T - H) / 2.0, W, H), picTmp.image());
        painter.end();
        drawn = true;
      }
      break;
    case 1:
      // Fill is the opposite choice to fit, so one side overflows the area. With T = 140, a 300 x
      // 400 photo becomes 186 x 248, leaving 108 rows to pan through.
      if (plainId && picload.load(base + QStringLiteral("_1.bmp")) && picload.height() > 0 && picload.width() > 0) {
        const double w = picload.width(), h = picload.height();
        int W, H;
        if (w / h < ScreenRatio) {
          W = kThumbWidth;
          H = Rounded(h * kThumbWidth / w);
        } else {
          H = T;
          W = Rounded(w * T / h);
        }
        platform::Picture& small = picSmall[size_t(ThumbId)];
        // A preview already at the target size is used as it is; otherwise it is smoothly scaled
        // and converted to RGB32.
        if (W == picload.width() && H == picload.height()) small = picload;
        else
          small = platform::Picture(picload.image()
                                        .scaled(std::max(1, W), std::max(1, H), Qt::IgnoreAspectRatio,
                                                Qt::SmoothTransformation)
                                        .convertToFormat(QImage::Format_RGB32));
        LetMessagesRun();
        // The window or ThumbView may have changed while messages ran, so the view record and the
        // frame are fetched again instead of reusing view and frame.
        if (!IsLoaded() || ThumbId >= int32_t(ThumbView.size())) return;
        ThumbViewRecord& v = ThumbView[size_t(ThumbId)];
        v.W = W;
        v.H = H;
        // Offsets are always zero or negative, whatever the sign of the stored crop. CropY -0.25
        // with H = 248 gives OffY = -62, so copying starts at source row 62.
        v.OffX = Rounded(-std::fabs(W * cropX));
        v.OffY = Rounded(-std::fabs(H * cropY));
        v.Pannable = true;
        picThumb1[size_t(ThumbId)]->picture().blit(7, 7, small, std::abs(v.OffX), std::abs(v.OffY), kThumbWidth, T);
        drawn = true;
      }
      break;
    default:
      break;
  }
  // Messages may have run in the Position 1 or 3 branch, so the window and the slot are checked
  // again.
  if (!IsLoaded() || ThumbId >= int32_t(picThumb1.size())) return;
  picThumb1[size_t(ThumbId)]->refresh();
  // Marked is grey, whether or not a preview could be drawn.
  if (marked) GrayThumb(ThumbId);
}

// Greys the whole frame picture, border included: each pixel becomes the rounded mean of its three
// channels, and alpha is kept. For example, (30, 60, 90) becomes 60, 60, 60.
void frmLocal::GrayThumb(int32_t ThumbId) {
  PicBox* box = picThumb1[size_t(ThumbId)];
  QImage& img = box->picture().image();
  if (img.isNull()) return;
  // RGB32 guarantees four bytes per pixel, so each scan line can be read as uint32_t values.
  if (img.format() != QImage::Format_RGB32) img = img.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const uint32_t v = row[x];
      const double sum = double(v & 0xFF) + double((v >> 8) & 0xFF) + double((v >> 16) & 0xFF);
      const uint32_t g = uint32_t(Rounded(sum / 3.0));
      row[x] = (v & 0xFF000000u) | (g << 16) | (g << 8) | g;
    }
  }
  box->refresh();
}

// No upper check is needed: FillPage pulls a page past the end back to the last page.
void frmLocal::cmdDown_Click() {
  ++CurentPage;
  ShowThumbs(CurentPage);
}

// Going back never goes below page 1.
void frmLocal::cmdUp_Click() {
  --CurentPage;
  if (CurentPage == 0) CurentPage = 1;
  ShowThumbs(CurentPage);
}

// ---------------------------------------------------------------------------------------
// Framing and marking

void frmLocal::cmbPosition_Click(int Index) {
  // IsLoading filters out the changes FillPage makes itself. Index is the slot, not the photo.
  if (IsLoading || !IsLoaded() || Index < 0 || Index >= int(cmbPosition.size())) return;
  const int idx = FirstIndex + Index;
  if (idx < 0 || idx >= LocalPics.size()) return;
  const int32_t position = cmbPosition[size_t(Index)]->currentIndex();
  if (position < 0) return;
  LocalPics[idx].Position = position;
  PaintThumb(Index, DrawnPosition(position));
  // After a framing change the slot's check box is unchecked.
  if (IsLoaded() && Index < int(chkThumb.size())) chkThumb[size_t(Index)]->setChecked(false);
}

void frmLocal::cmbPositionGlobal_Click() {
  if (IsLoading || !IsLoaded()) return;
  // Stored at once, so that the helper program frames a photo of Position 0 as it is drawn.
  const int index = cmbPositionGlobal->currentIndex();
  // Only indexes 0 to 2 are stored, and only when a settings file is named. The page is redrawn in
  // every case, since Position 0 photos follow this combo.
  if (index >= 0 && index <= 2 && !Module1::SettingsIni.FileName().isEmpty()) {
    Module1::SettingsIni.setValue(QStringLiteral("PavluneSettings"), QStringLiteral("PositionGlobal"),
                                  QString::number(index));
    Module1::SettingsIni.UpdateFile();
  }
  ShowThumbs(CurentPage);
}

// Stores the mark and the combo's framing on the photo, then repaints; a marked photo comes out
// grey. CheckRemoveButton also runs during loading.
void frmLocal::chkThumb_Click(int Index) {
  if (!IsLoaded() || Index < 0 || Index >= int(chkThumb.size())) return;
  if (!IsLoading) {
    const int idx = FirstIndex + Index;
    if (idx >= 0 && idx < LocalPics.size()) {
      LocalPics[idx].Selected = chkThumb[size_t(Index)]->isChecked();
      const int32_t position = cmbPosition[size_t(Index)]->currentIndex();
      if (position >= 0) LocalPics[idx].Position = position;
      PaintThumb(Index, DrawnPosition(LocalPics[idx].Position));
    }
  }
  CheckRemoveButton();
}

// SelectMode picks what the menu's items will do: true marks, false unmarks. The menu opens
// through the PopupMenu hook if set, otherwise at the pointer.
void frmLocal::cmdSelectAll_Click() {
  SelectMode = true;
  if (PopupMenu) PopupMenu(mnuSelect);
  else if (mnuSelect) mnuSelect->popup(QCursor::pos());
}

void frmLocal::cmdUnselectAll_Click() {
  SelectMode = false;
  if (PopupMenu) PopupMenu(mnuSelect);
  else if (mnuSelect) mnuSelect->popup(QCursor::pos());
}

// Covers every photo of the collection, not only the ones on the page.
void frmLocal::mnuSelectAll_Click() {
  for (auto& p : LocalPics) p.Selected = SelectMode;
  ShowThumbs(CurentPage);
  CheckRemoveButton();
}

void frmLocal::mnuOnThisPage_Click() {
  // Only the photos of the current page. FirstIndex 24 at 12 per page covers indexes 24 to 35, cut
  // at the end of the collection.
  const int32_t last = FirstIndex + VCount * HCount - 1;
  for (int32_t i = std::max<int32_t>(0, FirstIndex); i <= last && i < LocalPics.size(); ++i)
    LocalPics[i].Selected = SelectMode;
  ShowThumbs(CurentPage);
  CheckRemoveButton();
}

// ---------------------------------------------------------------------------------------
// Pointer on a frame

void frmLocal::picThumb1_MouseDown(int Index, int Button, int, double X, double Y) {
  // Button 1 starts a drag from the pointer and the slot's current offsets, and unchecks the slot.
  // Button 2 opens the context menu with mnuSetBG as its default action.
  if (!IsLoaded() || Index < 0 || Index >= int(picThumb1.size()) || Index >= int(ThumbView.size())) return;
  if (Button == 1) {
    DragThumb = Index;
    IsDragging = true;
    DragX = Rounded(X);
    DragY = Rounded(Y);
    DragOffX = ThumbView[size_t(Index)].OffX;
    DragOffY = ThumbView[size_t(Index)].OffY;
    chkThumb[size_t(Index)]->setChecked(false);
  } else if (Button == 2) {
    // One-based: slot 0 on a page starting at index 24 gives 25.
    MenuPicIndex = FirstIndex + Index + 1;
    mnuThumbContext->setDefaultAction(mnuSetBG);
    if (PopupMenu) PopupMenu(mnuThumbContext);
    else mnuThumbContext->popup(QCursor::pos());
  }
}

// The drag ends on any button release.
void frmLocal::picThumb1_MouseUp(int, int, int, double, double) { IsDragging = false; }

// On a pannable slot the move cursor shows over the picture area. A drag pans along the
// overflowing axis only: the horizontal one when W differs from 186, otherwise the vertical one.
void frmLocal::picThumb1_MouseMove(int Index, int, int, double X, double Y) {
  if (!IsLoaded() || Index < 0 || Index >= int(picThumb1.size()) || Index >= int(ThumbView.size())) return;
  const int idx = FirstIndex + Index;
  ThumbViewRecord& v = ThumbView[size_t(Index)];
  const int T = ThumbHeight;
  if (v.Pannable) {
    if (X > 7 && X < 193 && Y > 7 && Y < T + 7) picThumb1[size_t(Index)]->setCursor(Qt::SizeAllCursor);
    else picThumb1[size_t(Index)]->unsetCursor();
    if (IsDragging && Index == DragThumb) {
      const int dx = Rounded(DragX - X), dy = Rounded(DragY - Y);
      bool moved = false;
      if (v.W != kThumbWidth) {
        const int off = v.OffX - dx;
        // The offset stays within [-(W - 186), 0]; a step that would leave the range is dropped
        // whole, not clamped. With W = 300 and OffX = -100, moving the pointer 10 px left gives dx
        // = 10 and OffX = -110; the limit is -114.
        if (off <= 0 && -off <= v.W - kThumbWidth) {
          v.OffX = off;
          moved = true;
        }
      } else {
        const int off = v.OffY - dy;
        if (off <= 0 && -off <= v.H - T) {
          v.OffY = off;
          moved = true;
        }
      }
      if (moved && Index < int(picSmall.size())) {
        picThumb1[size_t(Index)]->picture().blit(7, 7, picSmall[size_t(Index)], std::abs(v.OffX), std::abs(v.OffY),
                                                 kThumbWidth, T);
        picThumb1[size_t(Index)]->refresh();
      }
      // The reference point moves with every event, so each step is relative to the previous one.
      DragX = Rounded(X);
      DragY = Rounded(Y);
      DragOffY = v.OffY;
      DragOffX = v.OffX;
      if (idx >= 0 && idx < LocalPics.size()) {
        // Crop is stored as a negative fraction: OffY -62 with H 248 gives -0.25, which PaintThumb
        // reads back through fabs.
        if (v.H != 0) LocalPics[idx].CropY = double(v.OffY) / double(v.H);
        if (v.W != 0) LocalPics[idx].CropX = double(v.OffX) / double(v.W);
      }
    }
  } else {
    picThumb1[size_t(Index)]->unsetCursor();
  }
  // The hovered photo's file name and dimensions go to the status bar.
  if (idx >= 0 && idx < LocalPics.size())
    lblStatusBarText->setText(LocalPics[idx].FileName + QStringLiteral(", ") + LocalPics[idx].Dimensions);
}

void frmLocal::picThumbsContainer_MouseMove() {
  // The pointer is between frames, where no photo is named.
  if (lblStatusBarText) lblStatusBarText->setText(QString());
}
