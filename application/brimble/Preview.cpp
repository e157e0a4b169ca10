/*
 * Shows the preview window for picture id: it starts the visible GUI, reads the screen, sizes the
 * picture box by the screen's shape and places the window near the lower right corner, kept on
 * top. It then downloads the picture in that size to tmp.jpg in the data folder and shows it.
 * False when there is no GUI or screen, or the download fails.
 */
#include "Module1.h"
#include "Run.h"

#include "Form2.h"
#include "Gui.h"
#include "platform/Numbers.h"
#include "platform/Picture.h"
#include "platform/Screen.h"

#include <QCoreApplication>
#include <QFile>
#include <QPixmap>

namespace brimble::Module1 {

void SetTopMost(QWidget* window) {
  if (!window) return;
  window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

bool ShowPreviewWindow(const QString& id) {
  if (!Gui::Ensure(Gui::Need::Visible, QStringLiteral("the progress window")) || !ReadScreen()) return false;
  Form2* form = LoadForm2();
  const bool wide = IsWideScreen(ScreenWidth, ScreenHeight);
  const QString size = wide ? QStringLiteral("186x105") : QStringLiteral("186x140");
  // A screen of ratio 1.5 or more, e.g. 1920x1080, gets a 186x105 box, any other 186x140.
  form->Picture1->setFixedSize(186, wide ? 105 : 140);
  form->imgClose->move(form->Picture1->width() - form->imgClose->width(), 0);
  form->show();
  form->hide();
  const int tx = platform::Screen::TwipsPerPixelX();
  const int ty = platform::Screen::TwipsPerPixelY();
  // At 15 twips per pixel a 1080-pixel screen gives 16200 minus the form's height minus 1200.
  form->MeTop = int(platform::RoundHalfEven(double(ScreenHeight) * ty - form->HeightTwips() - 1200));
  form->MeLeft = int(platform::RoundHalfEven(double(ScreenWidth) * tx - form->WidthTwips() - 500));
  SetTopMost(form);
  form->show();  // showing sizes the window and moves it to MeLeft, MeTop
  QCoreApplication::processEvents();
  form->Preloader->move((form->Picture1->width() - form->Preloader->width()) / 2,
                        (form->Picture1->height() - form->Preloader->height()) / 2);
  QCoreApplication::processEvents();

  const QString tmp = DataDir() + QLatin1String("tmp.jpg");
  if (!HttpGetFile(PictureUrl(size, id), tmp, true)) return false;
  platform::Picture preview;
  // A picture that does not load leaves the box empty, and the call still returns true.
  if (preview.loadForSize(tmp, form->Picture1->width(), form->Picture1->height())) form->Picture1->setPixmap(QPixmap::fromImage(preview.image()));
  form->Preloader->hide();
  QFile::remove(tmp);
  QCoreApplication::processEvents();
  return true;
}

}  // namespace brimble::Module1
