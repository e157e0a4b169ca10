#pragma once
// The embedded web browser: one QWebEngineView with its page, the operations that the agent and
// the browser helper object call on it, and its navigation events delivered to several sinks.
//
// Events and re-entrancy:
// - Every attached sink sees every event, in the order in which the sinks were attached.
// - BeforeNavigate2 runs inside the engine's navigation callback (main frame only; a sink whose
//   SeesEveryNavigation is true also sees those of frames and of redirects). A sink may
//   set cancel; when any sink did, the navigation does not happen (no request is sent). The
//   sinks still all see the event. Inside that callback nothing may wait on the page: Dom calls
//   made from it fail at once. Work that needs the page or that blocks goes into Defer().
// - Navigate, Stop, GoBack, GoForward, Refresh and Quit called from inside any event handler
//   are deferred: they run, in call order, from a queued continuation right after the engine's
//   callback has returned. Called from elsewhere they act at once. A load that follows a
//   cancelled navigation waits until the page has handled the cancel (one page round trip).
// - Handlers do not nest: an event that arrives while a handler waits on the page (Dom calls
//   run the event loop) is delivered after that handler has returned.
// - NavigateComplete2 and DocumentComplete follow one another, from the event loop (where
//   handlers may use Dom), when the main frame's document has loaded; NavigateError replaces both when the main frame's load fails, HTTP error
//   statuses (400 and up) included. A load cancelled or stopped raises neither. NavigateError
//   also comes, with the frame's address, when a frame of the shown page's own site (scheme,
//   host and port) fails to load for a network error.
// - StatusTextChange carries the address being loaded when a load starts, the address under
//   the mouse when a link is hovered, and the empty text when a load ends.
//
// Addresses: http, https and about: addresses are navigated; a file address (or a plain
// absolute path) only when it lies inside the installation folder. "about:<html…>" shows the
// text after "about:" as a page whose base address is "pavlune-local:/html/": the local
// scheme serves the installation's "html" folder to such pages, which can read no file
// (installed pages cannot read other files either). Window open requests (target "_blank",
// window.open) of http and https addresses that the person's click or key opened navigate this
// same browser; others are ignored.
//
// Origin: while BeforeNavigate2 is raised, Origin() tells how the navigation came about: from
// this program (Navigate and the other operations, the history, a popup the person opened),
// from a link or form right after the person's click or key in the view, from a page
// otherwise, or by a redirect (the server's, or a page's script while the page loads); with
// the top document's address at its start.
//
// History: an entry whose load failed is passed over by GoBack and GoForward, so that the
// page shown for the failure stands in its place.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <vector>

class QWidget;
class QWebEngineView;
class QWebEnginePage;
class QWebEngineProfile;
class QWebChannel;
class QWebEngineLoadingInfo;

namespace platform {

class Dom;
class WebBrowser;

// How the navigation that BeforeNavigate2 reports came about.
struct NavigationOrigin {
  enum Kind {
    Program,   // this program: Navigate, GoBack/GoForward, Refresh, a page of the history, a
               // popup that the person opened
    Person,    // a link followed or a form sent right after the person's click or key in
               // the view
    Page,      // a page or its script, without the person's input
    Redirect,  // a redirect of the navigation in progress: the server's, or the script of
               // the page being loaded
  };
  Kind kind = Program;
  // The top document's address when the navigation started; for a redirect, the address
  // being loaded that was redirected.
  QString initiator;
  bool mainFrame = true;
};

// Receives a browser's events. Handlers run on the user-interface thread.
class WebBrowserSink {
 public:
  virtual ~WebBrowserSink() = default;
  // True: BeforeNavigate2 also comes for the navigations of frames and for redirects
  // (Origin() tells them apart).
  virtual bool SeesEveryNavigation() const { return false; }
  virtual void BeforeNavigate2(WebBrowser& browser, const QString& url, bool& cancel) {
    (void)browser, (void)url, (void)cancel;
  }
  virtual void NavigateComplete2(WebBrowser& browser, const QString& url) { (void)browser, (void)url; }
  virtual void DocumentComplete(WebBrowser& browser, const QString& url) { (void)browser, (void)url; }
  // statusCode: the HTTP status for an error reply, else the engine's (negative) network error.
  virtual void NavigateError(WebBrowser& browser, const QString& url, int statusCode, bool& cancel) {
    (void)browser, (void)url, (void)statusCode, (void)cancel;
  }
  virtual void StatusTextChange(WebBrowser& browser, const QString& text) { (void)browser, (void)text; }
};

namespace webdetail {
class Page;
class Bridge;
}  // namespace webdetail

class WebBrowser : public QObject {
  Q_OBJECT
 public:
  // profile: the engine profile (cookies, cache); null uses the engine's default profile.
  explicit WebBrowser(QWidget* parent = nullptr, QWebEngineProfile* profile = nullptr);
  ~WebBrowser() override;
  WebBrowser(const WebBrowser&) = delete;
  WebBrowser& operator=(const WebBrowser&) = delete;

  // The widget to place in a window; null after Quit.
  QWebEngineView* View() const;

  // The scheme of the "about:" pages' base address.
  static constexpr const char* kLocalScheme = "pavlune-local";

  void AddSink(WebBrowserSink* sink);
  void RemoveSink(WebBrowserSink* sink);

  // Navigation. An address that may not be navigated is ignored.
  void Navigate(const QString& url);
  void GoBack();     // nothing at the start of the history
  void GoForward();  // nothing at the end of the history
  void Stop();
  void Refresh();
  // Stops the browser and releases its view and page; every later call does nothing.
  void Quit();

  // The current document's address ("about:<html…>" for such a page); empty before any.
  QString LocationURL() const;
  // The current document's title, or its address when it has none.
  QString LocationName() const;
  bool Busy() const;
  // The current document, for synchronous reads and writes (see Dom.h).
  Dom Document();
  // True when the current document is a bare picture (told by its content type).
  bool IsPictureDocument();

  // The origin of the navigation whose BeforeNavigate2 is being raised; outside that event, a
  // navigation of this program.
  const NavigationOrigin& Origin() const { return origin_; }

  // Runs fn from a queued continuation, after the engine's callback in progress has returned.
  void Defer(std::function<void()> fn);

  // The installation folder whose files may be navigated and which "about:" pages may show.
  // By default the registry value InstallPath of "software\pavlune agent" (machine root).
  void SetInstallFolder(const QString& folder);
  QString InstallFolder() const;
  // True for an http or https address and for a file of the installation folder: what a
  // typed address may open (never "about:", "data:", "javascript:" or another file).
  bool IsWebOrInstalled(const QString& text) const;

  // True while a page call is waited for or a browser event handler runs, in any browser of
  // the process: timers that would re-enter defer themselves meanwhile.
  static bool PageCallInProgress();

  // Used by Dom.
  QWebEnginePage* Page() const;
  bool InNavigationCallback() const { return inNavigationCallback_ > 0; }
  int AddClickListener(const QString& docId, std::function<bool()> handler);
  void BindClickListener(int key, const QString& docId, bool cancelDefault);
  void RemoveClickListener(int key);

 private:
  friend class webdetail::Page;
  friend class webdetail::Bridge;
  friend class Dom;
  struct BusyScope {
    BusyScope();
    ~BusyScope();
  };

  bool OnAcceptNavigation(const QUrl& url, int type, bool isMainFrame);
  // Raises BeforeNavigate2 (everyOnly: to the sinks that see every navigation) with origin;
  // true when a sink cancelled. gone: a handler destroyed the browser.
  bool RaiseBeforeNavigate(const QString& text, const NavigationOrigin& origin, bool everyOnly, bool& gone);
  void OnLoadingChanged(const QWebEngineLoadingInfo& info);
  void OnLinkHovered(const QString& url);
  void OnNewWindow(const QUrl& url, bool userInitiated);
  bool eventFilter(QObject* watched, QEvent* event) override;
  // True (once) when the person clicked or pressed a key in the view a moment ago.
  bool TakeGesture();
  QString TopAddress() const;
  void OnClick(const QString& docId, int key);
  void OnFrameFailed(const QString& doc, const QString& url);
  void RunClickHandler(int key, const QString& docId);
  // Runs op now, or queues it when an event handler is running.
  void Act(std::function<void()> op);
  void RunPending();
  bool IsNavigable(const QUrl& url) const;
  QUrl ToUrl(const QString& text) const;
  QUrl HtmlBase() const;
  void NavigateNow(const QString& text);
  void GoBy(int step);
  void NoteHistory(bool failed, const QUrl& url);
  void AfterSettled(std::function<void()> load);
  template <class F> void Dispatch(F&& f);

  QPointer<QWebEngineView> view_;
  QPointer<webdetail::Page> page_;
  QWebChannel* channel_ = nullptr;
  webdetail::Bridge* bridge_ = nullptr;
  std::vector<WebBrowserSink*> sinks_;
  std::vector<std::function<void()>> pending_;
  bool pendingPosted_ = false;
  int inHandler_ = 0;
  int inNavigationCallback_ = 0;
  bool quit_ = false;
  NavigationOrigin origin_;
  QString requested_;  // the main frame's address being loaded (after its redirects)
  bool gesture_ = false;
  QElapsedTimer gestureTime_;
  bool cancelled_ = false;  // a navigation was refused since the last load we started
  bool settling_ = false;   // waiting for the page to have handled a refusal
  std::vector<std::function<void()>> settleQueue_;
  // An "about:" page: its address while the text shown by setHtml is the current document.
  QString aboutText_;         // the page being shown or loaded
  bool aboutLoading_ = false;  // an "about:" page is loading
  bool aboutCurrent_ = false;  // an "about:" page is the current document
  bool expectHtml_ = false;  // the next data: navigation is our own setHtml
  QString installFolder_;
  bool installFolderSet_ = false;
  struct ClickListener {
    QString docId;
    std::function<bool()> handler;
    bool cancelDefault = false;
  };
  std::map<int, ClickListener> clickListeners_;
  std::set<int> failedEntries_;  // history indexes whose load failed
  int nextClickKey_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform
