#pragma once
// Deleting the previews that no photo of the list uses any more, away from the interface
// thread: the ids in use are taken when the clean-up is asked for, the folder is listed and
// the files are deleted on a worker thread.
#include <QString>
#include <functional>

namespace mdlPreviewCleanup {

// Starts a clean-up of DataDir/lp/*.bmp against the list as it is now. Nothing starts while
// previews are being written or while the last clean-up still runs (the next one catches up).
void DeleteUnusedCacheFilesLater();
// Previews are being written (true) or no longer (false). A clean-up under way stops at its
// next file when writing starts, so that it never deletes a preview whose id the list has not
// yet taken.
void SetRendering(bool rendering);
// Waits up to ms milliseconds for a running clean-up; true when none runs.
bool WaitForCleanup(int ms);
// Called on the worker thread with the number of files about to be deleted (tests).
extern std::function<void(int files)> BeforeDeleting;

}  // namespace mdlPreviewCleanup
