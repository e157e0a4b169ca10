/*
 * Shows a small frameless window that stays on top without taking focus: a percentage strip, a
 * shaded edge and a 186x105 panel with a waiting animation. Timer1 polls the cursor and shows a
 * close button while the pointer is over the window; the button cancels the run. StartDownload
 * opens a WebRequest whose signals stream the reply into LocalPath. The signals update the
 * percentage from Content-Length. fPV goes from 0 to 1 (written) or 2 (failed) exactly once, and
 * that change emits downloadEnded.
 */
#include "Form2.h"

#include "Files.h"
#include "Module1.h"
#include "MsgBox.h"
#include "core/mdlDataDir.h"
#include "platform/Codec.h"
#include "platform/Numbers.h"
#include "platform/Screen.h"
#include "platform/WebRequest.h"

#include <QEvent>
#include <QFileInfo>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>

namespace brimble {

namespace {

// Waiting animation drawn by the program: twelve spokes turning, for when the installation
// has no rolling.gif.
class Spinner : public QWidget {
 public:
  // The spokes advance every 80 ms, so a full turn of 12 steps takes about a second; mouse events
  // pass through to the panel.
  explicit Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(32, 32);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(80);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      step_ = (step_ + 1) % 12;
      update();
    });
    timer_.start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < 12; ++i) {
      // The spoke at step_ has age 0 and is opaque; older spokes fade. With step_ = 3 and i = 5,
      // age is 10 and alpha is 1 - 10/13 ≈ 0.23.
      const int age = (step_ - i + 12) % 12;
      QColor c(0x2A, 0x6F, 0x97);
      c.setAlphaF(1.0 - age / 13.0);
      p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(0, -8), QPointF(0, -14));
      // Twelve turns of 30 degrees close the circle, so the painter ends where it started.
      p.rotate(-30);
    }
  }

 private:
  QTimer timer_;
  int step_ = 0;
};

QPixmap ClosePixmap() {
  QPixmap pm(16, 16);
  pm.fill(QColor(0x55, 0x55, 0x55));
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 2));
  p.drawLine(QPointF(4.5, 4.5), QPointF(11.5, 11.5));
  p.drawLine(QPointF(11.5, 4.5), QPointF(4.5, 11.5));
  return pm;
}

QPixmap ShadowPixmap(int height) {
  // At least one pixel tall, so a zero height still gives a drawable pixmap.
  QPixmap pm(6, qMax(1, height));
  QPainter p(&pm);
  // The gradient runs across the 6 px width: white at the strip side, blue-grey at the panel side.
  QLinearGradient g(0, 0, 6, 0);
  g.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
  g.setColorAt(1, QColor(0x9A, 0xB4, 0xC2));
  p.fillRect(pm.rect(), g);
  return pm;
}

constexpr int kLabelStrip = 50;  // the percentage's strip left of the shadow
constexpr int kShadow = 6;

// Text that IsNulText accepts becomes empty, so nothing shows instead.
QString Shown(const QString& t) { return platform::IsNulText(t) ? QString() : t; }

}  // namespace

Form2::Form2(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  // The tool window appears without taking focus from the active application.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  Label1 = new QLabel(QStringLiteral("0%"), this);
  Label1->setTextFormat(Qt::PlainText);
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setGeometry(0, 0, kLabelStrip, 20);

  imgShadow = new QLabel(this);
  imgShadow->setGeometry(kLabelStrip, 0, kShadow, 105);

  Picture1 = new QLabel(this);
  Picture1->setAutoFillBackground(true);
  QPalette pp = Picture1->palette();
  pp.setColor(QPalette::Window, QColor(0xC7, 0xE4, 0xF3));
  Picture1->setPalette(pp);
  Picture1->move(kLabelStrip + kShadow, 0);
  Picture1->setFixedSize(186, 105);

  // The close button is a child of the panel, hidden until Timer1 finds the cursor over the
  // window.
  imgClose = new QLabel(Picture1);
  imgClose->setPixmap(ClosePixmap());
  imgClose->setFixedSize(16, 16);
  imgClose->setCursor(Qt::PointingHandCursor);
  imgClose->installEventFilter(this);
  imgClose->hide();

  // Cursor polling every 250 ms replaces enter and leave events for showing the close button.
  Timer1.setInterval(250);
  connect(&Timer1, &QTimer::timeout, this, [this] { Timer1_Timer(); });
  Timer1.start();

  // Form_Load runs last because it places its animation and the close button on Picture1.
  Form_Load();
}

Form2::~Form2() { CloseDownloadFile(); }

void Form2::Form_Load() {
  // The waiting animation: the installation's html/rolling.gif, else our own drawing.
  const QString gif = mdlDataDir::GetInstallPath() + QLatin1String("/html/rolling.gif");
  // Parented to the form; an invalid movie is deleted at once and the drawn Spinner takes its
  // place.
  auto* movie = new QMovie(gif, QByteArray(), this);
  if (movie->isValid()) {
    auto* label = new QLabel(Picture1);
    label->setMovie(movie);
    movie->jumpToFrame(0);
    // Uses the size of the first frame, or 32x32 when that frame is empty.
    label->setFixedSize(movie->currentImage().size().isEmpty() ? QSize(32, 32) : movie->currentImage().size());
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    movie->start();
    Preloader = label;
  } else {
    delete movie;
    Preloader = new Spinner(Picture1);
  }
  // Top-right corner of the panel, raised above the animation label.
  imgClose->move(Picture1->width() - imgClose->width(), 0);
  imgClose->raise();
  imgClose->setToolTip(Shown(Module1::LangText(QStringLiteral("frmSettings"), QStringLiteral("0021"))));
}

int Form2::WidthTwips() const { return frameGeometry().width() * platform::Screen::TwipsPerPixelX(); }
int Form2::HeightTwips() const { return frameGeometry().height() * platform::Screen::TwipsPerPixelY(); }

void Form2::Form_Resize() {
  // Frameless: the client area is the whole window.
  const int clientW = Picture1->x() + Picture1->width();
  const int clientH = Picture1->height();
  setFixedSize(clientW, clientH);
  const int tx = platform::Screen::TwipsPerPixelX();
  const int ty = platform::Screen::TwipsPerPixelY();
  // MeLeft and MeTop are twips; for example 1500 twips at 15 twips per pixel places the window at
  // x = 100.
  move(int(platform::RoundHalfEven(double(MeLeft) / tx)), int(platform::RoundHalfEven(double(MeTop) / ty)));
  imgShadow->setGeometry(kLabelStrip, 0, kShadow, Picture1->height());
  imgShadow->setPixmap(ShadowPixmap(Picture1->height()));
  // Centres the percentage vertically: (105 - 20) / 2 = 42.5, which rounds half-even to 42.
  Label1->move(Label1->x(), int(platform::RoundHalfEven((clientH - Label1->height()) / 2.0)));
}

void Form2::showEvent(QShowEvent* event) {
  // The layout and position are applied again on every show, before Qt's own handling.
  Form_Resize();
  QWidget::showEvent(event);
}

bool Form2::eventFilter(QObject* watched, QEvent* event) {
  // Only a left-button release on the close image counts; it is consumed so nothing else sees it.
  if (watched == imgClose && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    imgClose_Click();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void Form2::imgClose_Click() { Module1::CancelAndExit(); }

void Form2::Timer1_Timer() {
  const QRect r = frameGeometry();
  const QPoint p = platform::Screen::CursorPos();
  const bool inside = p.x() >= r.left() && p.x() <= r.left() + r.width() && p.y() >= r.top() &&
                      p.y() <= r.top() + r.height();
  // The button shows only while the form is visible and the cursor lies within its frame in screen
  // coordinates.
  imgClose->setVisible(isVisible() && inside);
}

void Form2::StartDownload(const QString& url, const QString& path, const QString& userAgent) {
  // Any earlier file is closed and fPV reset to 0, so this download can end once more.
  CloseDownloadFile();
  fPV = 0;
  LocalPath = path;
  dfp = std::make_unique<platform::WebRequest>();
  connect(dfp.get(), &platform::WebRequest::OnResponseStart, this,
          [this](int status, const QString& type) { dfp_OnResponseStart(status, type); });
  connect(dfp.get(), &platform::WebRequest::OnResponseDataAvailable, this,
          [this](const QByteArray& data) { dfp_OnResponseDataAvailable(data); });
  connect(dfp.get(), &platform::WebRequest::OnResponseFinished, this, [this] { dfp_OnResponseFinished(); });
  connect(dfp.get(), &platform::WebRequest::OnError, this,
          [this](int number, const QString& description) { dfp_OnError(number, description); });
  dfp->SetUserAgent(userAgent);
  dfp->Open(url, true);
  // If Send fails, no handler has ended the download yet and the request does not report Failed,
  // the download ends as failed here.
  if (!dfp->Send() && fPV == 0 && !dfp->Failed()) EndDownload(2);
}

void Form2::CloseDownloadFile() {
  if (fileOpen_) file_.close();
  fileOpen_ = false;
}

void Form2::EndDownload(int state) {
  if (fPV != 0) return;  // 0 moves to 1 or 2 once
  fPV = state;
  // Emitted only by the first change from 0, so listeners see one end per download.
  emit downloadEnded();
}

void Form2::dfp_OnResponseStart(int /*status*/, const QString& /*contentType*/) {
  CloseDownloadFile();
  QString error;
  file_.setFileName(LocalPath);
  // A shorter reply must leave no bytes of an older file behind.
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    // The run's one message on a folder that cannot be written.
    ReportWriteFailure(QFileInfo(LocalPath).absolutePath(), file_.errorString());
    // No header message follows here; the write-failure box is the only one.
    EndDownload(2);
    return;
  } else {
    fileOpen_ = true;
    // A missing request or an absent header leaves contentLength_ empty, which ends the download
    // below.
    contentLength_ = dfp ? dfp->GetResponseHeader(QStringLiteral("Content-Length")) : QString();
    if (contentLength_.isEmpty()) {
      error = QStringLiteral("The requested header was not found");
    } else {
      const double v = platform::Val(contentLength_);
      // Only lengths in (0, 9e15) are used; anything else leaves total_ at 0 and no percentage is
      // shown.
      total_ = v > 0 && v < 9.0e15 ? qint64(v) : 0;
      received_ = 0;
    }
  }
  if (error.isEmpty()) return;
  // A reply without Content-Length closes the file, ends as failed and then shows the plain
  // message.
  CloseDownloadFile();
  EndDownload(2);
  MsgBox(BoxKind::PlainOk, error, Module1::LangText(QStringLiteral("frmMain"), QStringLiteral("0001")));
}

void Form2::dfp_OnResponseDataAvailable(const QByteArray& data) {
  if (!fileOpen_) return;
  received_ += data.size();
  if (total_ > 0) {
    // For example, 512 of 2048 bytes gives 25 and the caption "25%".
    const QString caption =
        QString::number(platform::RoundHalfEven(double(received_) / double(total_) * 100.0)) + QLatin1Char('%');
    // percentShown fires only when the rounded caption changes, not on every chunk.
    if (caption != Label1->text()) {
      Label1->setText(caption);
      emit percentShown(caption);
    }
  }
  // After a short write the file is closed, so fileOpen_ is false and later chunks are ignored.
  if (file_.write(data) != data.size()) {
    ReportWriteFailure(QFileInfo(LocalPath).absolutePath(), file_.errorString());
    CloseDownloadFile();
    EndDownload(2);
  }
}

void Form2::dfp_OnResponseFinished() {
  // Success needs the file still open, a good flush and no error; after an earlier failure fPV is
  // already 2 and stays so.
  const bool written = fileOpen_ && file_.flush() && file_.error() == QFileDevice::NoError;
  CloseDownloadFile();
  EndDownload(written ? 1 : 2);
}

void Form2::dfp_OnError(int /*errorNumber*/, const QString& /*description*/) {
  // An error after the download has ended only closes the file; EndDownload ignores it.
  CloseDownloadFile();
  EndDownload(2);
}

}  // namespace brimble
