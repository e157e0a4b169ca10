#include "bho/mdlBHO.h"

#include "bho/GetUrl.h"
#include "bho/QuorrelScheme.h"
#include "platform/SharedFile.h"
#include "core/clsINI.h"
#include "core/mdlDataDir.h"
#include "platform/Codec.h"
#include "platform/Screen.h"
#include "platform/WebRequest.h"

#include <QStringList>
#include <QUrl>
#include <mutex>

namespace Quorrel::mdlBHO {

namespace {
// The reader fills module variables of the core library shared by the whole process; each
// thread takes its own copy of them under this lock.
std::mutex g_storeMutex;
}  // namespace

ThreadState& State() {
  thread_local ThreadState state;
  return state;
}

void LoadFavorites() {
  ThreadState& s = State();
  const QString path = mdlDataDir::GetDataDir() + QStringLiteral("favorites/base.bin");
  std::lock_guard<std::mutex> guard(g_storeMutex);
  mdlFavorites::LoadFavoritesBase(path);
  s.Favorites = mdlFavorites::Favorites;
  s.FavCount = int32_t(s.Favorites.size());
}

QString HostText() { return platform::ServiceHost() + QLatin1Char('/'); }

QString BaseUrl() { return platform::ServiceBaseUrl(); }

QStringList PathSegments(const QString& url) {
  const qsizetype slash = url.indexOf(QLatin1Char('/'), 9);
  if (slash < 0) return {};
  return url.mid(slash + 1).split(QLatin1Char('/'));
}

bool IsFavoritesAddress(const QString& url) {
  const QString host = HostText();
  const qsizetype h = url.indexOf(host);
  if (h < 0) return false;
  const qsizetype f = url.indexOf(QStringLiteral("/favorites"), h);
  return f >= 0 && f == h + host.size() + 2;
}

bool IsPlainId(const QString& id) { return platform::IsPlainPathComponent(id); }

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
  return State().IsHosted && IsPlainId(id) && GetUrl::CanOpenFile(LocalPreviewPath(size, id));
}

}  // namespace Quorrel::mdlBHO
