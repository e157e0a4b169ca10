#include "core/frmPicRender.h"

#include "core/Module1.h"
#include "core/mdlDataDir.h"
#include "core/mdlLocalPics.h"
#include "core/modBitmap.h"
#include "platform/Numbers.h"
#include "platform/Screen.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFactor = 4;
// Largest preview drawn: its 4W x 4H surface stays within 64 MB.
constexpr int64_t kMaxPreviewPixels = int64_t(1) << 20;

void LetMessagesRun() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

int Rounded(double v) { return int(platform::RoundHalfEven(v)); }

// One photo of a run: what the worker was given and what it made.
struct Job {
  QString path;
  QString id;
  frmPicRender::PhotoResult result;
  bool done = false;  // guarded by Waiter::mutex
};

// The interface thread waits for a worker's photo on its event loop (input keeps being
// handled); a finished worker wakes it. Without an event loop it waits on a condition.
class Waiter {
 public:
  Waiter() {
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
      dispatcher_ = QAbstractEventDispatcher::instance();
  }
  void finish(Job& job, frmPicRender::PhotoResult result) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job.result = std::move(result);
      job.done = true;
    }
    cv_.notify_all();
    if (dispatcher_) dispatcher_->wakeUp();  // thread-safe; a wake before the wait is kept
  }
  bool isDone(const Job& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    return job.done;
  }
  void wait(const Job& job) {
    if (!dispatcher_) {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] { return job.done; });
      return;
    }
    while (!isDone(job)) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

 private:
  QAbstractEventDispatcher* dispatcher_ = nullptr;  // outlives the run: render waits for every worker
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace

int frmPicRender::PreviewHeight(int screenWidth, int screenHeight) {
  if (screenWidth <= 0 || screenHeight <= 0) return 0;
  const int64_t product = int64_t(kPreviewWidth) * screenHeight;  // an integer first
  return Rounded(double(product) / double(screenWidth));
}

frmPicRender::PreviewSizes frmPicRender::ComputePreviewSizes(int photoWidth, int photoHeight, double screenRatio,
                                                             int T) {
  PreviewSizes s;
  const double w = photoWidth, h = photoHeight;
  const QSize byWidth(kPreviewWidth, Rounded(h * kPreviewWidth / w));
  const QSize byHeight(Rounded(w * T / h), T);
  const bool narrower = w / h < screenRatio;
  s.size[0] = narrower ? byWidth : byHeight;
  s.size[1] = narrower ? byHeight : byWidth;
  s.size[2] = QSize(kPreviewWidth, T);
  return s;
}

bool frmPicRender::LoadPhoto(const QString& path, platform::Picture& into,
                             const std::function<QSize(QSize upright)>& need, QSize* uprightSize,
                             platform::DecodeShare* hold) {
  if (uprightSize) *uprightSize = QSize();
  if (path.isEmpty()) return false;
  // The platform's loader: plain files only (a pipe never blocks), the decode budget checked
  // from the header, a JPEG decoded no larger than `need` asks.
  platform::LoadRequest request;
  request.upright = true;
  request.least = need;
  request.hold = hold;
  platform::Picture picture;
  if (!picture.loadWith(path, request, uprightSize) || picture.isNull()) return false;
  into = std::move(picture);
  return true;
}

frmPicRender::PhotoResult frmPicRender::RenderPhoto(const QString& path, const QString& base, double screenRatio,
                                                    int T) {
  PhotoResult r;
  if (T <= 0) return r;
  const double S = screenRatio;
  // The photo, decoded no larger than its biggest preview needs at four times its size.
  platform::DecodeShare share;  // given back after origin is gone
  platform::Picture origin;
  QSize full;
  r.loaded = LoadPhoto(
      path, origin,
      [S, T](QSize upright) {
        const QSize cover = ComputePreviewSizes(upright.width(), upright.height(), S, T).size[0];
        return QSize(cover.width() * kFactor, cover.height() * kFactor);
      },
      &full, &share);
  if (!r.loaded || origin.isNull() || full.width() <= 0 || full.height() <= 0) {
    r.loaded = false;
    return r;
  }
  r.size = full;
  const PreviewSizes sizes = ComputePreviewSizes(full.width(), full.height(), S, T);
  const QSize& cover = sizes.size[0];
  r.CropX = double(cover.width() - kPreviewWidth) / (2.0 * cover.width());
  r.CropY = double(cover.height() - T) / (2.0 * cover.height());

  bool written = true;
  for (int k = 0; k < 3 && written; ++k) {
    const int W = sizes.size[k].width(), H = sizes.size[k].height();
    // A preview that cannot be drawn (a photo of an extreme shape) leaves the photo unrendered.
    written = W > 0 && H > 0 && int64_t(W) * H <= kMaxPreviewPixels;
    if (!written) break;
    // A plain stretch of the whole photo to 4W x 4H, then the supersampling shrink by 4.
    platform::Picture result(
        origin.image().scaled(W * kFactor, H * kFactor, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    modBitmap::ShrinkPictureSSAA(result, W, H, kFactor);
    written = result.width() == W && result.height() == H &&
              result.saveBmp(base + QLatin1Char('_') + QString::number(k + 1) + QStringLiteral(".bmp"));
  }
  r.written = written;
  return r;
}

void frmPicRender::render(IPicRenderCaller* CBForm) {
  using mdlLocalPics::LocalPics;
  using mdlLocalPics::LocalPicCount;
  // Steps 1-2: the window stays hidden (it has no visible form here).
  if (CBForm) CBForm->setIsRenderNow(true);
  GCBForm = CBForm;

  const QSize screen = platform::Screen::Size();
  const QString lp = mdlDataDir::GetDataDir() + QStringLiteral("lp/");
  QDir().mkdir(lp);  // an existing folder stays
  const double S = screen.height() > 0 ? double(screen.width()) / double(screen.height()) : 0.0;
  const int T = PreviewHeight(screen.width(), screen.height());

  StopRender = false;
  const int32_t last = LocalPicCount;
  const int32_t first = FromId;
  const double n = double(int64_t(last) - first + 1);

  // Workers take the photos ahead of the one being reported; the reports and every change
  // of the list stay on this thread, in list order.
  const int threads = std::clamp(QThread::idealThreadCount(), 1, 8);
  const int64_t ahead = int64_t(threads) * 2;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto waiter = std::make_shared<Waiter>();
  QThreadPool pool;
  pool.setMaxThreadCount(threads);
  std::deque<std::shared_ptr<Job>> jobs;  // photos next, next + 1, ... (null for a position without a record)
  int64_t next = first;                   // first photo not yet handed to a worker
  QSet<QString> drawn;                    // ids given out in this run, not yet written

  auto handOut = [&](int64_t upTo) {
    for (; next <= upTo && next <= last; ++next) {
      if (next < 1 || next > LocalPics.size()) {
        jobs.push_back(nullptr);
        continue;
      }
      auto job = std::make_shared<Job>();
      job->path = LocalPics[qsizetype(next - 1)].FileName;
      do {
        job->id = Module1::RandomLetters(32);
      } while (drawn.contains(job->id) || Module1::FileExists(lp + job->id + QStringLiteral("_1.bmp")));
      drawn.insert(job->id);
      jobs.push_back(job);
      pool.start([job, cancelled, waiter, base = lp + job->id, S, T] {
        PhotoResult r;
        if (!cancelled->load()) r = RenderPhoto(job->path, base, S, T);
        waiter->finish(*job, std::move(r));
      });
    }
  };

  for (int64_t i = first; i <= last && T > 0; ++i) {
    handOut(i + ahead - 1);
    std::shared_ptr<Job> job = jobs.empty() ? nullptr : jobs.front();
    if (!jobs.empty()) jobs.pop_front();
    if (!job || i > LocalPics.size()) continue;
    if (GCBForm) GCBForm->SetLblStatus(LocalPics[qsizetype(i - 1)].FileName);

    waiter->wait(*job);
    if (i > LocalPics.size()) break;  // the list may not change while a render runs
    mdlLocalPics::LocalPic& pic = LocalPics[qsizetype(i - 1)];
    pic.CacheId = job->id;
    if (job->result.loaded) {
      pic.Dimensions =
          QString::number(job->result.size.width()) + QLatin1Char('x') + QString::number(job->result.size.height());
      LetMessagesRun();
      if (i > LocalPics.size()) break;
      mdlLocalPics::LocalPic& same = LocalPics[qsizetype(i - 1)];
      same.CropX = job->result.CropX;
      same.CropY = job->result.CropY;
      if (job->result.written) same.Rendered = true;
    }
    LetMessagesRun();

    if (GCBForm)
      GCBForm->setLblProcentCaption(QString::number(Rounded(double(i - first) / n * 100.0)) + QStringLiteral(" %"));
    LetMessagesRun();

    if (StopRender) {
      // The photos ahead are dropped too: none starts now, and those in work finish before
      // the clean-up, so that their files go with the rest.
      cancelled->store(true);
      pool.waitForDone();
      const qsizetype keep = std::clamp<qsizetype>(qsizetype(first) - 1, 0, LocalPics.size());
      LocalPics.resize(keep);
      LocalPicCount = int32_t(keep);
      mdlLocalPics::DeleteUnusedCacheFiles();
      break;
    }
  }
  cancelled->store(true);
  pool.waitForDone();

  StopRender = true;
  Unload();
}

bool frmPicRender::Unload() {
  const bool refused = !StopRender;
  if (refused) StopRender = true;
  if (GCBForm) {
    GCBForm->setLblStatusCaption(QStringLiteral("Done"));
    GCBForm->setLblProcentCaption(QStringLiteral("100%"));
    GCBForm->setIsRenderNow(false);
  }
  if (refused) return false;
  picOrigin = platform::Picture();
  picResult = platform::Picture();
  return true;
}
