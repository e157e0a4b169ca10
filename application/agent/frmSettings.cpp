/*
 * Builds the settings window, fills it from the stored settings and writes the edited values back.
 * Create makes the controls once, keeps their pointers in frmSettingsControls and binds every
 * handler through On. Form_Load sets the texts, loads values through Module1::Setting and rebuilds
 * the category list with its stored selection. cmdSave_Click writes the options to the
 * PavluneSettings section of Module1::SettingsIni and the selected category ids to
 * SelectedCategories as a count plus keys numbered from 1, then saves the file. Check boxes and
 * option buttons raise their handlers when set from code, so loading values also updates which
 * controls are enabled.
 */
#include "frmSettings.h"

#include "core/Module1Categories.h"
#include "core/Module1Globals.h"
#include "core/Module1Language.h"
#include "core/Module1Update.h"
#include "core/mdlDataDir.h"
#include "platform/Codec.h"
#include "platform/Numbers.h"

#include <QFocusEvent>
#include <QIcon>
#include <QSet>

#include <algorithm>

using Module1Windows::ClickLabel;
using Module1Windows::FormWindow;
using Module1Windows::PlaceTwips;

namespace {

// The options section, and a separate section that holds only the category selection, so it can be
// removed and rewritten as a whole on save.
const QString kSection = QStringLiteral("PavluneSettings");
const QString kCategories = QStringLiteral("SelectedCategories");

// Looks up a text of the frmSettings language table by key.
QString T(const char* key) { return Module1::LangText(QStringLiteral("frmSettings"), QLatin1String(key)); }

// The category list: reports losing the focus.
class FocusList : public QListWidget {
 public:
  using QListWidget::QListWidget;
  // Called after the list's own focus-out handling; empty means no action.
  std::function<void()> onLostFocus;

 protected:
  void focusOutEvent(QFocusEvent* e) override {
    QListWidget::focusOutEvent(e);
    if (onLostFocus) onLostFocus();
  }
};

// A check box value read from text: 0 unchecked, 1 checked, 2 grayed; false when the text is
// not such a number.
bool ToCheckState(const QString& text, Qt::CheckState* out) {
  // On a false result out is left untouched, so the caller keeps the control's design state.
  int16_t v = 0;
  if (!platform::StrictToInt(text, &v)) return false;
  switch (v) {
    case 0: *out = Qt::Unchecked; return true;
    case 1: *out = Qt::Checked; return true;
    case 2: *out = Qt::PartiallyChecked; return true;
    default: return false;
  }
}

// A Boolean read from text: "True"/"False" in any letter case, or a number (not 0 is True).
bool ToBoolean(const QString& text, bool* out) {
  const QString t = text.trimmed();
  // The comma expression stores the value and then returns true.
  if (t.compare(u"True", Qt::CaseInsensitive) == 0) return *out = true, true;
  if (t.compare(u"False", Qt::CaseInsensitive) == 0) return *out = false, true;
  double d = 0;
  // Any number is accepted as well: "2" or "-1" gives true and "0" gives false.
  if (!platform::StrictToDouble(t, &d)) return false;
  *out = d != 0;
  return true;
}

// The inverse of ToCheckState, so a saved box reads back in the same state; Unchecked and any
// other state write "0".
QString CheckText(const QCheckBox* b) {
  switch (b->checkState()) {
    case Qt::Checked: return QStringLiteral("1");
    case Qt::PartiallyChecked: return QStringLiteral("2");
    default: return QStringLiteral("0");
  }
}

// Sets an option button from code; selecting one raises its click handler (through toggled)
// and clears the others of the group.
void SetOption(QRadioButton* b, bool on) {
  // Returning early when nothing changes avoids a toggled signal and so a click handler run.
  if (b->isChecked() == on) return;
  if (on) {
    b->setChecked(true);
  } else {
    // Qt will not uncheck the checked button of an auto-exclusive group through setChecked(false),
    // so exclusivity is lifted for that one call and restored after it.
    b->setAutoExclusive(false);
    b->setChecked(false);
    b->setAutoExclusive(true);
  }
}

// Upper bound of the selected-category keys examined at load (the file is outside input).
constexpr int64_t kMaxSelectedKeys = 100000;

}  // namespace

// Plain pointers to the window's controls. Each control is created with the window, or a child of
// it, as its Qt parent, so they go when the window is deleted.
struct frmSettingsControls {
  QLabel* lbl1;
  QCheckBox* chkRunInTray;
  QCheckBox* chkAutoChangeWallpaper;
  QLineEdit* txtChangeWallpaperInterval;
  QComboBox* cmbChangeWallpaperInterval;
  QCheckBox* optRandomWallpaper;
  QCheckBox* optWallpaperFromTheCategory;
  QCheckBox* optLocalWallpapers;
  ClickLabel* picSelectCategories;
  ClickLabel* lblSelectCategory;
  FocusList* List1;
  ClickLabel* lblMyPhotos;
  QCheckBox* chkRememberMainWinSize;
  QCheckBox* chkAutoUpdates;
  QLabel* lbl2;
  QRadioButton* optDoNothing;
  QRadioButton* optOpenSelectedSection;
  QComboBox* cmbStartSection;
  QLabel* lbl3;
  QComboBox* cmbClickFromTraySection;
  QCheckBox* chkShowNotifications;
  QCheckBox* chkCache;
  QLineEdit* txtCacheSize;
  QLabel* lbl5;
  QCheckBox* chkWelcomeNotice;
  QLabel* lbl4;
  ClickLabel* lblTwitter;
  QLabel* lblUpdate;
  ClickLabel* imgUpdate;
  QPushButton* cmdSave;
  QPushButton* cmdCancel;
};

// Only the minimized and maximized bits are cleared; the window's other state flags are kept.
void frmSettings::Show() {
  Load();
  form_->setWindowState(form_->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
  BringForward();
}

// Makes the window and its controls in their design state.
void frmSettings::Create() {
  FormWindow* f = NewWindow(8400, 8000);
  // Closing does not delete the window: the close goes through onClose and Unload instead.
  f->setAttribute(Qt::WA_DeleteOnClose, false);
  Controls& k = *c_;
  // Handlers run only while this very window is loaded.
  auto on = [this, f](void (frmSettings::*handler)()) { return On(f, handler); };

  // Closing the window discards edits just as Cancel does.
  f->onClose = on(&frmSettings::cmdCancel_Click);
  f->onClick = on(&frmSettings::Form_Click);

  // Helpers that create a control on the window and place it through PlaceTwips.
  auto check = [f](double l, double t, double w, double h) {
    auto* b = new QCheckBox(f);
    PlaceTwips(b, l, t, w, h);
    return b;
  };
  auto label = [f](double l, double t, double w, double h) { return Module1Windows::PlainLabel(f, l, t, w, h); };
  auto link = [f](double l, double t, double w, double h) { return Module1Windows::LinkLabel(f, l, t, w, h); };
  auto combo = [f](double l, double t, double w, double h) {
    auto* x = new QComboBox(f);
    PlaceTwips(x, l, t, w, h);
    return x;
  };
  auto text = [f](double l, double t, double w, double h, const char* design) {
    auto* x = new QLineEdit(f);
    PlaceTwips(x, l, t, w, h);
    x->setText(QLatin1String(design));
    return x;
  };

  k.lbl1 = label(240, 120, 7900, 420);
  Module1Windows::SetTitleFont(k.lbl1);
  k.chkRunInTray = check(240, 600, 7900, 300);
  // These design values stay whenever a stored setting is missing or unreadable, since the loaders
  // in Form_Load leave a control alone in that case.
  k.chkRunInTray->setChecked(true);
  k.chkAutoChangeWallpaper = check(240, 960, 4200, 300);
  // The interval box starts disabled; chkAutoChangeWallpaper_Click enables it together with the
  // unit list and the three source options.
  k.txtChangeWallpaperInterval = text(4500, 945, 600, 315, "15");
  k.txtChangeWallpaperInterval->setEnabled(false);
  k.cmbChangeWallpaperInterval = combo(5160, 945, 1500, 315);
  k.cmbChangeWallpaperInterval->setEnabled(false);
  k.optRandomWallpaper = check(600, 1320, 3700, 300);
  k.optWallpaperFromTheCategory = check(600, 1620, 3700, 300);
  k.optLocalWallpapers = check(600, 1920, 3700, 300);
  k.picSelectCategories = new ClickLabel(f);
  PlaceTwips(k.picSelectCategories, 4500, 1320, 3600, 300);
  k.picSelectCategories->setFrameShape(QFrame::StyledPanel);
  k.lblSelectCategory = link(60, 0, 3480, 300);
  // The link is moved inside the framed panel, so both areas respond to clicks, each through its
  // own handler.
  k.lblSelectCategory->setParent(k.picSelectCategories);
  k.List1 = new FocusList(f);
  PlaceTwips(k.List1, 4500, 1650, 3600, 1500);
  // MultiSelection lets each click toggle one row without a modifier key.
  k.List1->setSelectionMode(QAbstractItemView::MultiSelection);
  k.List1->setEnabled(false);
  k.lblMyPhotos = link(600, 2280, 3700, 300);
  k.chkRememberMainWinSize = check(240, 3300, 7900, 300);
  k.chkRememberMainWinSize->setChecked(true);
  k.chkAutoUpdates = check(240, 3600, 7900, 300);
  k.chkAutoUpdates->setChecked(true);
  k.lbl2 = label(240, 4020, 7900, 300);
  k.optDoNothing = new QRadioButton(f);
  PlaceTwips(k.optDoNothing, 480, 4320, 7600, 300);
  // optDoNothing starts checked, which is why cmbStartSection starts disabled.
  k.optDoNothing->setChecked(true);
  k.optOpenSelectedSection = new QRadioButton(f);
  PlaceTwips(k.optOpenSelectedSection, 480, 4620, 4000, 300);
  k.cmbStartSection = combo(4560, 4605, 2400, 315);
  k.cmbStartSection->setEnabled(false);
  k.lbl3 = label(240, 5040, 4200, 300);
  k.cmbClickFromTraySection = combo(4560, 5025, 2400, 315);
  k.chkShowNotifications = check(240, 5460, 7900, 300);
  k.chkCache = check(240, 5760, 5100, 300);
  k.txtCacheSize = text(5400, 5745, 900, 315, "100");
  k.lbl5 = label(6360, 5760, 1500, 300);
  k.chkWelcomeNotice = check(240, 6060, 7900, 300);
  k.lbl4 = label(240, 6480, 5400, 300);
  k.lblTwitter = link(5700, 6480, 2400, 300);
  k.lblUpdate = label(240, 6840, 7900, 300);
  {
    QFont font = k.lblUpdate->font();
    font.setUnderline(true);
    k.lblUpdate->setFont(font);
    QPalette p = k.lblUpdate->palette();
    p.setColor(QPalette::WindowText, QColor(0, 0, 192));
    k.lblUpdate->setPalette(p);
  }
  k.imgUpdate = new ClickLabel(f);  // a picture-less click area over lblUpdate
  PlaceTwips(k.imgUpdate, 240, 6840, 7900, 300);
  k.cmdSave = new QPushButton(f);
  PlaceTwips(k.cmdSave, 4980, 7380, 1500, 400);
  // As the default button, Save is triggered by Enter.
  k.cmdSave->setDefault(true);
  k.cmdCancel = new QPushButton(f);
  PlaceTwips(k.cmdCancel, 6600, 7380, 1500, 400);

  // Setting a check box from code raises its click handler: handlers follow the value.
  QObject::connect(k.chkAutoChangeWallpaper, &QCheckBox::stateChanged, f, on(&frmSettings::chkAutoChangeWallpaper_Click));
  QObject::connect(k.chkCache, &QCheckBox::stateChanged, f, on(&frmSettings::chkCache_Click));
  // toggled fires both for the button turned on and for the one turned off; testing v runs only
  // the newly chosen button's handler.
  QObject::connect(k.optDoNothing, &QRadioButton::toggled, f, [h = on(&frmSettings::optDoNothing_Click)](bool v) {
    if (v) h();
  });
  QObject::connect(k.optOpenSelectedSection, &QRadioButton::toggled, f,
                   [h = on(&frmSettings::optOpenSelectedSection_Click)](bool v) {
                     if (v) h();
                   });
  // textChanged also fires on setText from code, so values loaded or fixed in code pass through
  // the digit filter too.
  QObject::connect(k.txtChangeWallpaperInterval, &QLineEdit::textChanged, f, on(&frmSettings::txtChangeWallpaperInterval_Change));
  QObject::connect(k.txtCacheSize, &QLineEdit::textChanged, f, on(&frmSettings::txtCacheSize_Change));
  QObject::connect(k.cmdSave, &QPushButton::clicked, f, on(&frmSettings::cmdSave_Click));
  QObject::connect(k.cmdCancel, &QPushButton::clicked, f, on(&frmSettings::cmdCancel_Click));
  k.lblSelectCategory->onClick = on(&frmSettings::lblSelectCategory_Click);
  k.picSelectCategories->onClick = on(&frmSettings::picSelectCategories_Click);
  k.List1->onLostFocus = on(&frmSettings::List1_LostFocus);
  k.lblMyPhotos->onClick = on(&frmSettings::lblMyPhotos_Click);
  k.lblTwitter->onClick = on(&frmSettings::lblTwitter_Click);
  k.imgUpdate->onClick = on(&frmSettings::imgUpdate_Click);
}

void frmSettings::Form_Load() {
  Controls& k = *c_;
  // Any exception ends loading silently, leaving the window with whatever was set up to that
  // point.
  try {
    // 1. Fonts and icons.
    Module1::SetFormFonts(form_);
    form_->setWindowIcon(QIcon(mdlDataDir::GetInstallPath() + QStringLiteral("/icon.ico")));

    // 2. Texts.
    form_->setWindowTitle(T("0001"));
    k.lbl1->setText(T("0002"));
    k.chkRunInTray->setText(T("0003"));
    k.chkAutoChangeWallpaper->setText(T("0004"));
    // Items are added here, so the current-index calls below and the bounds test in loadList must
    // come after these additions.
    k.cmbChangeWallpaperInterval->addItems({T("0005"), T("0006")});
    k.optRandomWallpaper->setText(T("0007"));
    k.optWallpaperFromTheCategory->setText(T("0008"));
    k.optLocalWallpapers->setText(T("0033"));
    k.lblSelectCategory->setText(T("0025"));
    k.lblMyPhotos->setText(T("0034"));
    k.chkRememberMainWinSize->setText(T("0009"));
    k.chkAutoUpdates->setText(T("0010"));
    k.lbl2->setText(T("0011"));
    k.optDoNothing->setText(T("0012"));
    k.optOpenSelectedSection->setText(T("0013"));
    k.cmbStartSection->addItems({T("0016"), T("0017"), T("0018"), T("0019")});
    k.lbl3->setText(T("0014"));
    k.cmbClickFromTraySection->addItems({T("0016"), T("0017"), T("0018"), T("0019"), T("0032")});
    k.chkShowNotifications->setText(T("0015"));
    k.chkCache->setText(T("0029"));
    k.lbl5->setText(T("0030"));
    k.chkWelcomeNotice->setText(T("0035"));
    k.lbl4->setText(T("0022"));
    k.lblTwitter->setText(T("0023"));
    k.lblUpdate->setText(T("0024"));
    k.cmdSave->setText(T("0020"));
    k.cmdCancel->setText(T("0021"));
    k.cmbChangeWallpaperInterval->setCurrentIndex(0);
    k.cmbStartSection->setCurrentIndex(0);
    k.cmbClickFromTraySection->setCurrentIndex(0);

    // 3. Values.
    auto setting = [](const char* key) { return Module1::Setting(QLatin1String(key)); };
    // setCheckState emits stateChanged only when the state actually changes; in that case the
    // connected click handler runs.
    auto loadCheck = [&](QCheckBox* box, const char* key) {
      Qt::CheckState s;
      if (ToCheckState(setting(key), &s)) box->setCheckState(s);
    };
    // optDoNothing is loaded first: if both options are stored True, the second one wins, because
    // checking it clears the first. A stored False unchecks a button even if that leaves neither
    // checked.
    auto loadOption = [&](QRadioButton* b, const char* key) {
      bool v = false;
      if (ToBoolean(setting(key), &v)) SetOption(b, v);
    };
    auto loadList = [&](QComboBox* list, const char* key) {
      int16_t v = 0;
      // Example: "3" on cmbStartSection, which has four items, selects the last one, while "4",
      // "-1" or text that is not a number leave the index at 0.
      if (platform::StrictToInt(setting(key), &v) && v >= 0 && v < list->count()) list->setCurrentIndex(v);
    };
    loadCheck(k.chkRunInTray, "chkRunInTray");
    loadCheck(k.chkAutoChangeWallpaper, "chkAutoChangeWallpaper");
    // The box keeps at most 3 digits through the change filter: a stored "1200" becomes "120".
    k.txtChangeWallpaperInterval->setText(Module1Windows::UpToNul(setting("txtChangeWallpaperInterval")));
    loadList(k.cmbChangeWallpaperInterval, "cmbChangeWallpaperInterval");
    loadCheck(k.optRandomWallpaper, "optRandomWallpaper");
    loadCheck(k.optWallpaperFromTheCategory, "optWallpaperFromTheCategory");
    loadCheck(k.optLocalWallpapers, "optLocalWallpapers");
    loadCheck(k.chkRememberMainWinSize, "chkRememberMainWinSize");
    loadCheck(k.chkAutoUpdates, "chkAutoUpdates");
    loadOption(k.optDoNothing, "optDoNothing");
    loadOption(k.optOpenSelectedSection, "optOpenSelectedSection");
    loadList(k.cmbStartSection, "cmbStartSection");
    loadList(k.cmbClickFromTraySection, "cmbClickFromTraySection");
    loadCheck(k.chkShowNotifications, "chkShowNotifications");
    loadCheck(k.chkCache, "chkCache");
    // The stored text goes through Val and NumberText, and then through the 5-digit filter.
    k.txtCacheSize->setText(platform::NumberText(platform::Val(setting("txtCacheSize"))));
    loadCheck(k.chkWelcomeNotice, "chkWelcomeNotice");

    // 4. Categories, with the stored selection.
    const int64_t n = platform::RoundHalfEven(
        platform::Val(Module1::SettingsIni.Value(kCategories, QStringLiteral("count"))));
    QSet<double> selected;
    for (int64_t j = 1; j <= std::min(n, kMaxSelectedKeys); ++j)
      selected.insert(platform::Val(Module1::SettingsIni.Value(kCategories, QString::number(j))));
    // The list is rebuilt from Categories.Items in order, so row i stands for Items[i];
    // cmdSave_Click relies on this.
    k.List1->clear();
    for (const Module1::CategoryRecord& r : Module1::Categories.Items) {
      auto* item = new QListWidgetItem(r.Name, k.List1);
      // Stored ids are compared as doubles, the same way they were read through Val.
      item->setSelected(selected.contains(double(r.Id)));
    }

    // 5, 6.
    chkCache_Click();
    chkAutoChangeWallpaper_Click();
    // Both text boxes take the height of the interval list so the rows line up.
    const int h = k.cmbChangeWallpaperInterval->height();
    k.txtChangeWallpaperInterval->resize(k.txtChangeWallpaperInterval->width(), h);
    k.txtCacheSize->resize(k.txtCacheSize->width(), h);
  } catch (...) {
  }
}

// A click on the window's background disables the category list.
void frmSettings::Form_Click() { c().List1->setEnabled(false); }

void frmSettings::List1_LostFocus() { c().List1->setEnabled(false); }

void frmSettings::lblSelectCategory_Click() { ToggleCategoryList(CategoryLinkOn); }

void frmSettings::picSelectCategories_Click() { ToggleCategoryList(CategoryPictureOn); }

// Each trigger passes its own flag, so the link and the panel each flip their own state.
// Form_Click and List1_LostFocus disable the list without changing either flag. Focus goes to the
// list only when it ends up enabled.
void frmSettings::ToggleCategoryList(bool& on) {
  Controls& k = c();
  on = !on;
  k.List1->setEnabled(on);
  if (k.List1->isEnabled()) k.List1->setFocus();
}

void frmSettings::chkAutoChangeWallpaper_Click() {
  Controls& k = c();
  // Only a fully checked box enables the interval and source controls; a grayed box counts as off
  // here, while chkCache_Click treats grayed as on.
  const bool on = k.chkAutoChangeWallpaper->checkState() == Qt::Checked;
  for (QWidget* w : std::initializer_list<QWidget*>{k.txtChangeWallpaperInterval, k.cmbChangeWallpaperInterval,
                                                     k.optRandomWallpaper, k.optWallpaperFromTheCategory,
                                                     k.optLocalWallpapers})
    w->setEnabled(on);
}

void frmSettings::chkCache_Click() {
  Controls& k = c();
  k.txtCacheSize->setEnabled(k.chkCache->checkState() != Qt::Unchecked);
}

void frmSettings::optDoNothing_Click() { c().cmbStartSection->setEnabled(false); }

void frmSettings::optOpenSelectedSection_Click() { c().cmbStartSection->setEnabled(true); }

// Keeps only the ASCII digits and at most limit of them, so "1a2b34" with limit 3 gives "123".
QString frmSettings::DigitFilter(const QString& text, int limit) {
  QString out;
  out.reserve(std::min<qsizetype>(text.size(), limit));
  for (QChar ch : text)
    if (ch >= u'0' && ch <= u'9') out.append(ch);
  if (out.size() > limit) out.truncate(limit);
  return out;
}

void frmSettings::FilterBox(QLineEdit* box, int limit) {
  const QString now = box->text();
  const QString filtered = DigitFilter(now, limit);
  // setText below raises textChanged and comes back here, and this test ends that second pass
  // because the text is already filtered.
  if (filtered == now) return;
  const int caret = box->cursorPosition();
  box->setText(filtered);  // runs the filter again, which finds nothing more to do
  // The caret is clamped to the shorter text: with the caret at 4 in "12a3", the result "123" puts
  // it at 3.
  box->setCursorPosition(std::min<int>(caret, int(filtered.size())));
}

void frmSettings::txtChangeWallpaperInterval_Change() { FilterBox(c().txtChangeWallpaperInterval, 3); }

void frmSettings::txtCacheSize_Change() { FilterBox(c().txtCacheSize, 5); }

void frmSettings::cmdSave_Click() {
  Controls& k = c();
  try {
    clsINI& ini = Module1::SettingsIni;
    // 1. The interval: never below 5 minutes, never empty.
    const QString interval = k.txtChangeWallpaperInterval->text();
    // Under 5 is corrected only when the first unit is selected; with the other unit a "2" is
    // kept. An empty box always becomes "5".
    if (interval.isEmpty() || (platform::Val(interval) < 5 && k.cmbChangeWallpaperInterval->currentIndex() == 0))
      k.txtChangeWallpaperInterval->setText(QStringLiteral("5"));
    // 2. The cache limit as a plain number.
    k.txtCacheSize->setText(platform::NumberText(platform::Val(k.txtCacheSize->text())));

    // 3. The options, in this order.
    auto put = [&](const char* key, const QString& v) { ini.setValue(kSection, QLatin1String(key), v); };
    auto boolText = [](bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); };
    put("chkRunInTray", CheckText(k.chkRunInTray));
    put("chkAutoChangeWallpaper", CheckText(k.chkAutoChangeWallpaper));
    put("txtChangeWallpaperInterval", k.txtChangeWallpaperInterval->text());
    put("cmbChangeWallpaperInterval", QString::number(k.cmbChangeWallpaperInterval->currentIndex()));
    put("optRandomWallpaper", CheckText(k.optRandomWallpaper));
    put("optWallpaperFromTheCategory", CheckText(k.optWallpaperFromTheCategory));
    put("optLocalWallpapers", CheckText(k.optLocalWallpapers));
    put("chkRememberMainWinSize", CheckText(k.chkRememberMainWinSize));
    put("optDoNothing", boolText(k.optDoNothing->isChecked()));
    put("optOpenSelectedSection", boolText(k.optOpenSelectedSection->isChecked()));
    put("cmbStartSection", QString::number(k.cmbStartSection->currentIndex()));
    put("cmbClickFromTraySection", QString::number(k.cmbClickFromTraySection->currentIndex()));
    put("chkShowNotifications", CheckText(k.chkShowNotifications));
    put("chkAutoUpdates", CheckText(k.chkAutoUpdates));
    put("chkCache", CheckText(k.chkCache));
    put("txtCacheSize", k.txtCacheSize->text());
    put("chkWelcomeNotice", CheckText(k.chkWelcomeNotice));

    // 4. The selected categories, written anew.
    ini.RemoveSection(kCategories);
    int n = 0;
    const int lines = k.List1->count();
    for (int i = 0; i < lines; ++i)
      if (k.List1->item(i)->isSelected()) ++n;
    ini.setValue(kCategories, QStringLiteral("count"), QString::number(n));
    n = 0;
    const auto& items = Module1::Categories.Items;
    // Keys are numbered from 1 in row order: with rows 0 and 2 selected, key 1 holds Items[0].Id
    // and key 2 holds Items[2].Id.
    for (int i = 0; i < lines; ++i) {
      if (!k.List1->item(i)->isSelected() || i >= items.size()) continue;
      ++n;
      ini.setValue(kCategories, QString::number(n), QString::number(items[i].Id));
    }

    // 5-7. Settings the file could not take are not acted on: the file's ones are read back,
    // the cause is shown and the window stays open.
    QString why;
    // UpdateFile reports the cause of a failure through why.
    if (!ini.UpdateFile(QString(), &why)) {
      ini.setFileName(ini.FileName());
      Module1Windows::MsgBox(ini.FileName() + QStringLiteral(": ") + why, QMessageBox::Ok, QMessageBox::Critical);
      return;
    }
    // SyncAutoRun runs only after the file was written.
    Module1::SyncAutoRun();
  } catch (...) {
  }
  // Reached after a save and also after any swallowed exception, so the window closes in both
  // cases.
  Unload();
}

void frmSettings::cmdCancel_Click() { Unload(); }

void frmSettings::imgUpdate_Click() {
  Controls& k = c();
  // The label shows text 0026 once an offered update was declined; a click then opens the update
  // window without asking again.
  if (k.lblUpdate->text() == Module1::LangText(QStringLiteral("frmsettings"), QStringLiteral("0026"))) {
    Module1::ShowUpdateWindow();
    return;
  }
  bool failed = false;
  // failed tells a check that could not finish apart from a check that found no newer version.
  const bool newer = Module1::IsUpdateAvailable(failed);
  if (newer) {
    const auto answer = Module1Windows::MsgBox(Module1::LangText(QStringLiteral("frmsettings"), QStringLiteral("0028")),
                                               QMessageBox::Yes | QMessageBox::No, QMessageBox::Question);
    if (answer == QMessageBox::Yes) {
      Module1::ShowUpdateWindow();
    } else if (form_) {
      c_->lblUpdate->setText(Module1::LangText(QStringLiteral("frmsettings"), QStringLiteral("0026")));
    }
  } else if (failed) {
    Module1Windows::MsgBox(Module1::LangText(QStringLiteral("Updater"), QStringLiteral("0007")), QMessageBox::Ok,
                           QMessageBox::Warning);
  } else {
    Module1Windows::MsgBox(Module1::LangText(QStringLiteral("frmsettings"), QStringLiteral("0027")), QMessageBox::Ok,
                           QMessageBox::Information);
  }
}

void frmSettings::lblMyPhotos_Click() {
  // The hook is filled in by frmMainWindows::WireHooks; when it is empty the link does nothing.
  if (OpenLocalPhotos) OpenLocalPhotos();
}

void frmSettings::lblTwitter_Click() { Module1Windows::OpenPage(kTwitterUrl); }

// Each accessor returns the control pointer held by c().
QLabel* frmSettings::lbl1() { return c().lbl1; }
QCheckBox* frmSettings::chkRunInTray() { return c().chkRunInTray; }
QCheckBox* frmSettings::chkAutoChangeWallpaper() { return c().chkAutoChangeWallpaper; }
QLineEdit* frmSettings::txtChangeWallpaperInterval() { return c().txtChangeWallpaperInterval; }
QComboBox* frmSettings::cmbChangeWallpaperInterval() { return c().cmbChangeWallpaperInterval; }
QCheckBox* frmSettings::optRandomWallpaper() { return c().optRandomWallpaper; }
QCheckBox* frmSettings::optWallpaperFromTheCategory() { return c().optWallpaperFromTheCategory; }
QCheckBox* frmSettings::optLocalWallpapers() { return c().optLocalWallpapers; }
ClickLabel* frmSettings::lblSelectCategory() { return c().lblSelectCategory; }
ClickLabel* frmSettings::picSelectCategories() { return c().picSelectCategories; }
QListWidget* frmSettings::List1() { return c().List1; }
ClickLabel* frmSettings::lblMyPhotos() { return c().lblMyPhotos; }
QCheckBox* frmSettings::chkRememberMainWinSize() { return c().chkRememberMainWinSize; }
QCheckBox* frmSettings::chkAutoUpdates() { return c().chkAutoUpdates; }
QLabel* frmSettings::lbl2() { return c().lbl2; }
QRadioButton* frmSettings::optDoNothing() { return c().optDoNothing; }
QRadioButton* frmSettings::optOpenSelectedSection() { return c().optOpenSelectedSection; }
QComboBox* frmSettings::cmbStartSection() { return c().cmbStartSection; }
QLabel* frmSettings::lbl3() { return c().lbl3; }
QComboBox* frmSettings::cmbClickFromTraySection() { return c().cmbClickFromTraySection; }
QCheckBox* frmSettings::chkShowNotifications() { return c().chkShowNotifications; }
QCheckBox* frmSettings::chkCache() { return c().chkCache; }
QLineEdit* frmSettings::txtCacheSize() { return c().txtCacheSize; }
QLabel* frmSettings::lbl5() { return c().lbl5; }
QCheckBox* frmSettings::chkWelcomeNotice() { return c().chkWelcomeNotice; }
QLabel* frmSettings::lbl4() { return c().lbl4; }
ClickLabel* frmSettings::lblTwitter() { return c().lblTwitter; }
QLabel* frmSettings::lblUpdate() { return c().lblUpdate; }
ClickLabel* frmSettings::imgUpdate() { return c().imgUpdate; }
QPushButton* frmSettings::cmdSave() { return c().cmdSave; }
QPushButton* frmSettings::cmdCancel() { return c().cmdCancel; }
