#pragma once
// The update window: downloads the newest installer into the data folder with a progress bar,
// starts it silently and lets the agent end. One object for the program's life; its controls
// are made anew at each load.
#include "Module1Windows.h"

#include <QByteArray>
#include <QImage>
#include <QStringList>
#include <cstdint>
#include <functional>

struct frmUpdateControls;

class frmUpdate : public Module1Windows::Form<frmUpdate, frmUpdateControls> {
 public:

  // Hooks set by the main window's author.
  // After the installer started: enables the main window's exit timer (Timer1), which ends the
  // agent through the exit sequence.
  static inline std::function<void()> OnInstallerStarted;
  // After a refused or failed start of the installer: shows the agent's main tray icon again,
  // without a balloon (frmTray, tip [frmMain] 0011, title [frmMain] 0001, information flags 4,
  // 15000).
  static inline std::function<void()> ShowMainTrayIcon;

  // Seams. The program that raises the installer's rights on the newer road where the person
  // may not write the installation folder (found on PATH; when it is missing the installer is
  // not started and the agent runs on).
  static inline QString ElevationProgram = QStringLiteral("pkexec");
  // Starts a program with an argument vector; returns its process id, 0 when it did not start.
  // Default: platform::Process::Start.
  static inline std::function<int64_t(const QString& program, const QStringList& arguments)> StartProcess;
  // Whether the person may write into the installation folder; then the installer needs no
  // raised rights. Default: the folder's write permission for this process (access(2)).
  static inline std::function<bool(const QString& folder)> InstallFolderWritable;

  // Window variables: they survive unloads.
  bool UpdateRunning = false;
  bool InstallerStarted = false;  // set once the installer runs (past a granted elevation)
  int32_t hDownloadThread = 0;  // never set: the library stops its one download by handle 0

  // Shows the window modeless: a new load runs the load sequence (which downloads and starts
  // the installer); a loaded window is only brought forward. Load() runs that load sequence
  // (it shows the window and runs the update); Unload() runs Form_Unload (stops a running
  // download) first.
  void Show();

  // Controls. Each accessor loads the window when it is not loaded.
  QLabel* lbl1();
  QLabel* picProgressBar();
  QLabel* lbl3();
  QLabel* Label8();
  QLabel* lbl4();
  QLabel* lbl5();
  Module1Windows::ClickLabel* lblSite();
  // What the progress bar shows (its background and the fill painted so far).
  QImage ProgressPicture();

  // Methods.
  void UpdateComplete();
  void update();
  bool DFP(const QString& URL, const QString& localpath, int32_t& otvet);

  // Handlers.
  void Form_Load();
  void Form_Unload();
  void lblSite_Click();

  // The body of Module1.UpdateProgress.
  void ShowProgress(int32_t total, int32_t done);

  // The installer's file and address.
  static QString InstallerPath();  // data folder + "update.exe"
  static QString InstallerUrl();   // service base URL + "agent/pavlune_agent_setup.exe"
  // The installer's arguments for a language: "/LANG=<language>", "/SILENT",
  // "/DIR=<installation folder>"; a NUL in the language ends the arguments after "/LANG=".
  static QStringList InstallerArguments(const QString& language, const QString& installPath);

 private:
  friend Form;
  using Controls = frmUpdateControls;
  frmUpdate() = default;
  void Create();
  Controls& c();
  void EraseProgress();
  bool VerifiedInstaller(const QString& path) const;
  void StartRefused();
  void WatchElevation(int64_t pid, const QString& elevator);

  bool elevating_ = false;  // the elevation program runs and may still be refused

  qint64 downloadedSize_ = -1;  // size of the installer that the last download delivered whole
  QByteArray downloadedHash_;   // and its SHA-256
};
