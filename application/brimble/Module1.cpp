#include "Module1.h"
#include "Run.h"

#include "Command.h"
#include "Files.h"
#include "Form2.h"
#include "Gui.h"
#include "GetUrl.h"
#include "Log.h"
#include "MsgBox.h"
#include "core/Set_WallPaper.h"
#include "core/mdlLocalPics.h"
#include "core/mdlDataDir.h"
#include "core/mdlFavorites.h"
#include "platform/NamedEvent.h"
#include "platform/Numbers.h"
#include "platform/Random.h"
#include "platform/Screen.h"
#include "platform/WebRequest.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace brimble::Module1 {

clsINI SettingsIni;
clsINI LangIni;
int ScreenWidth = 0;
int ScreenHeight = 0;
WorkSurfaces Form1;

const QString kRunLock = QStringLiteral("pavlune favorite add");
const QString kFav = QStringLiteral("fav");

namespace {

const QString kSlotPrefix = QStringLiteral("pavlune download wallpaper");
const QString kCenter = QStringLiteral("Center");

std::unique_ptr<platform::NamedEvent> g_runLock;
std::unique_ptr<platform::NamedEvent> g_slot;
std::unique_ptr<Form2> g_form2;

// The run's end: gives back what it still holds and unloads the windows.
void ExitRun() {
  GiveBackRunLock();
  GiveBackDownloadSlot();
  UnloadForm2();
  Form1 = WorkSurfaces();
  UnloadPicRender();
}

// What runs that were killed left wherever the helper writes: the data folder (the own photo's
// wallpaper.bmp, cwp.path), the desktop's copies and, under the run lock, the favourites and the
// cache.
void RemoveRunLeftovers(bool underRunLock) {
  RemoveLeftovers(DataDir(), false);
  RemoveLeftovers(DataDir() + QLatin1String("cwp"), false);
  if (!underRunLock) return;
  RemoveLeftovers(FavoritesFolder(), false);
  RemoveLeftovers(CacheFolder(), true);
}

}  // namespace

QString DataDir() { return ::mdlDataDir::GetDataDir(); }
QString StorePath() { return DataDir() + QLatin1String("favorites/base.bin"); }
QString FavoriteBitmap(const QString& id) { return DataDir() + QLatin1String("favorites/") + id + QLatin1String(".bmp"); }
QString FavoriteJpeg(const QString& id) { return DataDir() + QLatin1String("favorites/") + id + QLatin1String(".jpg"); }
QString CacheBitmap(const QString& id) { return DataDir() + QLatin1String("wallpapers/") + id + QLatin1String(".bmp"); }
QString FavoritesFolder() { return DataDir() + QLatin1String("favorites"); }
QString CacheFolder() { return DataDir() + QLatin1String("wallpapers"); }
QString FolderOf(const QString& path) { return QFileInfo(path).absolutePath(); }
QString StagedBitmap(const QString& path) {
  return path + QLatin1String(".tmp.") + QString::number(::getpid()) + QLatin1String(".new");
}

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

bool HoldsRunLock() { return g_runLock != nullptr; }

void TakeDownloadSlot() {
  if (g_slot) return;
  // 0 and 5 are drawn half as often as 1 to 4.
  platform::Randomize();
  const double r = platform::Rnd();
  const int k = int(platform::RoundHalfEven(r * 5.0));
  g_slot = std::make_unique<platform::NamedEvent>(kSlotPrefix + QString::number(k));
  g_slot->wait();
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
  // The clean-up finds its texts itself (an administrator may never have started the agent).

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
    RemoveRunLeftovers(false);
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

  RemoveRunLeftovers(true);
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

}  // namespace brimble::Module1
