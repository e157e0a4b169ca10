#pragma once
// The about window: the agent's version, the contact link and the notice on the wallpapers'
// rights. One object for the program's life; its controls are made anew at each load.
#include "Module1Windows.h"

#include <QPlainTextEdit>

struct frmAboutControls;

class frmAbout : public Module1Windows::Form<frmAbout, frmAboutControls> {
 public:
  // Seam: the program file whose version the window shows; empty means the running program.
  static inline QString ProgramFile;

  // Controls. Each accessor loads the window when it is not loaded.
  QLabel* lbl1();
  QLabel* lbl2();
  Module1Windows::ClickLabel* lnkContactUs();
  QPlainTextEdit* txtCopyrights();
  QLabel* Image1();

  // Handlers.
  void Form_Load();
  void lnkContactUs_Click();

  // The program's version numbers major, minor and revision joined by "." without leading zeros,
  // from a version text of three or four numbers (2.00.0054 -> 2.0.54; 3.2.0.17 -> 3.2.17: the
  // revision is the last number). Empty when the text holds no such version.
  static QString VersionNumbers(const QString& fileVersion);
  // The version numbers of the program file (ProgramFile, or the running program).
  static QString ProgramVersion();
  // The contact page: service base URL + language + "/contacts/", ended at a NUL.
  static QString ContactUrl();

 private:
  friend Form;
  using Controls = frmAboutControls;
  frmAbout() = default;
  void Create();
};
