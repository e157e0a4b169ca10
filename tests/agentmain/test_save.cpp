// Saving the shown wallpaper when the disk fills up or the transfer breaks off: an existing file
// keeps its bytes, a new name leaves no file, and a write that failed is reported with the file
// and the cause.
#include "AgentHarness.h"
#include "platform/WebRequest.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace agenttest;

namespace {

// While it lives, no write of this process reaches past `room` bytes of a file, as on a disk
// that fills up there (SIGXFSZ ignored: the write reports "File too large").
class DiskFillsAt {
 public:
  explicit DiskFillsAt(rlim_t room) {
    old_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &limit_);
    rlimit lower = limit_;
    lower.rlim_cur = room;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  ~DiskFillsAt() {
    ::setrlimit(RLIMIT_FSIZE, &limit_);
    std::signal(SIGXFSZ, old_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit limit_{};
  void (*old_)(int) = nullptr;
  bool ok_ = false;
};

// Saves the picture shown to `target` and waits for the request's end (its finish or its
// failure, after the window's own handlers ran). `during` lives from the click to that end.
template <typename During = int>
void SaveShown(Agent& a, const QString& target) {
  frmMain& f = *a.f;
  frmMain::SaveDialogAnswer = [&] { return target; };
  QObject watch;
  bool ended = false;
  {
    During during{};
    f.cmdSaveWallpaper_Click();
    frmMain::SaveDialogAnswer = nullptr;
    ASSERT_TRUE(f.WHDownFile);
    QObject::connect(f.WHDownFile.get(), &platform::WebRequest::OnResponseFinished, &watch, [&] { ended = true; });
    QObject::connect(f.WHDownFile.get(), &platform::WebRequest::OnError, &watch, [&] { ended = true; });
    ASSERT_TRUE(WaitFor([&] { return ended; }));
  }
}

// A disk with 4 KB of room left.
constexpr rlim_t kRoom = 4096;
struct FullDisk : DiskFillsAt {
  FullDisk() : DiskFillsAt(kRoom) { EXPECT_TRUE(ok()); }
};

// A site of its own on loopback that shows a picture whole and, once `cut` is set, sends its
// full length, half of the bytes and closes.
class CuttingSite : public QObject {
 public:
  CuttingSite() {
    QImage img(640, 360, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    QBuffer buf(&picture_);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG");
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, s, [this, s] { Answer(s); });
      }
    });
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/picture.jpg").arg(server_.serverPort()); }
  bool cut = false;

 private:
  void Answer(QTcpSocket* s) {
    QByteArray& request = requests_[s];
    request += s->readAll();
    if (!request.contains("\r\n\r\n")) return;
    const bool wanted = request.startsWith("GET /picture.jpg ");
    requests_.remove(s);
    if (!wanted) {
      s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      s->disconnectFromHost();
      return;
    }
    s->write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\nContent-Length: " +
             QByteArray::number(picture_.size()) + "\r\n\r\n");
    s->write(cut ? picture_.left(picture_.size() / 2) : picture_);
    s->disconnectFromHost();
  }
  QByteArray picture_;
  QTcpServer server_;
  QHash<QTcpSocket*, QByteArray> requests_;
};

}  // namespace

TEST(AgentSave, FullDiskKeepsTheOldFileAndSaysWhy) {
  Agent a(Visible());
  ASSERT_TRUE(a.Start());
  const QString folder = a.env.root() + "/saves";
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString picture = a.Url("pictures/1920x1080/1000.jpg");

  // The picture is larger than the room the disk has left.
  const QString whole = folder + "/whole.jpg";
  ASSERT_EQ(a.Load(picture), "complete " + picture);
  SaveShown(a, whole);
  ASSERT_GT(QFileInfo(whole).size(), qint64(kRoom));

  const QByteArray oldBytes(1700, 'k');
  const QString existing = folder + "/existing.jpg";
  testsupport::WriteAll(existing, oldBytes);
  const QString fresh = folder + "/fresh.jpg";
  for (const QString& target : {existing, fresh}) {
    SCOPED_TRACE(target.toStdString());
    ASSERT_EQ(a.Load(picture), "complete " + picture);
    const qsizetype boxes = a.Boxes().size();
    SaveShown<FullDisk>(a, target);
    ASSERT_EQ(a.Boxes().size(), boxes + 1);
    const QStringList box = a.Boxes().last().split('\t');
    ASSERT_GE(box.size(), 3);
    EXPECT_EQ(box[0], "critical");
    EXPECT_EQ(box[1], "Download wallpaper error #61");
    EXPECT_TRUE(box[2].contains(target)) << box[2].toStdString();
    EXPECT_TRUE(box[2].contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << box[2].toStdString();
  }
  EXPECT_EQ(testsupport::ReadAll(existing), oldBytes);
  EXPECT_FALSE(QFileInfo::exists(fresh));
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"existing.jpg", "whole.jpg"}));
}

// A transfer that breaks off half way replaces nothing and shows nothing.
TEST(AgentSave, BrokenTransferReplacesNothing) {
  Agent a(Visible());
  ASSERT_TRUE(a.Start());
  const QString folder = a.env.root() + "/saves";
  ASSERT_TRUE(QDir().mkpath(folder));
  const QByteArray oldBytes(1700, 'k');
  const QString existing = folder + "/existing.jpg";
  testsupport::WriteAll(existing, oldBytes);
  CuttingSite site;
  ASSERT_EQ(a.Load(site.url()), "complete " + site.url());
  const qsizetype boxes = a.Boxes().size();
  site.cut = true;
  SaveShown(a, existing);
  EXPECT_TRUE(a.f->WHDownFile->Failed());
  EXPECT_EQ(testsupport::ReadAll(existing), oldBytes);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"existing.jpg"});
  EXPECT_EQ(a.Boxes().size(), boxes);
}
