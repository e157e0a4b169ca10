#pragma once
// The progress window: preview picture, waiting animation, percentage and close button, in
// the bottom right corner above other windows. It owns the request object of the streamed
// download and writes each block to LocalPath as it arrives.
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace platform {
class WebRequest;
}

namespace brimble {

class Form2 : public QWidget {
  Q_OBJECT
 public:
  explicit Form2(QWidget* parent = nullptr);
  ~Form2() override;

  // Public fields of the window.
  int MeLeft = 0;  // twips
  int MeTop = 0;   // twips
  QString LocalPath;
  int fPV = 0;  // 0 running, 1 finished, 2 failed
  std::unique_ptr<platform::WebRequest> dfp;

  // Controls.
  QLabel* Picture1 = nullptr;   // preview, background #C7E4F3
  QWidget* Preloader = nullptr; // waiting animation, centred on Picture1
  QLabel* Label1 = nullptr;     // percentage
  QLabel* imgClose = nullptr;   // close button, shown while the pointer is over the window
  QLabel* imgShadow = nullptr;  // shadow strip beside the preview
  QTimer Timer1;                // 250 ms

  // Gives the window a new request object for a download into path and starts it.
  void StartDownload(const QString& url, const QString& path, const QString& userAgent);
  // Closes the download file if one is open (the partly written file stays).
  void CloseDownloadFile();
  // Sizes the window around Picture1 and moves it to MeLeft, MeTop.
  void Form_Resize();
  // Window size in twips (outer frame).
  int WidthTwips() const;
  int HeightTwips() const;

 signals:
  void downloadEnded();                       // fPV left 0
  void percentShown(const QString& caption);  // Label1 changed

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Form_Load();
  void Timer1_Timer();
  void imgClose_Click();
  void dfp_OnResponseStart(int status, const QString& contentType);
  void dfp_OnResponseDataAvailable(const QByteArray& data);
  void dfp_OnResponseFinished();
  void dfp_OnError(int errorNumber, const QString& description);
  void EndDownload(int state);

  QFile file_;
  bool fileOpen_ = false;
  QString contentLength_;
  qint64 total_ = 0;
  qint64 received_ = 0;
};

}  // namespace brimble
