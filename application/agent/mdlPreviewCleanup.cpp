/*
 * Deletes the preview bitmaps in the data folder's lp/ whose cache id no longer appears in the
 * local picture list, using a single-thread pool. The ids in use are copied on the calling thread
 * before the task is queued. A generation counter, moved on when rendering starts and at
 * application exit, makes a running clean-up stop before its next deletion. The running flag keeps
 * at most one clean-up queued or under way.
 */
#include "mdlPreviewCleanup.h"

#include "core/mdlDataDir.h"
#include "core/mdlLocalPics.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringList>
#include <QThreadPool>

#include <atomic>

namespace mdlPreviewCleanup {

std::function<void(int)> BeforeDeleting;

namespace {

std::atomic<bool> rendering{false};
std::atomic<uint64_t> generation{0};  // moves on whenever writing starts, so a running clean-up stops
// Set by the exchange in DeleteUnusedCacheFilesLater and cleared only when the task ends, so a
// request made meanwhile is dropped rather than queued.
std::atomic<bool> running{false};

QThreadPool& Pool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(1);
    // A clean-up under way stops at its next file; the exit waits for that.
    qAddPostRoutine([] {
      generation.fetch_add(1);
      Pool().waitForDone();
    });
    return p;
  }();
  return *pool;
}

void Clean(const QString& folder, const QSet<QString>& used, uint64_t gen) {
  QStringList names =
      QDir(folder).entryList({QStringLiteral("*.bmp")}, QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
  // A file is kept when the cache id taken from its name is in the snapshot; only the rest are
  // counted and deleted.
  names.removeIf([&](const QString& name) { return used.contains(mdlLocalPics::CacheIdFromFileName(name)); });
  if (names.isEmpty()) return;
  if (BeforeDeleting) BeforeDeleting(int(names.size()));
  for (const QString& name : names) {
    // Checked before every removal, so at most the file already being removed finishes after
    // writing starts.
    if (generation.load() != gen) return;
    QFile::remove(folder + name);
  }
}

}  // namespace

void DeleteUnusedCacheFilesLater() {
  if (rendering.load() || running.exchange(true)) return;
  const QString folder = mdlDataDir::GetDataDir() + QStringLiteral("lp/");
  QSet<QString> used;
  // Bounded by both counts, so a LocalPicCount larger than the list never reads past its end.
  const qsizetype n = std::min<qsizetype>(mdlLocalPics::LocalPicCount, mdlLocalPics::LocalPics.size());
  used.reserve(n);
  for (qsizetype i = 0; i < n; ++i) used.insert(mdlLocalPics::LocalPics[i].CacheId);
  // Read before queueing, so writing that starts while the task still waits in the pool also stops
  // it.
  const uint64_t gen = generation.load();
  Pool().start([folder, used = std::move(used), gen] {
    Clean(folder, used, gen);
    running.store(false);
  });
}

void SetRendering(bool value) {
  // The generation moves before rendering is stored, so a running clean-up stops even before a new
  // request sees the flag.
  if (value) generation.fetch_add(1);
  rendering.store(value);
}

bool WaitForCleanup(int ms) { return Pool().waitForDone(ms); }

}  // namespace mdlPreviewCleanup
