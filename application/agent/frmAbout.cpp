#include "frmAbout.h"

#include "core/Module1Globals.h"
#include "core/Module1Language.h"
#include "core/mdlDataDir.h"
#include "core/mdlFileInfo.h"
#include "platform/WebRequest.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>

using Module1Windows::ClickLabel;
using Module1Windows::FormWindow;
using Module1Windows::PlaceTwips;

namespace {
// A text of the "frmAbout" language section by its key, such as "0001" for the title.
QString T(const char* key) { return Module1::LangText(QStringLiteral("frmAbout"), QLatin1String(key)); }
}  // namespace

struct frmAboutControls {
  QLabel* Image1;
  QLabel* lbl1;
  QLabel* lbl2;
  ClickLabel* lnkContactUs;
  QPlainTextEdit* txtCopyrights;
};

void frmAbout::Create() {
  // NewWindow sets form_ and c_ before returning, so *c_ is valid for the controls made below.
  FormWindow* f = NewWindow(7200, 4200);
  Controls& k = *c_;
  k.Image1 = new QLabel(f);
  PlaceTwips(k.Image1, 240, 240, 720, 720);
  k.Image1->setScaledContents(true);
  // The picture is read from the install folder; a missing file leaves the label without a
  // picture.
  k.Image1->setPixmap(QPixmap(mdlDataDir::GetInstallPath() + QStringLiteral("/icon.ico")));
  k.lbl1 = Module1Windows::PlainLabel(f, 1200, 300, 5760, 360);
  {
    QFont font = k.lbl1->font();
    font.setBold(true);
    k.lbl1->setFont(font);
  }
  k.lbl2 = Module1Windows::PlainLabel(f, 1200, 720, 5760, 300);
  k.lnkContactUs = Module1Windows::LinkLabel(f, 1200, 1020, 5760, 300);
  k.lnkContactUs->setText(ContactUrl());
  // On wraps the handler so that a click runs it only while this window is the one loaded.
  k.lnkContactUs->onClick = On(f, &frmAbout::lnkContactUs_Click);
  k.txtCopyrights = new QPlainTextEdit(f);
  PlaceTwips(k.txtCopyrights, 240, 1560, 6720, 2400);
  k.txtCopyrights->setReadOnly(true);
  k.txtCopyrights->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  k.txtCopyrights->setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void frmAbout::Form_Load() {
  // Any exception while filling is swallowed; the window keeps whatever texts were set before it.
  try {
    Controls& k = *c_;
    Module1::SetFormFonts(form_);
    form_->setWindowIcon(QIcon(mdlDataDir::GetInstallPath() + QStringLiteral("/icon.ico")));
    form_->setWindowTitle(T("0001"));
    QString line = T("0002");
    // The "#version#" marker becomes the program's version numbers, or nothing when the file holds
    // no version.
    line.replace(QStringLiteral("#version#"), ProgramVersion(), Qt::CaseSensitive);
    k.lbl1->setText(line);
    k.lbl2->setText(T("0003"));
    k.txtCopyrights->setPlainText(T("0004"));
  } catch (...) {
  }
}

QString frmAbout::VersionNumbers(const QString& fileVersion) {
  // Example: "2.00.0054" splits into three parts, each read as a number, and gives "2.0.54"; "1.2"
  // or "1.2.3.4.5" gives an empty text.
  const QStringList parts = fileVersion.trimmed().split(u'.');
  if (parts.size() < 3 || parts.size() > 4) return {};
  QList<qulonglong> n;
  for (const QString& p : parts) {
    bool ok = false;
    const qulonglong v = p.toULongLong(&ok);
    // An empty part, as in "2..3", or one that is not a number makes the whole result empty.
    if (!ok || p.isEmpty()) return {};
    n.append(v);
  }
  return QStringLiteral("%1.%2.%3").arg(n[0]).arg(n[1]).arg(n.last());
}

QString frmAbout::ProgramVersion() {
  // The ProgramFile seam wins when it is set; otherwise the running executable is read.
  const QString file = ProgramFile.isEmpty() ? QCoreApplication::applicationFilePath() : ProgramFile;
  return VersionNumbers(mdlFileInfo::GetFileInfo(file).FileVersion);
}

QString frmAbout::ContactUrl() {
  // A NUL in the language setting cuts the address there, so "/contacts/" is lost as well.
  return Module1Windows::UpToNul(platform::ServiceBaseUrl() + Module1::Setting(QStringLiteral("language")) +
                                 QStringLiteral("/contacts/"));
}

// The contact page opens in the user's web browser.
void frmAbout::lnkContactUs_Click() { Module1Windows::OpenPage(ContactUrl()); }

QLabel* frmAbout::lbl1() { return c().lbl1; }
QLabel* frmAbout::lbl2() { return c().lbl2; }
ClickLabel* frmAbout::lnkContactUs() { return c().lnkContactUs; }
QPlainTextEdit* frmAbout::txtCopyrights() { return c().txtCopyrights; }
QLabel* frmAbout::Image1() { return c().Image1; }
