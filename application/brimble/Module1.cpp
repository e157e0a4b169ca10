#include "Module1.h"

#include "Command.h"
#include "Files.h"
#include "FitPicture.h"
#include "Form2.h"
#include "Gui.h"
#include "GetUrl.h"
#include "Log.h"
#include "MsgBox.h"
#include "core/Module1.h"
#include "core/Set_WallPaper.h"
#include "core/frmPicRender.h"
#include "core/mdlLocalPics.h"
#include "core/mdlDataDir.h"
#include "core/mdlFavorites.h"
#include "core/mdlMyPicResize.h"
#include "core/modBitmap.h"
#include "platform/Codec.h"
#include "platform/NamedEvent.h"
#include "platform/Numbers.h"
#include "platform/Random.h"
#include "platform/Screen.h"
#include "platform/SharedFile.h"
#include "platform/WebRequest.h"
#include "korvex32/korvex32.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brimble::Module1 {

clsINI SettingsIni;
clsINI LangIni;
int ScreenWidth = 0;
int ScreenHeight = 0;
WorkSurfaces Form1;

namespace {

const QString kRunLock = QStringLiteral("pavlune favorite add");
const QString kSlotPrefix = QStringLiteral("pavlune download wallpaper");
const QString kFav = QStringLiteral("fav");
const QString kCenter = QStringLiteral("Center");

std::unique_ptr<platform::NamedEvent> g_runLock;
std::unique_ptr<platform::NamedEvent> g_slot;
std::unique_ptr<Form2> g_form2;
std::unique_ptr<frmPicRender> g_picRender;

QString DataDir() { return ::mdlDataDir::GetDataDir(); }
QString StorePath() { return DataDir() + QLatin1String("favorites/base.bin"); }
QString FavoriteBitmap(const QString& id) { return DataDir() + QLatin1String("favorites/") + id + QLatin1String(".bmp"); }
QString FavoriteJpeg(const QString& id) { return DataDir() + QLatin1String("favorites/") + id + QLatin1String(".jpg"); }
QString CacheBitmap(const QString& id) { return DataDir() + QLatin1String("wallpapers/") + id + QLatin1String(".bmp"); }
QString FavoritesFolder() { return DataDir() + QLatin1String("favorites"); }
QString CacheFolder() { return DataDir() + QLatin1String("wallpapers"); }
QString FolderOf(const QString& path) { return QFileInfo(path).absolutePath(); }

// A text placed into a service address as one path segment or query value. The site's ids
// and size texts (digits, "x") pass unchanged.
QString UrlPart(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

QString PictureUrl(const QString& resText, const QString& id) {
  return platform::ServiceBaseUrl() + QLatin1String("pictures/") + UrlPart(resText) + QLatin1Char('/') + UrlPart(id) +
         QLatin1String(".jpg");
}

// The screen's size for the roads that fit pictures to it; false (the run ends) when there is
// no screen to ask.
bool ReadScreen() {
  if (!Gui::Ensure(Gui::Need::Hidden, QStringLiteral("the screen's size"))) return false;
  const QSize s = platform::Screen::Size();
  ScreenWidth = s.width();
  ScreenHeight = s.height();
  return ScreenWidth > 0 && ScreenHeight > 0;
}

// The screen's size written into a favourite's record (which no reader uses): asked of the X
// server directly while the GUI has not started, so that an add from the cache needs none.
void ReadScreenForRecord() {
  QSize s;
  if (!Gui::Started() && qEnvironmentVariableIsEmpty("PAVLUNE_SCREEN") && !qEnvironmentVariableIsEmpty("DISPLAY")) {
    s = Gui::DisplaySize();
  }
  if (!s.isValid() || s.isEmpty()) s = platform::Screen::Size();
  ScreenWidth = s.width();
  ScreenHeight = s.height();
}

void TakeRunLock() {
  if (g_runLock) return;
  g_runLock = std::make_unique<platform::NamedEvent>(kRunLock);
  g_runLock->wait();
}

void TakeDownloadSlot() {
  if (g_slot) return;
  // 0 and 5 are drawn half as often as 1 to 4.
  platform::Randomize();
  const double r = platform::Rnd();
  const int k = int(platform::RoundHalfEven(r * 5.0));
  g_slot = std::make_unique<platform::NamedEvent>(kSlotPrefix + QString::number(k));
  g_slot->wait();
}

bool IsFavorite(const QString& id) {
  for (const mdlFavorites::FavoriteRecord& f : mdlFavorites::Favorites)
    if (f.WallpaperId == id) return true;
  return false;
}

// A record whose bitmap is missing (a killed run, a failed write) does not count: the add makes
// the bitmap again and keeps the one record.
bool IsCompleteFavorite(const QString& id) { return IsFavorite(id) && GetUrl::FileExists(FavoriteBitmap(id)); }

// Writes the store; a failure is reported and leaves the file as it was.
bool SaveStore() {
  QString error;
  if (mdlFavorites::SaveFavorites(StorePath(), &error)) return true;
  ReportWriteFailure(FavoritesFolder(), error);
  return false;
}

// The record of a new favourite, appended before its bitmap exists.
void AppendFavorite(const QString& id) {
  mdlFavorites::FavoriteRecord f;
  f.Resolution.ResText = QString::number(ScreenWidth) + QLatin1Char('x') + QString::number(ScreenHeight);
  f.Resolution.Width = ScreenWidth;
  f.Resolution.Height = ScreenHeight;
  f.WallpaperId = id;
  f.FileName = FavoriteBitmap(id);
  mdlFavorites::Favorites.append(std::move(f));
  mdlFavorites::FavCount = int32_t(mdlFavorites::Favorites.size());
}

// Copies a file over another; readers never see a half-written copy. A failed write is
// reported.
bool CopyFileReplace(const QString& from, const QString& to) {
  bool read = false;
  const QByteArray data = platform::ReadWholeFile(from, &read);
  if (!read) return false;
  QString error;
  if (platform::WriteFileAtomic(to, data, &error)) return true;
  ReportWriteFailure(FolderOf(to), error);
  return false;
}

// Loads a downloaded picture of the exact screen size into the work surface and saves it as a
// bitmap. A file that is no picture, or one of another size than asked for, makes no bitmap.
bool ConvertToBitmap(const QString& download, const QString& bitmap) {
  if (!Form1.Picture1.load(download)) return false;
  if (Form1.Picture1.width() != ScreenWidth || Form1.Picture1.height() != ScreenHeight) {
    Form1.Picture1 = platform::Picture();
    return false;
  }
  QString error;
  if (Form1.Picture1.saveBmp(bitmap, &error)) return true;
  ReportWriteFailure(FolderOf(bitmap), error);
  return false;
}

// The apply; a record of the applied picture that cannot be written is reported.
void Apply(const QString& style, const QString& path) {
  Set_WallPaper::WriteFailure failure;
  Set_WallPaper::ApplyWallpaper(style, path, &failure);
  if (!failure.cause.isEmpty()) ReportWriteFailure(failure.folder, failure.cause);
}

void ApplyCenter(const QString& path) { Apply(kCenter, path); }

void NoSizesMessage() {
  // After a write failure the run has said what went wrong.
  if (WriteFailureReported()) return;
  MsgBox(BoxKind::CriticalOk, LangText(QStringLiteral("supportexe"), QStringLiteral("0001")),
         LangText(QStringLiteral("frmMain"), QStringLiteral("0001")));
}

// The run's end: gives back what it still holds and unloads the windows.
void ExitRun() {
  GiveBackRunLock();
  GiveBackDownloadSlot();
  UnloadForm2();
  Form1 = WorkSurfaces();
  UnloadPicRender();
}

// ---- roads -------------------------------------------------------------------------------

void RoadAddFavorite(const QString& id) {
  const QString cached = CacheBitmap(id);
  // A download needs the screen: the GUI starts before the rating hit goes out, so that its
  // start does not cut the hit off.
  const bool downloads = !GetUrl::FileExists(cached) && !IsCompleteFavorite(id);
  if (downloads && !Gui::Ensure(Gui::Need::Hidden, QStringLiteral("the screen's size"))) return;
  HttpGetText(platform::ServiceBaseUrl() + QLatin1String("rating.php?id=") + UrlPart(id), true);
  if (GetUrl::FileExists(cached)) {
    if (IsCompleteFavorite(id)) return;
    if (!EnsureFolder(FavoritesFolder())) return;
    const QString bitmap = FavoriteBitmap(id);
    const bool bitmapExisted = GetUrl::FileExists(bitmap);
    // The bitmap first: a store that lists a favourite always has its picture.
    if (!CopyFileReplace(cached, bitmap)) return;
    if (IsFavorite(id)) return;  // its one record stays
    ReadScreenForRecord();
    AppendFavorite(id);
    if (!SaveStore() && !bitmapExisted) QFile::remove(bitmap);
    return;
  }
  DownloadWallpaper(id, kFav);
}

void RoadAddToWall(const QString& id) {
  QDir().mkpath(DataDir() + QLatin1String("wallpapers"));
  // The progress window will be shown: the GUI starts before the rating hit goes out.
  const bool cached = GetUrl::FileExists(FavoriteBitmap(id)) || GetUrl::FileExists(CacheBitmap(id));
  if (!cached && !Gui::Ensure(Gui::Need::Visible, QStringLiteral("the progress window"))) return;
  GetUrl::ReadUrlStart(platform::ServiceBaseUrl() + QLatin1String("rating.php?id=") + UrlPart(id), GetUrl::kNoCacheWrite);
  if (GetUrl::FileExists(FavoriteBitmap(id))) {
    ApplyCenter(FavoriteBitmap(id));
    return;
  }
  if (GetUrl::FileExists(CacheBitmap(id))) {
    ApplyCenter(CacheBitmap(id));
    return;
  }
  if (!ShowPreviewWindow(id)) return;
  if (!DownloadWallpaper(id, QStringLiteral("wall"))) return;
  ApplyCenter(CacheBitmap(id));
  TrimCache();
  UnloadForm2();
}

void RoadAutoChange(const QString& id) {
  // The hidden progress window serves the download only.
  if (GetUrl::FileExists(FavoriteBitmap(id))) {
    ApplyCenter(FavoriteBitmap(id));
    return;
  }
  if (!LoadForm2()) return;
  if (!DownloadWallpaper(id, QStringLiteral("wall"))) return;
  ApplyCenter(CacheBitmap(id));
  TrimCache();
  UnloadForm2();
}

// ---- fitting -----------------------------------------------------------------------------

bool Fit(Fitting fitting, const QList<ResolutionRecord>& sizes, int count, int W, int H, int handed,
         const QString& id, const QString& mode) {
  const bool logs = fitting == Fitting::NormalToWide;
  const QString procedure = QStringLiteral("ResizeNormalToWide");
  if (logs) WriteLog(QStringLiteral("brimble"), procedure, QStringLiteral("Entering in function"));
  auto failed = [&](const QString& why) {
    if (logs) WriteLog(QStringLiteral("brimble"), procedure, QStringLiteral("Error: ") + why);
    return true;  // the run goes on without a new bitmap
  };
  const QList<ResolutionRecord> list = sizes.mid(0, count);
  if (handed < 0 || handed >= list.size() || W <= 0 || H <= 0) return failed(QStringLiteral("Subscript out of range"));
  const int best = ChooseFittingEntry(fitting, list, W, H, handed);
  const bool fav = mode == kFav;
  const QString url = PictureUrl(list[best].ResText, id);

  // The download goes into a file of this run's own beside the result, removed at the end.
  const PartFile part(fav ? FavoritesFolder() : CacheFolder(), id);
  const QString jpeg = part.path();
  bool downloaded = part.ok();
  if (downloaded && fitting == Fitting::ToScreen) {
    downloaded = DownloadWithProgress(url, jpeg);
  } else if (downloaded) {
    downloaded = GetUrl::SaveUrlToFile(url, jpeg, GetUrl::kNoCacheWrite, true);
  }
  if (!downloaded) {
    if (fav) {
      NoSizesMessage();
      DeleteOneFavorite(id, false);
    }
    GiveBackDownloadSlot();
    GiveBackRunLock();
    return false;
  }

  // The cache bitmap can be made again: it is replaced without waiting for the disk.
  const QString target = fav ? FavoriteBitmap(id) : CacheBitmap(id);
  QString error;
  const FitResult fitted = FitPictureFile(jpeg, fitting, W, H, target,
                                          fav ? platform::Durability::Synced : platform::Durability::Unsynced, &error);
  if (fitted == FitResult::InvalidPicture) return failed(QStringLiteral("Invalid picture"));
  if (fitted == FitResult::OutOfMemory) return failed(QStringLiteral("Out of memory"));
  if (fitted != FitResult::Saved) {
    ReportWriteFailure(FolderOf(target), error);
    return failed(QStringLiteral("Path/File access error"));
  }
  return true;
}

}  // namespace

// ---- run ---------------------------------------------------------------------------------

QString LangText(const QString& section, const QString& key) { return LangIni.Value(section, key); }

void GiveBackRunLock() {
  if (!g_runLock) return;
  g_runLock->set();
  g_runLock.reset();
}

void GiveBackDownloadSlot() {
  if (!g_slot) return;
  g_slot->set();
  g_slot.reset();
}

Form2* LoadForm2() {
  if (!g_form2 && !Gui::Ensure(Gui::Need::Hidden, QStringLiteral("the progress window"))) return nullptr;
  if (!g_form2) g_form2 = std::make_unique<Form2>();
  return g_form2.get();
}

void UnloadForm2() {
  if (!g_form2) return;
  g_form2->CloseDownloadFile();
  g_form2->hide();
  g_form2.reset();
}

void CancelAndExit() {
  GiveBackRunLock();
  GiveBackDownloadSlot();
  if (g_form2) g_form2->CloseDownloadFile();  // the partly written file stays
  std::fflush(nullptr);
  ::_exit(0);
}

int Main(const QStringList& arguments) {
  Set_WallPaper::SetFileTest(&GetUrl::FileExists);
  QString text = CommandText(arguments);
  WriteLog(QStringLiteral("brimble"), QStringLiteral("Main"), QStringLiteral("cmd=") + text);

  const QString dataDir = DataDir();
  const QString settingsPath = dataDir + QLatin1String("settings.ini");
  SettingsIni.setFileName(settingsPath);
  const QString language = SettingsIni.Value(QStringLiteral("PavluneSettings"), QStringLiteral("language"));
  const QString langPath = ::mdlDataDir::GetInstallPath() + QLatin1String("/lang/") + language + QLatin1String(".ini");
  // A missing language (the NUL text) or one that is no plain file name names no file.
  const bool languageNamesFile = IsPlainId(language);
  if (languageNamesFile) LangIni.setFileName(langPath);
  if (text == VerbText(Verb::Uninstall) &&
      (!QFileInfo(settingsPath).isFile() || !languageNamesFile || !QFileInfo(langPath).isFile()))
    return Gui::ExitCode();

  Command command = ParseCommand(text);
  if (command.verb == Verb::AskToWall) {
    // Nothing is asked for an id that the run would refuse afterwards.
    if (!IsPlainId(command.argument)) return Gui::ExitCode();
    if (!MsgBox(BoxKind::YesNoQuestion, LangText(QStringLiteral("supportexe"), QStringLiteral("0002")),
                LangText(QStringLiteral("frmMain"), QStringLiteral("0001"))))
      return Gui::ExitCode();
    text = platform::ReplaceNoCase(text, VerbText(Verb::AskToWall), VerbText(Verb::AddToWall));
    command = ParseCommand(text);
  }
  if (command.verb == Verb::SetLocal) {
    mdlLocalPics::LoadLocalPics();
    SetLocalWallpaper(LocalPhotoNumber(command.argument));
    UnloadPicRender();
    return Gui::ExitCode();
  }

  TakeRunLock();
  // The screen is read by the roads that use it (reading it may start the GUI).
  QDir().mkpath(dataDir);
  if (command.verb == Verb::Uninstall) {
    Uninstall();
    GiveBackRunLock();
    return Gui::ExitCode();
  }

  mdlFavorites::LoadFavoritesBase(StorePath());
  // An id becomes part of file names: anything but one plain name is refused like an empty one.
  const QString id = command.argument;
  if (IsPlainId(id)) {
    switch (command.verb) {
      case Verb::Brimble: RoadAddFavorite(id); break;
      case Verb::AddToWall: RoadAddToWall(id); break;
      case Verb::DelOneFav: DeleteOneFavorite(id, true); break;
      case Verb::AutoChange: RoadAutoChange(id); break;
      default: break;
    }
  }
  ExitRun();
  return Gui::ExitCode();
}

// ---- transports --------------------------------------------------------------------------

QString HttpGetText(const QString& url, bool async) {
  if (async) {
    // Owned by the application object: the hit may go out while the run goes on.
    auto* request = new platform::WebRequest(QCoreApplication::instance());
    request->SetUserAgent(::Module1::UserAgent());
    request->Open(url, true);
    request->Send();
    return {};
  }
  platform::WebRequest request;
  request.SetUserAgent(::Module1::UserAgent());
  request.Open(url, false);
  if (!request.Send()) return {};
  return request.ResponseText();
}

bool HttpGetFile(const QString& url, const QString& path, bool overwrite) {
  // An existing file is written over from its start and shortened (the same file: a download's
  // own file keeps its lock).
  if (GetUrl::FileExists(path) && !overwrite) return true;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    ReportWriteFailure(FolderOf(path), file.errorString());
    return false;
  }
  platform::WebRequest request;
  request.SetUserAgent(::Module1::UserAgent());
  request.Open(url, false);
  bool ok = request.Send();
  if (ok) {
    const QByteArray body = request.ResponseBody();
    if (file.write(body) != body.size() || !file.flush()) {
      ReportWriteFailure(FolderOf(path), file.errorString());
      ok = false;
    }
  }
  file.close();
  if (!ok || file.error() != QFileDevice::NoError) {
    QFile::remove(path);
    return false;
  }
  return true;
}

bool DownloadWithProgress(const QString& url, const QString& path) {
  Form2* form = LoadForm2();
  if (!form) return false;
  form->StartDownload(url, path, ::Module1::UserAgent());
  // Poll at most every 333 ms; the request's events arrive while the loop runs.
  while (form->fPV == 0) {
    QEventLoop loop;
    QTimer poll;
    poll.setSingleShot(true);
    QObject::connect(&poll, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(form, &Form2::downloadEnded, &loop, &QEventLoop::quit);
    poll.start(333);
    loop.exec();
  }
  return form->fPV == 1;
}

// ---- download ----------------------------------------------------------------------------

bool DownloadWallpaper(const QString& id, const QString& mode) {
  const bool fav = mode == kFav;
  if (!EnsureFolder(FavoritesFolder()) || !EnsureFolder(CacheFolder())) return false;
  if (fav && IsCompleteFavorite(id)) return true;
  if (!ReadScreen()) return false;
  // Under the run lock: what runs killed mid-way left behind.
  RemoveLeftovers(FavoritesFolder(), false);
  RemoveLeftovers(CacheFolder(), true);
  if (fav && !IsFavorite(id)) {
    AppendFavorite(id);
    // Nothing is fetched for a favourite that the store could not take.
    if (!SaveStore()) return false;
  }
  GiveBackRunLock();

  const QString reply =
      HttpGetText(platform::ServiceBaseUrl() + QLatin1String("agent/getres.php?wid=") + UrlPart(id), false);
  if (!reply.contains(QLatin1Char('<'))) {
    NoSizesMessage();
    DeleteOneFavorite(id, false);
    return false;
  }
  const SizeList sizes = ParseSizes(reply);
  TakeDownloadSlot();

  const SizeChoice choice = ChooseSize(sizes, ScreenWidth, ScreenHeight);
  if (choice.fitting == Fitting::Exact) {
    const QString url = PictureUrl(sizes.entries[choice.index].ResText, id);
    if (fav) {
      if (!GetUrl::FileExists(FavoriteBitmap(id))) {
        const PartFile part(FavoritesFolder(), id);
        if (!part.ok() || !HttpGetFile(url, part.path(), true)) {
          NoSizesMessage();
          DeleteOneFavorite(id, false);
          GiveBackDownloadSlot();
          return false;
        }
        ConvertToBitmap(part.path(), FavoriteBitmap(id));
      }
    } else if (!GetUrl::FileExists(CacheBitmap(id))) {
      const PartFile part(CacheFolder(), id);
      if (!part.ok() || !DownloadWithProgress(url, part.path())) {
        GiveBackDownloadSlot();
        return false;
      }
      ConvertToBitmap(part.path(), CacheBitmap(id));
    }
    GiveBackDownloadSlot();
    return true;
  }

  bool goesOn = true;
  const int count = int(sizes.entries.size());
  switch (choice.fitting) {
    case Fitting::ToScreen:
      goesOn = ResizeToScreen(sizes.entries, count, ScreenWidth, ScreenHeight, choice.index, id, mode);
      break;
    case Fitting::NormalToWide:
      goesOn = ResizeNormalToWide(sizes.entries, count, ScreenWidth, ScreenHeight, choice.index, id, mode);
      break;
    case Fitting::WideToNormal:
      goesOn = ResizeWideToNormal(sizes.entries, count, ScreenWidth, ScreenHeight, choice.index, id, mode);
      break;
    default:
      break;  // a reply without a complete pair: nothing to fit
  }
  GiveBackDownloadSlot();
  return goesOn;
}

bool ResizeToScreen(const QList<ResolutionRecord>& sizes, int count, int w, int h, int handed, const QString& id,
                    const QString& mode) {
  return Fit(Fitting::ToScreen, sizes, count, w, h, handed, id, mode);
}

bool ResizeNormalToWide(const QList<ResolutionRecord>& sizes, int count, int w, int h, int handed,
                        const QString& id, const QString& mode) {
  return Fit(Fitting::NormalToWide, sizes, count, w, h, handed, id, mode);
}

bool ResizeWideToNormal(const QList<ResolutionRecord>& sizes, int count, int w, int h, int handed,
                        const QString& id, const QString& mode) {
  return Fit(Fitting::WideToNormal, sizes, count, w, h, handed, id, mode);
}

// ---- favourites and cache ----------------------------------------------------------------

void DeleteOneFavorite(const QString& id, bool alreadyLocked) {
  std::unique_ptr<platform::NamedEvent> ownLock;
  if (!alreadyLocked) {
    ownLock = std::make_unique<platform::NamedEvent>(kRunLock);
    ownLock->wait();
  }
  const QString dataDir = DataDir();
  const QString store = StorePath();
  mdlFavorites::LoadFavoritesBase(store);
  auto deleteFiles = [&] {
    QFile::remove(FavoriteBitmap(id));
    QFile::remove(FavoriteJpeg(id));
    for (const char* size : {"186x105", "186x140", "640x480", "640x360"})
      QFile::remove(dataDir + QLatin1String("favorites/preview/") + QLatin1String(size) + QLatin1Char('/') + id +
                    QLatin1String(".bmp"));
  };
  // The store is changed first; the files go only when it no longer lists the id, so that a
  // store that cannot be written keeps every favourite with its picture.
  auto& favorites = mdlFavorites::Favorites;
  if (mdlFavorites::FavCount < 2) {
    if (QFileInfo::exists(store)) {
      bool storeGone = true;
      if (!(mdlFavorites::FavCount == 1 && favorites[0].WallpaperId != id) &&
          ::unlink(QFile::encodeName(store).constData()) != 0 && errno != ENOENT) {
        ReportWriteFailure(FavoritesFolder(), QString::fromLocal8Bit(std::strerror(errno)));
        storeGone = false;
      }
      if (storeGone) deleteFiles();
    }
  } else if (!IsFavorite(id)) {
    deleteFiles();
  } else {
    QList<mdlFavorites::FavoriteRecord> kept;
    kept.reserve(favorites.size());
    for (const auto& f : favorites)
      if (f.WallpaperId != id) kept.append(f);
    favorites = std::move(kept);
    mdlFavorites::FavCount = int32_t(favorites.size());
    if (SaveStore()) deleteFiles();
  }
  if (ownLock) ownLock->set();
}

int GetCacheSize() {
  const QDir cache(DataDir() + QLatin1String("wallpapers"));
  double megabytes = 0;
  // Every file counts: bitmaps, and downloads under way or left by runs that were killed.
  const QFileInfoList files = cache.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  for (const QFileInfo& f : files) megabytes += double(f.size()) / 1048576.0;
  return int(platform::RoundHalfEven(megabytes));
}

void TrimCache() {
  if (platform::Val(SettingsIni.Value(QStringLiteral("PavluneSettings"), QStringLiteral("chkCache"))) != 1.0) return;
  const double limit = platform::Val(SettingsIni.Value(QStringLiteral("PavluneSettings"), QStringLiteral("txtCacheSize")));
  if (!(limit < double(GetCacheSize()))) return;
  const QString keep = ReadTextFile(DataDir() + QLatin1String("cwall.txt"));
  const QString folder = DataDir() + QLatin1String("wallpapers");
  RemoveLeftovers(folder, true);
  const QStringList names = QDir(folder).entryList({QStringLiteral("*.bmp")}, QDir::Files | QDir::Hidden, QDir::Name);
  for (const QString& name : names) {
    const QString path = folder + QLatin1Char('/') + name;
    if (path != keep) QFile::remove(path);
  }
}

QString ReadTextFile(const QString& path, bool* ok) {
  bool read = false;
  const QByteArray bytes = platform::ReadWholeFile(path, &read);
  if (ok) *ok = read;
  return read ? platform::FromAnsi(bytes) : QString();
}

// ---- progress window ---------------------------------------------------------------------

void SetTopMost(QWidget* window) {
  if (!window) return;
  window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

bool ShowPreviewWindow(const QString& id) {
  if (!Gui::Ensure(Gui::Need::Visible, QStringLiteral("the progress window")) || !ReadScreen()) return false;
  Form2* form = LoadForm2();
  const bool wide = IsWideScreen(ScreenWidth, ScreenHeight);
  const QString size = wide ? QStringLiteral("186x105") : QStringLiteral("186x140");
  form->Picture1->setFixedSize(186, wide ? 105 : 140);
  form->imgClose->move(form->Picture1->width() - form->imgClose->width(), 0);
  form->show();
  form->hide();
  const int tx = platform::Screen::TwipsPerPixelX();
  const int ty = platform::Screen::TwipsPerPixelY();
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
  if (preview.load(tmp)) form->Picture1->setPixmap(QPixmap::fromImage(preview.image()));
  form->Preloader->hide();
  QFile::remove(tmp);
  QCoreApplication::processEvents();
  return true;
}

// ---- own photos ----------------------------------------------------------------------------

frmPicRender* LoadPicRender() {
  if (!g_picRender) g_picRender = std::make_unique<frmPicRender>();
  return g_picRender.get();
}

void UnloadPicRender() {
  // The window object lives on; an accepted unload empties its surfaces.
  if (g_picRender) g_picRender->Unload();
}

void SetLocalWallpaper(int number) {
  if (!ReadScreen()) return;
  const QString dataDir = DataDir();
  QDir().mkdir(dataDir + QLatin1String("lp"));  // an existing folder stays
  const int W = ScreenWidth, H = ScreenHeight;
  if (W <= 0 || H <= 0) return;
  const double S = double(W) / double(H);

  if (number < 1 || number > mdlLocalPics::LocalPicCount || number > mdlLocalPics::LocalPics.size()) return;
  const mdlLocalPics::LocalPic& pic = mdlLocalPics::LocalPics[number - 1];
  int64_t framing = pic.Position;
  if (framing == 0) {
    const double global = platform::Val(SettingsIni.Value(QStringLiteral("PavluneSettings"),
                                                          QStringLiteral("PositionGlobal")));
    if (!(std::fabs(global) < 1e9)) return;
    framing = platform::RoundHalfEven(global + 1.0);
  }
  if (framing < 1 || framing > 3) return;

  frmPicRender* form = LoadPicRender();
  platform::Picture& picOrigin = form->picOrigin;
  // Upright by the camera's orientation, as the previews show it; a pipe never blocks the run.
  if (!frmPicRender::LoadPhoto(pic.FileName, picOrigin)) return;
  const int P = picOrigin.width(), Q = picOrigin.height();
  if (P <= 0 || Q <= 0) return;
  const double R = double(P) / double(Q);

  int w = W, h = H;
  if (framing == 1) {
    if (R < S) h = int(platform::RoundHalfEven(double(Q) * W / P));
    else w = int(platform::RoundHalfEven(double(P) * H / Q));
  } else if (framing == 2) {
    if (R < S) w = int(platform::RoundHalfEven(double(P) * H / Q));
    else h = int(platform::RoundHalfEven(double(Q) * W / P));
  }
  if (w <= 0 || h <= 0) return;
  // The visible window of a cover starts |CropX| of the scaled width from the left, |CropY|
  // of its height from the top; a pan read from the file never moves it off the picture.
  auto offset = [](double crop, int scaled, int visible) {
    const double v = std::fabs(crop) * scaled;
    const int64_t most = std::max(0, scaled - visible);
    if (std::isnan(v)) return 0;
    if (!(v < double(most) + 1.0)) return int(most);
    return int(std::clamp<int64_t>(platform::RoundHalfEven(v), 0, most));
  };
  const int cx = framing == 1 ? offset(pic.CropX, w, W) : 0;
  const int cy = framing == 1 ? offset(pic.CropY, h, H) : 0;
  const QString target = dataDir + QLatin1String("wallpaper.bmp");

  // The whole picture resampled stays within a few screens; a cover of a photo of extreme
  // shape (a panorama far wider than the screen) would not, so only the part that shows is
  // cut from the photo and resampled to the screen.
  if (framing == 1 && int64_t(w) * h > 8 * int64_t(W) * H) {
    const int sw = std::clamp(int(platform::RoundHalfEven(double(W) * P / w)), 1, P);
    const int sh = std::clamp(int(platform::RoundHalfEven(double(H) * Q / h)), 1, Q);
    const int sx = std::clamp(int(platform::RoundHalfEven(double(cx) * P / w)), 0, P - sw);
    const int sy = std::clamp(int(platform::RoundHalfEven(double(cy) * Q / h)), 0, Q - sh);
    platform::PixelArray part;
    part.width = sw;
    part.height = sh;
    part.px.resize(size_t(sw) * size_t(sh));
    for (int y = 0; y < sh; ++y)
      std::memcpy(part.px.data() + size_t(y) * sw,
                  reinterpret_cast<const uint32_t*>(picOrigin.image().constScanLine(sy + y)) + sx, size_t(sw) * 4);
    picOrigin = platform::Picture();  // the photo's memory goes before the result's comes
    const platform::PixelArray shown = mdlMyPicResize::MyPicResize(part, sw, sh, W, H);
    if (shown.width != W || shown.height != H || shown.px.size() != size_t(W) * size_t(H)) return;
    platform::Picture& picResult = form->picResult;
    picResult = platform::Picture();
    picResult.resize(W, H);
    modBitmap::SetBitmapBits(picResult, shown, 4, 32, 0);
    if (!picResult.saveBmp(target)) return;
    QCoreApplication::processEvents();
    UnloadPicRender();
    Set_WallPaper::ApplyWallpaper(QStringLiteral("center"), target);
    return;
  }

  const platform::PixelArray source = modBitmap::GetBitmapBits(picOrigin);
  if (source.width != P || source.height != Q || source.px.size() != size_t(P) * size_t(Q)) return;
  const platform::PixelArray resampled = mdlMyPicResize::MyPicResize(source, P, Q, w, h);
  if (resampled.width != w || resampled.height != h || resampled.px.size() != size_t(w) * size_t(h)) return;
  picOrigin.resize(w, h);
  modBitmap::SetBitmapBits(picOrigin, resampled, 4, 32, 0);

  if (framing == 1) {
    platform::Picture& picResult = form->picResult;
    picResult = platform::Picture();
    picResult.resize(W, H);
    picResult.blit(0, 0, picOrigin, cx, cy, W, H);
    QString error;
    if (!picResult.saveBmp(target, &error)) return ReportWriteFailure(dataDir, error);
    QCoreApplication::processEvents();
    UnloadPicRender();
    Apply(QStringLiteral("center"), target);
    return;
  }
  QString error;
  if (!picOrigin.saveBmp(target, &error)) return ReportWriteFailure(dataDir, error);
  UnloadPicRender();
  Apply(framing == 2 ? QStringLiteral("tile") : QStringLiteral("center"), target);
}

// ---- uninstall -----------------------------------------------------------------------------

namespace {

QString LocalAppDataFolder() {
  constexpr int32_t capacity = 4096;
  std::vector<char16_t> buf(capacity, u' ');
  int32_t len = 0;
  ::GetDataFolder(buf.data(), capacity, &len, KORVEX_FOLDER_LOCAL_APPDATA);
  if (len < 0 || len > capacity) len = 0;
  return QString::fromUtf16(buf.data(), len);
}

// Empties the open folder fd (and closes it): sub-folders are opened without following links
// and only on the folder's own file system; links are removed as links.
void EmptyFolder(int fd, dev_t device) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != device) continue;  // a mount inside the folder stays
      const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      EmptyFolder(sub, device);
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(fd, name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

QStringList HomeFolders() {
  QStringList homes;
  const QString own = qEnvironmentVariable("HOME");
  if (!own.isEmpty()) homes << QDir::cleanPath(own);
  ::setpwent();
  while (const passwd* pw = ::getpwent())
    if (pw->pw_dir && pw->pw_dir[0]) homes << QDir::cleanPath(QFile::decodeName(pw->pw_dir));
  ::endpwent();
  return homes;
}

}  // namespace

QString CutAtNull(const QString& text) {
  const qsizetype k = text.indexOf(QChar(u'\0'));
  return k < 0 ? text : text.left(k);
}

bool IsDataFolder(const QString& path) {
  if (!path.startsWith(QLatin1Char('/'))) return false;
  for (const QChar ch : path)
    if (ch.unicode() < 0x20 || ch.unicode() == 0x7F) return false;  // NUL cuts a path short
  const QString clean = QDir::cleanPath(path);
  if (clean == QLatin1String("/") || QFileInfo(clean).fileName() != QLatin1String("Pavlune Agent")) return false;
  const QString canonical = QFileInfo(clean).canonicalFilePath();
  for (const QString& home : HomeFolders())
    if (clean == home || (!canonical.isEmpty() && canonical == QFileInfo(home).canonicalFilePath())) return false;
  return true;
}

void DeleteFolderTree(const QString& path) {
  if (!IsDataFolder(path)) return;
  const QByteArray folder = QFile::encodeName(QDir::cleanPath(path));
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;  // missing, or a link: left alone
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  EmptyFolder(fd, st.st_dev);
  ::rmdir(folder.constData());
}

bool CheckInstallMarker() {
  const QString marker = LocalAppDataFolder() + QLatin1String("/pvinstall.bin");
  const QFileInfo info(marker);
  if (info.exists()) {
    const qint64 written = info.lastModified().toMSecsSinceEpoch();
    if (!(written + 5 * 60 * 1000 < QDateTime::currentMSecsSinceEpoch())) return true;
  }
  platform::WriteFileAtomic(marker, QByteArray(1, '\0'));
  return false;
}

namespace {

// Run by root, the clean-up deletes a listed folder only as a user could have made it: reached
// from "/" without a symbolic link on the way (every step opened relative to the one before,
// so nothing can be swapped in between), owned by the owner of the folder above it (a user's
// data folder lies in that user's own tree), and, when root owns it, only root's own data
// folder or one that holds the settings file that every data folder of this system has. Anyone
// can write the shared list, so it must not steer root anywhere else.
void DeleteListedFolderAsRoot(const QString& path) {
  if (!IsDataFolder(path)) return;
  const QString clean = QDir::cleanPath(path);
  const bool own = clean == QDir::cleanPath(::mdlDataDir::GetDataDir());
  const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  int parent = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (qsizetype i = 0; parent >= 0 && i + 1 < parts.size(); ++i) {
    const int next = ::openat(parent, QFile::encodeName(parts[i]).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(parent);
    parent = next;
  }
  if (parent < 0) return;
  const QByteArray name = QFile::encodeName(parts.last());
  const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat above {}, st {};
  struct stat settings {};
  if (fd >= 0 && ::fstat(parent, &above) == 0 && ::fstat(fd, &st) == 0 && st.st_uid == above.st_uid &&
      (st.st_uid != 0 || own ||
       (::fstatat(fd, "settings.ini", &settings, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(settings.st_mode)))) {
    EmptyFolder(fd, st.st_dev);
    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
  } else if (fd >= 0) {
    ::close(fd);
  }
  ::close(parent);
}

}  // namespace

void RemoveDataFolders() {
  const QString common = ::mdlDataDir::GetCommonDir();
  QDir().mkdir(common);
  bool ok = false;
  platform::BinReader r(platform::ReadWholeFile(common + QLatin1String("datadirs.bin"), &ok));
  const int32_t count = ok ? r.readInt32() : 0;
  // Each entry is read from the bytes that are there; a count beyond them ends with the file.
  for (int32_t i = 0; i < count && r.ok(); ++i) {
    const QString folder = r.readText();
    if (!r.ok()) break;
    if (::geteuid() == 0)
      DeleteListedFolderAsRoot(folder);
    else
      DeleteFolderTree(folder);
  }
  DeleteFolderTree(common);
}

void Uninstall() {
  if (CheckInstallMarker()) return;
  const QString text = LangText(QStringLiteral("Uninstall"), QStringLiteral("0002")) + QLatin1String("\r\n\r\n") +
                       LangText(QStringLiteral("Uninstall"), QStringLiteral("0003"));
  // A box shows its texts up to the first NUL (a missing language text).
  if (MsgBox(BoxKind::YesNoPlain, CutAtNull(text), LangText(QStringLiteral("Uninstall"), QStringLiteral("0001"))))
    RemoveDataFolders();
}

}  // namespace brimble::Module1
