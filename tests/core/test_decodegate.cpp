// The process-wide decode budget: shares taken by threads side by side wait for each other
// instead of failing, a share beyond the whole budget is refused at once, and every load gives
// its share back, whether it succeeds or fails.
#include "platform/Picture.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using platform::DecodeShare;
using platform::kMaxDecodeBytes;
using platform::LoadRequest;
using platform::Picture;

namespace {

constexpr int64_t kMB = 1'000'000;

// Waits until `count` takes wait for the budget (false after a generous hang guard).
bool WaitForWaiting(int count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (DecodeShare::Waiting() < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

uint32_t Crc(const QByteArray& data) {
  uint32_t c = 0xFFFFFFFFu;
  for (char ch : data) {
    c ^= uint8_t(ch);
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

void PutBe32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = char(v >> (24 - 8 * i));
}

class PictureDecodeGate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(DecodeShare::InUse(), 0);
    QImage img(1000, 800, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    ASSERT_TRUE(img.save(path("photo.png"), "PNG"));
    ASSERT_TRUE(img.save(path("photo.jpg"), "JPG", 90));
  }
  void TearDown() override { EXPECT_EQ(DecodeShare::InUse(), 0); }
  QString path(const QString& name) const { return dir.path() + "/" + name; }
  QByteArray read(const QString& name) const {
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  void write(const QString& name, const QByteArray& bytes) const {
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }

  QTemporaryDir dir;
};

}  // namespace

TEST_F(PictureDecodeGate, ATakeThatDoesNotFitWaitsForWhatOthersGiveBack) {
  // Beyond the whole budget: refused at once, nothing taken.
  DecodeShare huge;
  EXPECT_FALSE(huge.take(kMaxDecodeBytes + 1));
  EXPECT_FALSE(huge.take(-1));
  EXPECT_EQ(DecodeShare::InUse(), 0);

  DecodeShare first;
  ASSERT_TRUE(first.take(300 * kMB));
  // 200 MB more does not fit: the second thread waits, and is not refused.
  std::atomic<int> taken{-1};
  DecodeShare second;
  std::thread t([&] { taken = second.take(200 * kMB) ? 1 : 0; });
  EXPECT_TRUE(WaitForWaiting(1));
  EXPECT_EQ(taken.load(), -1);
  EXPECT_EQ(DecodeShare::InUse(), 300 * kMB);
  // Keeping a part is not enough; giving back a further part lets it in.
  first.keep(250 * kMB);
  first.keep(400 * kMB);  // keeping more than held changes nothing
  EXPECT_EQ(first.bytes(), 250 * kMB);
  first.keep(200 * kMB);
  t.join();
  EXPECT_EQ(taken.load(), 1);
  EXPECT_EQ(DecodeShare::Waiting(), 0);
  EXPECT_EQ(DecodeShare::InUse(), 400 * kMB);

  // The whole budget waits for every other share, then fits alone.
  DecodeShare whole;
  taken = -1;
  std::thread u([&] { taken = whole.take(kMaxDecodeBytes) ? 1 : 0; });
  EXPECT_TRUE(WaitForWaiting(1));
  { DecodeShare moved(std::move(second)); }  // a moved share gives back once, where it went
  EXPECT_EQ(second.bytes(), 0);
  EXPECT_EQ(taken.load(), -1);
  first.release();
  u.join();
  EXPECT_EQ(taken.load(), 1);
  EXPECT_EQ(DecodeShare::InUse(), kMaxDecodeBytes);
  whole = DecodeShare();
  EXPECT_EQ(DecodeShare::InUse(), 0);
}

// Loads on many threads while the whole budget is taken: each waits, none fails, and all
// succeed once the budget is given back.
TEST_F(PictureDecodeGate, LoadsWaitForTheBudgetAndAllSucceed) {
  DecodeShare blocker;
  ASSERT_TRUE(blocker.take(kMaxDecodeBytes));
  struct Load {
    QString file;
    bool scaled;
  };
  const std::vector<Load> loads = {{"photo.png", false}, {"photo.jpg", false}, {"photo.jpg", true},
                                   {"photo.png", true},  {"photo.jpg", false}, {"photo.png", false}};
  std::atomic<int> finished{0};
  std::vector<int> ok(loads.size(), 0);
  std::vector<QSize> sizes(loads.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < loads.size(); ++i) {
    threads.emplace_back([&, i] {
      LoadRequest request;
      request.upright = true;
      if (loads[i].scaled) request.least = [](QSize) { return QSize(250, 200); };
      Picture p;
      ok[i] = p.loadWith(path(loads[i].file), request) ? 1 : 0;
      sizes[i] = p.image().size();
      ++finished;
    });
  }
  const bool waited = WaitForWaiting(int(loads.size()));
  EXPECT_EQ(finished.load(), 0);
  blocker.release();
  for (auto& t : threads) t.join();
  EXPECT_TRUE(waited);
  for (size_t i = 0; i < loads.size(); ++i) {
    EXPECT_EQ(ok[i], 1) << i;
    // The JPEG decoded at a quarter where that is asked; other formats at their size.
    const bool quarter = loads[i].scaled && loads[i].file.endsWith(".jpg");
    EXPECT_EQ(sizes[i], quarter ? QSize(250, 200) : QSize(1000, 800)) << i;
  }
  EXPECT_EQ(DecodeShare::InUse(), 0);
}

// Every load, good or bad, ends holding nothing of the budget; one that is asked to hold its
// share keeps exactly its picture's bytes, and a share it held before goes back first.
TEST_F(PictureDecodeGate, EveryLoadGivesItsShareBack) {
  const QByteArray png = read("photo.png");
  const QByteArray jpeg = read("photo.jpg");
  write("cut.png", png.left(png.size() / 2));
  write("cut.jpg", jpeg.left(jpeg.size() / 2));
  // A PNG whose header claims 10000 x 10000: the full budget is taken, the data runs out.
  QByteArray claiming = png;
  PutBe32(claiming.data() + 16, 10000);
  PutBe32(claiming.data() + 20, 10000);
  PutBe32(claiming.data() + 29, Crc(claiming.mid(12, 17)));
  write("claiming.png", claiming);
  write("empty.jpg", {});
  write("text.jpg", "no picture at all");
  QDir().mkpath(path("folder.jpg"));

  struct Case {
    const char* file;
    bool scaled;
    bool loads;
  };
  const Case cases[] = {{"photo.png", false, true},  {"photo.jpg", false, true}, {"photo.jpg", true, true},
                        {"cut.png", false, false},   {"cut.jpg", false, false},  {"cut.jpg", true, false},
                        {"claiming.png", false, false}, {"empty.jpg", false, false}, {"text.jpg", false, false},
                        {"folder.jpg", false, false}, {"missing.jpg", false, false}};
  for (const Case& c : cases) {
    for (bool hold : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + (c.scaled ? " scaled" : "") + (hold ? " held" : ""));
      // What a share held before a load: given back as that load starts.
      DecodeShare share;
      if (hold) ASSERT_TRUE(share.take(kMB));
      LoadRequest request;
      request.upright = true;
      if (c.scaled) request.least = [](QSize) { return QSize(125, 100); };
      if (hold) request.hold = &share;
      Picture p;
      EXPECT_EQ(p.loadWith(path(c.file), request), c.loads);
      if (hold) {
        EXPECT_EQ(share.bytes(), c.loads ? int64_t(p.image().sizeInBytes()) : 0);
        EXPECT_EQ(DecodeShare::InUse(), share.bytes());
      } else {
        EXPECT_EQ(DecodeShare::InUse(), 0);
      }
      share.release();
      EXPECT_EQ(DecodeShare::InUse(), 0);
    }
  }
}
