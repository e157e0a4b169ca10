#pragma once
// Files of a run: the downloads' own files, folders made on the way, the leftovers of runs that
// ended mid-way, and the one message of a run that could not write.
#include <QString>

namespace brimble {

// Shows, at most once per run, that `folder` cannot be written, with the cause (the system's
// words, e.g. "Read-only file system", "No space left on device").
void ReportWriteFailure(const QString& folder, const QString& cause);
// True once a write failure was reported in this run (the run then shows no other failure box).
bool WriteFailureReported();
// The message as the box shows it.
QString WriteFailureText(const QString& folder, const QString& cause);

// Makes folder and its parents unless it exists; false (reported) when it cannot be made.
bool EnsureFolder(const QString& folder);

// A download's own file: <folder>/<id>.<8 random letters>.part (without the id when that name
// would be too long), created empty and exclusively and locked while the object lives, so that
// no other run writes it and the clean-up of other runs leaves it alone. The destructor removes
// it; a run that is killed leaves it to the next run's clean-up.
class PartFile {
 public:
  PartFile(const QString& folder, const QString& id);
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  const QString& path() const { return path_; }

 private:
  int fd_ = -1;
  QString path_;
};

// Removes, in folder, what runs that ended mid-way left: "*.part" files that no run holds,
// replacement files "*.tmp.<pid>.*" of processes that are gone, and with cacheFolder also the
// "*.jpg" downloads of older runs (nothing downloads there under that name any more).
void RemoveLeftovers(const QString& folder, bool cacheFolder);

}  // namespace brimble
