#pragma once
// The helper program's main module: the run of one verb and its locks (the verb table is in
// Module1.cpp; each road, transport and the clean-up lives in a file of its own).
#include "Sizes.h"
#include "core/clsINI.h"
#include "platform/Picture.h"

#include <QString>
#include <QStringList>

class frmPicRender;

namespace brimble {
class Form2;
}

namespace brimble::Module1 {

// Run state.
extern clsINI SettingsIni;
extern clsINI LangIni;
extern int ScreenWidth;
extern int ScreenHeight;

// The hidden work window's drawing surfaces.
struct WorkSurfaces {
  platform::Picture Picture1;
  platform::Picture Picture2;
};
extern WorkSurfaces Form1;

// The program's entry: reads the command from the arguments after the program name, carries
// out its verb and returns the process's exit code (always 0: nothing is reported back).
int Main(const QStringList& arguments);

// The progress window's close button: gives back what the run holds and ends the process.
[[noreturn]] void CancelAndExit();

// A language text; the NUL text when missing.
QString LangText(const QString& section, const QString& key);

// The progress window, loaded hidden on first use.
Form2* LoadForm2();
void UnloadForm2();

// GET through the request object with the program's user agent. Synchronous: the reply text
// (empty on failure). Asynchronous: starts the request and returns an empty text.
QString HttpGetText(const QString& url, bool async);
// Synchronous GET of url into path (an existing path is kept when overwrite is off, else
// deleted first). False, and no file, on failure.
bool HttpGetFile(const QString& url, const QString& path, bool overwrite);
// Streamed GET through the progress window's request object; each block is written as it
// arrives. True when the whole reply was written.
bool DownloadWithProgress(const QString& url, const QString& path);

// Brings wallpaper id onto the disk fitted to the screen: mode "fav" into the favourites,
// any other mode into the cache. True when the bitmap is there: the run then holds the run lock
// again, so that its apply and the cache's trim follow before another run's. False when none
// was made (the road's message shown where it has one, the new favourite removed); the run
// then holds no lock.
bool DownloadWallpaper(const QString& id, const QString& mode);

// The three fittings, into this run's own name of the bitmap (StagedBitmap); false when no
// bitmap was made (a failed download, a file that is no picture, a failed write).
bool ResizeToScreen(const QList<ResolutionRecord>& sizes, int count, int w, int h, int handed, const QString& id,
                    const QString& mode);
bool ResizeNormalToWide(const QList<ResolutionRecord>& sizes, int count, int w, int h, int handed,
                        const QString& id, const QString& mode);
bool ResizeWideToNormal(const QList<ResolutionRecord>& sizes, int count, int w, int h, int handed,
                        const QString& id, const QString& mode);

// Removes favourite id from the store and deletes its files; alreadyLocked tells that the
// caller holds the run lock.
void DeleteOneFavorite(const QString& id, bool alreadyLocked);
// Size of the wallpaper cache in whole megabytes.
int GetCacheSize();
// Empties the cache (but the path named in cwall.txt) when it exceeds its limit.
void TrimCache();
// The whole content of a file as text; ok false when it cannot be read.
QString ReadTextFile(const QString& path, bool* ok = nullptr);

// Shows the progress window with the preview of id; false when the preview cannot be fetched.
bool ShowPreviewWindow(const QString& id);
// Keeps the window above all windows that are not topmost.
void SetTopMost(QWidget* window);

// "setlocal:": renders photo `number` (1-based) of the loaded local-photos list to the screen in
// its framing into wallpaper.bmp and applies it. Any failure ends it without a change.
void SetLocalWallpaper(int number);
// The rendering window whose picture boxes are the work surfaces of SetLocalWallpaper; loaded
// on first use. Unloading it is refused once (it renders nothing here) and succeeds the second
// time.
frmPicRender* LoadPicRender();
void UnloadPicRender();

// "uninstall", under the run lock: the marker check, the question and the clean-up.
void Uninstall();
// True when the question was asked less than 5 minutes ago; false when it is due, the marker
// pvinstall.bin in the local application-data folder having just been written.
bool CheckInstallMarker();
// Deletes every data folder listed in the common folder's datadirs.bin, then the common folder.
void RemoveDataFolders();
// Deletes a data folder of this system with everything in it, never following a symbolic link
// and never leaving the folder (nor its file system); anything else is left alone.
void DeleteFolderTree(const QString& path);
// True for an absolute path whose last component is "Pavlune Agent" and that is neither the
// root nor a user's home folder.
bool IsDataFolder(const QString& path);
// The text before its first NUL character.
QString CutAtNull(const QString& text);

// Locks of the run.
void GiveBackRunLock();
void GiveBackDownloadSlot();

}  // namespace brimble::Module1
