// Browser navigation and the address bar.
#include "frmMain.h"

#include "core/Module1Globals.h"
#include "core/Module1Language.h"
#include "core/mdlDataDir.h"
#include "core/mdlFavorites.h"
#include "core/mdlFileInfo.h"
#include "frmTrayUpdate.h"
#include "modTrayIcon.h"
#include "platform/Codec.h"
#include "platform/Numbers.h"
#include "platform/Process.h"
#include "platform/WebRequest.h"
#include "platform/web/Dom.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QStandardPaths>
#include <QUrl>

namespace {

// Lowercased so that OwnLower matches any letter case, while OwnStrict compares GetDomain's text
// as it stands and fails on a host written with capitals.
QString Host() { return platform::ServiceHost().toLower(); }

// A text that platform::IsNulText flags comes back empty, so a tooltip set from it is blank rather
// than that text.
QString Lang(const QString& section, const QString& key) {
  const QString t = Module1::LangText(section, key);
  return platform::IsNulText(t) ? QString() : t;
}

// 1-based InStr from start (1-based); 0 when absent or start lies past the end.
int InStr(int start, const QString& text, const QString& find) {
  if (start < 1 || start > text.size()) return 0;
  const qsizetype i = text.indexOf(find, start - 1, Qt::CaseSensitive);
  return i < 0 ? 0 : int(i) + 1;
}

// What the address bar and the refresh action open: web addresses and the installed pages,
// never a page given as text or a script.
void NavigateWeb(platform::WebBrowser* browser, const QString& address) {
  // An address the browser does not class as web or installed is dropped without any message.
  if (browser && browser->IsWebOrInstalled(address)) browser->Navigate(address);
}

// The error page's retry link: the refresh action of the service in use.
const QString kRetryLinkId = QStringLiteral("retry");

}  // namespace

QString frmMain::GetDomain(const QString& urlIn) const {
  QString url = platform::ReplaceNoCase(urlIn, QStringLiteral("http://"), QString());
  url = platform::ReplaceNoCase(url, QStringLiteral("https://"), QString());
  url = platform::ReplaceNoCase(url, QStringLiteral("www."), QString());
  const qsizetype slash = url.indexOf(QLatin1Char('/'));
  if (slash >= 0) url.truncate(slash);
  return url;
}

// Both compare against the lowercased host; only OwnLower lowers the URL's side too.
bool frmMain::OwnStrict(const QString& url) const { return GetDomain(url) == Host(); }
bool frmMain::OwnLower(const QString& url) const { return GetDomain(url).toLower() == Host(); }

// An empty suffix opens the service's home page for the current language.
void frmMain::NavigateSection(const QString& suffix) {
  if (Browser) Browser->Navigate(platform::ServiceBaseUrl() + Language() + suffix);
}

void frmMain::BeforeNavigate2(platform::WebBrowser&, const QString& url, bool&) {
  const bool strict = OwnStrict(url);
  QString action;
  if (strict) {
    const int p1 = InStr(10, url, QStringLiteral("/")) + 1;
    const int p2 = InStr(p1, url, QStringLiteral("/"));
    action = p2 > 0 ? url.mid(p1 - 1, p2 - p1) : url.mid(p1 - 1);
  }
  // The action stays empty for foreign addresses, so only the service's own refresh link reloads.
  // An empty address bar is first filled with the last page remembered.
  if (action == QLatin1String("refresh")) {
    if (txtAdress->text().isEmpty()) txtAdress->setText(RefreshUrl);
    NavigateWeb(Browser.get(), txtAdress->text());
  }
  // These command pages are never remembered as the page to refresh and never show the loading
  // cover.
  static const QStringList kActions = {QStringLiteral("add_to_favorites"), QStringLiteral("setwallpaper"),
                                       QStringLiteral("delonefav"), QStringLiteral("delmany"),
                                       QStringLiteral("refresh")};
  // An ordinary page of the service becomes the refresh target and is covered, with a placeholder
  // title, until DocumentComplete or StatusTextChange uncovers it.
  if (strict && url.startsWith(QLatin1String("http")) && !kActions.contains(action)) {
    RefreshUrl = url;
    contLoading.SetVisible(true);
    setWindowTitle(QStringLiteral("..."));
    // A two-letter first segment is taken as a language code; it triggers a switch only when it
    // differs from the current language.
    if (action.size() == 2 && action != Language()) {
      // The switch reads and writes files and asks the service: after the engine's callback.
      Browser->Defer([this, action] { ApplyLanguageTexts(action); });
    }
  }
}

void frmMain::NavigateComplete2(platform::WebBrowser&, const QString& url) {
  const QString mark = QStringLiteral("/html/") + Language() + QStringLiteral("_error.htm");
  const bool isError = url.contains(mark);
  // A page given as text (the plain error page) keeps the address that failed in the bar.
  const bool isTextPage = url.startsWith(QLatin1String("about:"), Qt::CaseInsensitive);
  if (isError || (url == Browser->LocationURL() && !OwnStrict(url))) {
    if (!picAdressBar.Visible()) ShowAdressBar();
    if (!isError && !isTextPage) txtAdress->setText(Browser->LocationURL());
    if (txtAdress->text() == QLatin1String("http:///")) txtAdress->setText(RefreshUrl);
  } else if (OwnStrict(url)) {
    // Any own page hides the bar, which puts the browser back at the top through Form_Resize.
    CloseAdressBar();
  }
  // Any completed page other than the error page re-arms the plain fallback in NavigateError.
  if (!isError) errorPageFailed_ = false;
}

void frmMain::DocumentComplete(platform::WebBrowser&, const QString& url) {
  // The cover is hidden before the DOM batch runs, and the repaint shows the page underneath at
  // once.
  const bool covered = contLoading.Visible();
  contLoading.SetVisible(false);
  // The page goes on the screen now, before the calls below wait on it.
  if (covered && isVisible() && contLoading.w) client->repaint(contLoading.w->geometry());
  const bool lower = OwnLower(url);
  // For example, with a notice shown at 12:00, the next version check can run only after 15:00.
  // Each check also requires chkAutoUpdates to be 1.
  const bool checkUpdate = platform::Val(Module1::Setting(QStringLiteral("chkAutoUpdates"))) == 1 &&
                           (!LastUpdateNotice.isValid() || LastUpdateNotice.addSecs(3 * 3600) < QDateTime::currentDateTime());
  platform::Dom doc = Browser->Document();
  platform::DomBatch batch(doc);
  const int titleSlot = batch.Title();
  const int typeSlot = batch.ContentType();
  // All requests are queued into the batch and read only after the single Run. A slot of -1 marks
  // the meta list as not requested.
  const int allSlot = checkUpdate ? batch.List(platform::DomList::All, {QStringLiteral("name"), QStringLiteral("content")}) : -1;
  // The error page's retry link goes to the service in use, whatever address was built in.
  if (url.contains(QStringLiteral("/html/") + Language() + QStringLiteral("_error.htm")))
    batch.Set(platform::DomTarget::Id(kRetryLinkId), QStringLiteral("href"),
              platform::ServiceBaseUrl() + QStringLiteral("refresh"));
  batch.Run();
  QString title = batch.Text(titleSlot);
  // A bare picture is told by its content type: the engine gives it a title of its own.
  if (batch.Text(typeSlot).startsWith(QLatin1String("image/"), Qt::CaseInsensitive)) title.clear();
  // An own page with a title offers refresh. A foreign page, a bare picture or an untitled own
  // page gets zero body margins instead, and on an own page the save button replaces refresh.
  if (lower && !title.isEmpty()) {
    setWindowTitle(title);
    cmdRefresh->setToolTip(Lang(QStringLiteral("frmMain"), QStringLiteral("0016")));
    cmdRefresh->show();
    cmdSaveWallpaper->hide();
  } else {
    platform::DomBatch margins(doc);
    for (const char* side : {"style.marginTop", "style.marginLeft", "style.marginRight", "style.marginBottom"})
      margins.Set(platform::DomTarget::Body(), QLatin1String(side), QStringLiteral("0px"));
    margins.Run();
    if (lower) {
      cmdRefresh->hide();
      cmdSaveWallpaper->show();
    }
    cmdSaveWallpaper->setToolTip(Lang(QStringLiteral("frmMain"), QStringLiteral("0010")));
  }
  if (allSlot >= 0) ShowUpdateNoticeIfNeeded(batch.Result(allSlot).toArray());
}

// Each entry is a [name, content] pair. The installed version is read at most once, and only if a
// MetaProductVersion entry appears. Every such entry that differs from it shows the notice and
// restarts the three-hour wait.
void frmMain::ShowUpdateNoticeIfNeeded(const QJsonArray& all) {
  QString version;
  bool versionRead = false;
  for (const QJsonValue& v : all) {
    const QJsonArray e = v.toArray();
    if (e.size() < 2 || e[0].toString() != QLatin1String("MetaProductVersion")) continue;
    if (!versionRead) {
      version = mdlFileInfo::GetFileInfo(mdlDataDir::GetInstallPath() + QStringLiteral("/pavlune")).ProductVersion;
      versionRead = true;
    }
    if (e[1].toString() != version) {
      modTrayIcon::ShowTrayIcon(TrayUpdate.get(), Module1::LangText(QStringLiteral("frmMain"), QStringLiteral("0014")),
                                Module1::LangText(QStringLiteral("frmMain"), QStringLiteral("0013")), 4, 0, 15000);
      LastUpdateNotice = QDateTime::currentDateTime();
    }
  }
}

// The first failure opens the installed error page for the language. If that page fails too, one
// plain text page follows. While errorPageFailed_ is set, later errors navigate nowhere until
// NavigateComplete2 clears it.
void frmMain::NavigateError(platform::WebBrowser&, const QString& url, int, bool&) {
  const QString page = QStringLiteral("/html/") + Language() + QStringLiteral("_error.htm");
  if (url.contains(page) || errorPageFailed_) {
    // The error page itself failed (none for this language): a plain page, once.
    if (!errorPageFailed_) {
      errorPageFailed_ = true;
      Browser->Navigate(QStringLiteral("about:<html><body style='font-family:sans-serif'><div style='padding:40px'>"
                                       "<p>The page could not be opened.</p></div></body></html>"));
    }
    return;
  }
  Browser->Navigate(mdlDataDir::GetInstallPath() + page);
}

// While the cover is up, a status text naming the service's pictures path uncovers the page early.
// The title is read after the engine's callback returns.
void frmMain::StatusTextChange(platform::WebBrowser&, const QString& text) {
  if (!contLoading.Visible()) return;
  if (!platform::ContainsNoCase(text, Host() + QStringLiteral("/pictures"))) return;
  contLoading.SetVisible(false);
  Browser->Defer([this] { setWindowTitle(Browser->Document().Title()); });
}

void frmMain::cmdBack_Click() { Browser->GoBack(); }
void frmMain::cmdForward_Click() { Browser->GoForward(); }
void frmMain::cmdHome_Click() { NavigateSection(QString()); }
// Reloads the last own page remembered in BeforeNavigate2, through the same web-or-installed
// filter as the address bar.
void frmMain::cmdRefresh_Click() { NavigateWeb(Browser.get(), RefreshUrl); }

// The base is reloaded first so the count in the address is current.
void frmMain::cmdFavorites_Click() {
  mdlFavorites::LoadFavoritesBase(mdlDataDir::GetDataDir() + QStringLiteral("favorites/base.bin"));
  NavigateSection(QStringLiteral("/favorites/") + QString::number(mdlFavorites::FavCount));
}

void frmMain::txtAdress_KeyDown(int keyCode, int shift) {
  if (keyCode != 13) return;
  if (shift == 2) txtAdress->setText(QStringLiteral("http://www.") + txtAdress->text() + QStringLiteral(".com"));
  NavigateWeb(Browser.get(), txtAdress->text());
}

void frmMain::txtAdress_Click() {
  // Runs after the edit has placed the caret from the click; a click at the end selects everything
  // for retyping.
  if (txtAdress->cursorPosition() == txtAdress->text().size()) txtAdress->selectAll();
}

void frmMain::picGoToPage_Click() { NavigateWeb(Browser.get(), txtAdress->text()); }

void frmMain::picOpenInBrowser_Click() {
  // Only web addresses go to the user's browser.
  const QUrl url(txtAdress->text());
  if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return;
  // Without xdg-open on the path the click does nothing.
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (!opener.isEmpty()) platform::Process::Start(opener, {url.toString(QUrl::FullyEncoded)});
}

void frmMain::ShowAdressBar() {
  // The bar stands above the browser, which starts below it.
  picAdressBar.Move(0, 0, ctlBrowser.Width, 615);
  picAdressBar.SetVisible(true);
  picAdressBar.w->raise();
  ctlBrowser.SetTop(615 - 30);
  // The layout is rebuilt so the browser height and toolbar follow the new top.
  Form_Resize();
}

void frmMain::CloseAdressBar() {
  picAdressBar.SetVisible(false);
  ctlBrowser.SetTop(-30);
  Form_Resize();
  cmdRefresh->setToolTip(Lang(QStringLiteral("frmMain"), QStringLiteral("0016")));
}
