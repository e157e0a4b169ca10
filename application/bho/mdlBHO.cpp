#include "bho/mdlBHO.h"

#include "bho/GetUrl.h"
#include "bho/QuorrelScheme.h"
#include "platform/SharedFile.h"
#include "core/clsINI.h"
#include "core/mdlDataDir.h"
#include "platform/Codec.h"
#include "platform/PlainId.h"
#include "platform/ServiceUrl.h"
#include "platform/Screen.h"
#include "platform/WebRequest.h"

#include <QFile>
#include <QStringList>
#include <QUrl>
#include <mutex>
#include <sys/stat.h>

namespace Quorrel::mdlBHO {

namespace {
// The reader fills module variables of the core library shared by the whole process; each
// thread takes its own copy of them under this lock.
std::mutex g_storeMutex;

// Which file this thread's favourites were parsed from.
struct StoreIdentity {
  bool known = false;
  QString path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  bool operator==(const StoreIdentity& o) const {
    return known && o.known && path == o.path && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

StoreIdentity IdentityOf(const QString& path) {
  StoreIdentity id;
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return id;
  id.known = true;
  id.path = path;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modified = st.st_mtim;
  return id;
}

thread_local StoreIdentity t_loaded;
}  // namespace

ThreadState& State() {
  thread_local ThreadState state;
  return state;
}

void LoadFavorites() {
  ThreadState& s = State();
  const QString path = mdlDataDir::GetDataDir() + QStringLiteral("favorites/base.bin");
  // A file that could not be looked at is read as before (and its result not kept).
  const StoreIdentity before = IdentityOf(path);
  if (before == t_loaded) return;
  std::lock_guard<std::mutex> guard(g_storeMutex);
  mdlFavorites::LoadFavoritesBase(path);
  s.Favorites = mdlFavorites::Favorites;
  s.FavCount = int32_t(s.Favorites.size());
  // Kept only when the file did not change while it was read.
  const StoreIdentity after = IdentityOf(path);
  t_loaded = after == before ? after : StoreIdentity{};
}

QString HostText() { return platform::ServiceHost() + QLatin1Char('/'); }

QString BaseUrl() { return platform::ServiceBaseUrl(); }

QStringList PathSegments(const QString& url) {
  const qsizetype slash = url.indexOf(QLatin1Char('/'), 9);
  if (slash < 0) return {};
  return url.mid(slash + 1).split(QLatin1Char('/'));
}

bool IsFavoritesAddress(const QString& url) {
  if (!platform::IsServiceUrl(url)) return false;
  const QString host = HostText();
  const qsizetype h = url.indexOf(host);
  // The host text found first must be the address's own, right after "scheme://".
  const qsizetype authority = url.indexOf(QStringLiteral("://"));
  if (h < 0 || authority < 0 || h != authority + 3) return false;
  const qsizetype f = url.indexOf(QStringLiteral("/favorites"), h);
  return f >= 0 && f == h + host.size() + 2;
}

QString HtmlEscape(const QString& text) { return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;")); }

bool IsWideScreen() {
  const QSize size = platform::Screen::Size();
  if (size.height() <= 0) return false;
  return double(size.width()) / double(size.height()) >= 1.5;
}

QString Language() {
  clsINI settings;
  settings.setFileName(mdlDataDir::GetDataDir() + QStringLiteral("settings.ini"));
  const QString language = settings.Value(QStringLiteral("PavluneSettings"), QStringLiteral("language"));
  return platform::IsNulText(language) ? QString() : language;
}

QString LocalPreviewPath(const QString& size, const QString& id) {
  return mdlDataDir::GetDataDir() + QStringLiteral("favorites/preview/") + size + QLatin1Char('/') + id +
         QStringLiteral(".bmp");
}

QString LocalPreviewUrl(const QString& size, const QString& id) {
  return QLatin1String(kPreviewScheme) + QStringLiteral(":/") + size + QLatin1Char('/') +
         QString::fromLatin1(QUrl::toPercentEncoding(id + QStringLiteral(".bmp")));
}

bool UseLocalPreview(const QString& size, const QString& id) {
  return State().IsHosted && platform::IsPlainId(id) && GetUrl::CanOpenFile(LocalPreviewPath(size, id));
}

}  // namespace Quorrel::mdlBHO
