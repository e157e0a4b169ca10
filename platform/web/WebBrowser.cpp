#include "platform/web/WebBrowser.h"

#include "platform/Registry.h"
#include "platform/web/Dom.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QTimer>
#include <QWebEngineHistoryItem>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <algorithm>

namespace platform {

namespace {

int g_busy = 0;

// The engine learns a scheme only before it starts: registered when the program loads.
void RegisterLocalScheme() {
  const QByteArray name(WebBrowser::kLocalScheme);
  if (QWebEngineUrlScheme::schemeByName(name).name() == name) return;
  QWebEngineUrlScheme scheme(name);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
}
Q_CONSTRUCTOR_FUNCTION(RegisterLocalScheme)

bool IsWebScheme(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// Serves the installation's "html" folder to the browser's own "about:" pages: plain file
// names only, regular files only, never to a web page.
class LocalSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  // The installation folder of the browser that asks; one per profile, so the last one set.
  std::function<QString()> folder;

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl initiator = job->initiator();
    if (job->requestMethod() != QByteArrayLiteral("GET") || IsWebScheme(initiator)) {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    const QString path = job->requestUrl().path(QUrl::FullyDecoded);
    static const QString kPrefix = QStringLiteral("/html/");
    const QString name = path.startsWith(kPrefix) ? path.mid(kPrefix.size()) : QString();
    const QString root = folder ? folder() : QString();
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.startsWith(QLatin1Char('.')) || root.isEmpty()) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    const QString dir = QDir::cleanPath(root) + QStringLiteral("/html");
    const QFileInfo info(dir + QLatin1Char('/') + name);
    const QString real = info.canonicalFilePath();
    const QString realDir = QFileInfo(dir).canonicalFilePath();
    if (!info.isFile() || real.isEmpty() || realDir.isEmpty() || QFileInfo(real).path() != realDir) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* device = new QFile(real, job);
    if (!device->open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    const QString suffix = info.suffix().toLower();
    QByteArray type = QByteArrayLiteral("application/octet-stream");
    if (suffix == QLatin1String("gif")) type = QByteArrayLiteral("image/gif");
    else if (suffix == QLatin1String("png")) type = QByteArrayLiteral("image/png");
    else if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) type = QByteArrayLiteral("image/jpeg");
    else if (suffix == QLatin1String("css")) type = QByteArrayLiteral("text/css");
    else if (suffix == QLatin1String("htm") || suffix == QLatin1String("html")) type = QByteArrayLiteral("text/html");
    job->reply(type, device);
  }
};

// Chromium's "aborted" error: a load replaced or stopped, not a failure.
constexpr int kErrAborted = -3;

// How long the person's click or key lets a page navigate on their behalf (as long as the
// engine's own user activation lasts).
constexpr qint64 kGestureMs = 5000;

QString ScriptSource() {
  QString source;
  QFile channelJs(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (channelJs.open(QIODevice::ReadOnly)) source = QString::fromUtf8(channelJs.readAll());
  source += QLatin1Char('\n');
  source += webdetail::RuntimeScript();
  return source;
}

// The page shown by setHtml, back as its "about:" address.
QString AboutTextOfDataUrl(const QUrl& url) {
  const QString encoded = url.toString(QUrl::FullyEncoded);
  const int comma = encoded.indexOf(QLatin1Char(','));
  if (comma < 0) return QStringLiteral("about:");
  return QStringLiteral("about:") + QUrl::fromPercentEncoding(encoded.mid(comma + 1).toUtf8());
}

}  // namespace

WebBrowser::BusyScope::BusyScope() { ++g_busy; }
WebBrowser::BusyScope::~BusyScope() { --g_busy; }

bool WebBrowser::PageCallInProgress() { return g_busy > 0; }

namespace webdetail {

class Page : public QWebEnginePage {
 public:
  Page(WebBrowser* owner, QWebEngineProfile* profile, QObject* parent)
      : QWebEnginePage(profile, parent), owner_(owner) {}
  QPointer<WebBrowser> owner_;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    return owner_ ? owner_->OnAcceptNavigation(url, int(type), isMainFrame) : false;
  }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

class Bridge : public QObject {
  Q_OBJECT
 public:
  explicit Bridge(WebBrowser* owner) : QObject(owner), owner_(owner) {}
 public slots:
  void clicked(const QString& doc, int key) { owner_->OnClick(doc, key); }
  void frameFailed(const QString& doc, const QString& url) { owner_->OnFrameFailed(doc, url); }

 private:
  WebBrowser* owner_;
};

}  // namespace webdetail

WebBrowser::WebBrowser(QWidget* parent, QWebEngineProfile* profile) : QObject(nullptr) {
  view_ = new QWebEngineView(parent);
  if (!profile) profile = QWebEngineProfile::defaultProfile();
  auto* page = new webdetail::Page(this, profile, view_);
  page_ = page;
  // Installed pages may not read other files; "about:" pages have the origin of the local
  // scheme, which reads no file at all.
  page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  {
    const QByteArray name(kLocalScheme);
    auto* handler = const_cast<QWebEngineUrlSchemeHandler*>(profile->urlSchemeHandler(name));
    auto* local = dynamic_cast<LocalSchemeHandler*>(handler);
    if (!local) {
      local = new LocalSchemeHandler(profile);
      profile->installUrlSchemeHandler(name, local);
    }
    QPointer<WebBrowser> self(this);
    local->folder = [self] {
      if (self) return self->InstallFolder();
      return Registry::GetString(Registry::LocalMachine, QStringLiteral("software\\pavlune agent"),
                                 QStringLiteral("InstallPath"))
          .value_or(QString());
    };
  }

  QWebEngineScript script;
  script.setName(QStringLiteral("pavlune-dom"));
  script.setSourceCode(ScriptSource());
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(webdetail::DomWorld());
  script.setRunsOnSubFrames(false);
  page->scripts().insert(script);

  bridge_ = new webdetail::Bridge(this);
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("pvBridge"), bridge_);
  page->setWebChannel(channel_, webdetail::DomWorld());

  // These signals come from inside the engine's own callbacks, where a handler could not wait
  // on the page: they are delivered from the event loop, in order.
  connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    QMetaObject::invokeMethod(this, [this, info] { OnLoadingChanged(info); }, Qt::QueuedConnection);
  });
  connect(page, &QWebEnginePage::linkHovered, this, [this](const QString& url) {
    QMetaObject::invokeMethod(this, [this, url] { OnLinkHovered(url); }, Qt::QueuedConnection);
  });
  connect(page, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
    OnNewWindow(request.requestedUrl(), request.isUserInitiated());
  });
  view_->setPage(page);
  // The person's input reaches the view's inner widget, which the engine makes later.
  if (qApp) qApp->installEventFilter(this);
}

WebBrowser::~WebBrowser() {
  *alive_ = false;
  sinks_.clear();
  if (page_) page_->owner_ = nullptr;
  delete view_;  // the page with it, before the channel
}

QWebEngineView* WebBrowser::View() const { return view_; }
QWebEnginePage* WebBrowser::Page() const { return quit_ ? nullptr : page_.data(); }

void WebBrowser::AddSink(WebBrowserSink* sink) {
  if (sink && std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

void WebBrowser::RemoveSink(WebBrowserSink* sink) {
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

template <class F>
void WebBrowser::Dispatch(F&& f) {
  BusyScope busy;
  const auto alive = alive_;
  ++inHandler_;
  const std::vector<WebBrowserSink*> snapshot = sinks_;
  for (WebBrowserSink* sink : snapshot) {
    if (!*alive) return;
    // A sink removed by an earlier handler of this event is not called.
    if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) continue;
    f(sink);
  }
  if (!*alive) return;
  if (--inHandler_ == 0 && inNavigationCallback_ == 0 && !pending_.empty() && !pendingPosted_) {
    pendingPosted_ = true;
    QMetaObject::invokeMethod(this, &WebBrowser::RunPending, Qt::QueuedConnection);
  }
}

void WebBrowser::Act(std::function<void()> op) {
  if (quit_) return;
  if (inHandler_ == 0 && inNavigationCallback_ == 0) {
    op();
    return;
  }
  pending_.push_back(std::move(op));
  if (!pendingPosted_) {
    pendingPosted_ = true;
    QMetaObject::invokeMethod(this, &WebBrowser::RunPending, Qt::QueuedConnection);
  }
}

void WebBrowser::RunPending() {
  pendingPosted_ = false;
  // Still inside a handler (a nested wait ran this): the handler's end posts it again.
  if (inHandler_ > 0 || inNavigationCallback_ > 0) return;
  const auto alive = alive_;
  std::vector<std::function<void()>> ops;
  ops.swap(pending_);
  for (auto& op : ops) {
    if (!*alive || quit_) return;
    op();
  }
}

void WebBrowser::Defer(std::function<void()> fn) {
  if (!fn) return;
  QPointer<WebBrowser> self(this);
  QMetaObject::invokeMethod(
      this, [self, fn = std::move(fn)] { if (self) fn(); }, Qt::QueuedConnection);
}

// ---- addresses

void WebBrowser::SetInstallFolder(const QString& folder) {
  installFolder_ = folder;
  installFolderSet_ = true;
}

QString WebBrowser::InstallFolder() const {
  if (installFolderSet_) return installFolder_;
  return Registry::GetString(Registry::LocalMachine, QStringLiteral("software\\pavlune agent"),
                             QStringLiteral("InstallPath"))
      .value_or(QString());
}

QUrl WebBrowser::HtmlBase() const {
  return QUrl(QString::fromLatin1(kLocalScheme) + QStringLiteral(":/html/"));
}

bool WebBrowser::IsWebOrInstalled(const QString& text) const {
  const QUrl url = ToUrl(text);
  if (IsWebScheme(url)) return url.isValid();
  return url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0 && IsNavigable(url);
}

QUrl WebBrowser::ToUrl(const QString& text) const {
  const QString t = text.trimmed();
  if (t.isEmpty()) return {};
  if (t.startsWith(QLatin1Char('/'))) return QUrl::fromLocalFile(t);
  QUrl url(t, QUrl::TolerantMode);
  if (url.scheme().isEmpty()) url = QUrl::fromUserInput(t);
  return url;
}

bool WebBrowser::IsNavigable(const QUrl& url) const {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
  if (scheme == QLatin1String("about")) return url.path() == QLatin1String("blank");
  if (scheme == QLatin1String("file")) {
    if (!url.host().isEmpty()) return false;
    const QString folder = InstallFolder();
    if (folder.isEmpty()) return false;
    const QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) + QLatin1Char('/');
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (!path.startsWith(root)) return false;
    // An existing file must still lie inside once its links are followed.
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty()) return true;
    const QString realRoot = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    return real.startsWith(realRoot);
  }
  return false;
}

// ---- operations

void WebBrowser::Navigate(const QString& url) {
  Act([this, url] { NavigateNow(url); });
}

void WebBrowser::NavigateNow(const QString& text) {
  if (quit_ || !page_) return;
  const QString t = text.trimmed();
  if (t.startsWith(QLatin1String("about:"), Qt::CaseInsensitive) &&
      t.compare(QLatin1String("about:blank"), Qt::CaseInsensitive) != 0) {
    // A page given as text: the sinks see its address, then the text is shown.
    bool cancel = false;
    ++inNavigationCallback_;
    const auto alive = alive_;
    Dispatch([&](WebBrowserSink* s) {
      bool c = false;
      s->BeforeNavigate2(*this, t, c);
      if (c) cancel = true;
    });
    if (!*alive) return;
    --inNavigationCallback_;
    if (cancel || quit_ || !page_) return;
    aboutText_ = t;
    AfterSettled([this, t] {
      expectHtml_ = true;
      page_->setHtml(t.mid(6), HtmlBase());
    });
    return;
  }
  const QUrl url = ToUrl(t);
  if (!IsNavigable(url)) return;
  AfterSettled([this, url] { page_->load(url); });
}

void WebBrowser::AfterSettled(std::function<void()> load) {
  // A navigation refused in acceptNavigationRequest ends inside the engine and its page a
  // little later; a load started before that end is taken for it (reported as stopped or
  // failed). So after a refusal the refused one is stopped, and the next load waits for one
  // round trip through the page, which comes back after the page has handled the stop.
  if (settling_) {
    settleQueue_.push_back(std::move(load));
    return;
  }
  if (!cancelled_ || !page_) {
    load();
    return;
  }
  cancelled_ = false;
  settling_ = true;
  settleQueue_.push_back(std::move(load));
  page_->triggerAction(QWebEnginePage::Stop);
  auto done = std::make_shared<bool>(false);
  QPointer<WebBrowser> self(this);
  auto finish = [self, done] {
    if (*done || !self) return;
    *done = true;
    self->settling_ = false;
    std::vector<std::function<void()>> queue;
    queue.swap(self->settleQueue_);
    for (auto& op : queue) {
      if (!self || self->quit_ || !self->page_) return;
      op();
    }
  };
  page_->runJavaScript(QStringLiteral("0"), webdetail::DomWorld(), [finish](const QVariant&) {
    QMetaObject::invokeMethod(qApp, finish, Qt::QueuedConnection);
  });
  // Only a page that never answers ends the wait this way; a loaded machine may take seconds.
  QTimer::singleShot(10000, this, finish);
}

void WebBrowser::GoBack() {
  Act([this] { GoBy(-1); });
}

void WebBrowser::GoForward() {
  Act([this] { GoBy(1); });
}

// Steps through the history, passing over entries whose load failed: the error page that
// followed one stands in its place.
void WebBrowser::GoBy(int step) {
  if (!page_) return;
  QWebEngineHistory* h = page_->history();
  int target = h->currentItemIndex() + step;
  while (target >= 0 && target < h->count() && failedEntries_.count(target)) target += step;
  if (target < 0 || target >= h->count()) return;
  AfterSettled([this, target] {
    QWebEngineHistory* history = page_->history();
    if (target < history->count()) history->goToItem(history->itemAt(target));
  });
}

void WebBrowser::NoteHistory(bool failed, const QUrl& url) {
  if (!page_) return;
  QWebEngineHistory* h = page_->history();
  const int count = h->count();
  failedEntries_.erase(failedEntries_.lower_bound(count), failedEntries_.end());
  const int current = h->currentItemIndex();
  if (current < 0 || current >= count) return;
  if (!failed) failedEntries_.erase(current);
  else if (h->itemAt(current).url() == url) failedEntries_.insert(current);
}

void WebBrowser::Stop() {
  Act([this] {
    if (page_) page_->triggerAction(QWebEnginePage::Stop);
  });
}

void WebBrowser::Refresh() {
  Act([this] {
    if (!page_) return;
    AfterSettled([this] { page_->triggerAction(QWebEnginePage::Reload); });
  });
}

void WebBrowser::Quit() {
  Act([this] {
    if (quit_) return;
    quit_ = true;
    pending_.clear();
    clickListeners_.clear();
    if (page_) {
      page_->owner_ = nullptr;
      page_->triggerAction(QWebEnginePage::Stop);
    }
    delete view_;
  });
}

QString WebBrowser::LocationURL() const {
  if (quit_ || !page_) return {};
  if (aboutCurrent_) return aboutText_;
  return page_->url().toString(QUrl::FullyEncoded);
}

QString WebBrowser::LocationName() const {
  if (quit_ || !page_) return {};
  const QString title = page_->title();
  return title.isEmpty() ? LocationURL() : title;
}

bool WebBrowser::Busy() const { return !quit_ && page_ && page_->isLoading(); }

Dom WebBrowser::Document() { return Dom(quit_ ? nullptr : this); }

bool WebBrowser::IsPictureDocument() {
  return Document().ContentType().startsWith(QLatin1String("image/"), Qt::CaseInsensitive);
}

// ---- events

bool WebBrowser::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::TouchBegin: {
      // Compared by address only: the filter sees every object of the application, some of
      // them of classes whose type the program cannot inspect.
      if (view_ && (watched == view_ || watched == view_->focusProxy())) {
        gesture_ = true;
        gestureTime_.start();
      }
      break;
    }
    default:
      break;
  }
  return false;
}

bool WebBrowser::TakeGesture() {
  const bool fresh = gesture_ && gestureTime_.isValid() && gestureTime_.elapsed() <= kGestureMs;
  gesture_ = false;
  return fresh;
}

// The top document's address: the history's current entry, which the engine moves when a
// navigation commits (never to a page still loading, except for a step through the history).
QString WebBrowser::TopAddress() const {
  if (!page_) return {};
  const QWebEngineHistoryItem item = page_->history()->currentItem();
  return item.isValid() ? item.url().toString(QUrl::FullyEncoded) : QString();
}

bool WebBrowser::RaiseBeforeNavigate(const QString& text, const NavigationOrigin& origin, bool everyOnly,
                                     bool& gone) {
  bool cancel = false;
  const auto alive = alive_;
  ++inNavigationCallback_;
  const NavigationOrigin before = origin_;
  origin_ = origin;
  Dispatch([&](WebBrowserSink* s) {
    if (everyOnly && !s->SeesEveryNavigation()) return;
    bool c = false;
    s->BeforeNavigate2(*this, text, c);
    if (c) cancel = true;
  });
  if (!*alive) {
    gone = true;
    return true;
  }
  origin_ = before;
  --inNavigationCallback_;
  return cancel;
}

bool WebBrowser::OnAcceptNavigation(const QUrl& url, int type, bool isMainFrame) {
  if (quit_) return false;
  if (!isMainFrame) {
    // Frames: only for the sinks that see every navigation.
    if (!IsWebScheme(url)) return true;
    NavigationOrigin origin;
    origin.mainFrame = false;
    origin.initiator = TopAddress();
    origin.kind = type == QWebEnginePage::NavigationTypeRedirect ? NavigationOrigin::Redirect
                                                                  : NavigationOrigin::Page;
    bool gone = false;
    const bool cancel = RaiseBeforeNavigate(url.toString(QUrl::FullyEncoded), origin, true, gone);
    if (gone) return false;
    if (!pending_.empty() && !pendingPosted_ && inHandler_ == 0) {
      pendingPosted_ = true;
      QMetaObject::invokeMethod(this, &WebBrowser::RunPending, Qt::QueuedConnection);
    }
    return !cancel && !quit_;
  }
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("data")) {
    // Only pages of our own: the text that setHtml shows, again on reload or from the history.
    const bool own = expectHtml_ || type == QWebEnginePage::NavigationTypeReload ||
                     type == QWebEnginePage::NavigationTypeBackForward;
    if (!own) return false;
    if (!expectHtml_) aboutText_ = AboutTextOfDataUrl(url);
    expectHtml_ = false;
    requested_.clear();
    aboutLoading_ = true;
    return true;
  }
  if (!IsNavigable(url)) return false;

  const QString text = url.toString(QUrl::FullyEncoded);
  NavigationOrigin origin;
  origin.initiator = TopAddress();
  switch (type) {
    case QWebEnginePage::NavigationTypeRedirect:
      origin.kind = NavigationOrigin::Redirect;
      origin.initiator = requested_;
      break;
    case QWebEnginePage::NavigationTypeTyped:  // load(): only this program calls it
    case QWebEnginePage::NavigationTypeBackForward:
    case QWebEnginePage::NavigationTypeReload:
      origin.kind = NavigationOrigin::Program;
      break;
    case QWebEnginePage::NavigationTypeLinkClicked:
    case QWebEnginePage::NavigationTypeFormSubmitted:
      origin.kind = TakeGesture() ? NavigationOrigin::Person : NavigationOrigin::Page;
      break;
    default:
      origin.kind = NavigationOrigin::Page;
      break;
  }
  // Redirects (the server's, or a loading page's script) continue a navigation already raised:
  // only the sinks that see every navigation see them.
  bool gone = false;
  const bool cancel = RaiseBeforeNavigate(text, origin, origin.kind == NavigationOrigin::Redirect, gone);
  if (gone) return false;
  if (!cancel) requested_ = text;
  if (cancel) cancelled_ = true;
  else {
    expectHtml_ = false;
    aboutLoading_ = false;
  }
  if (!pending_.empty() && !pendingPosted_ && inHandler_ == 0) {
    pendingPosted_ = true;
    QMetaObject::invokeMethod(this, &WebBrowser::RunPending, Qt::QueuedConnection);
  }
  return !cancel && !quit_;
}

void WebBrowser::OnLoadingChanged(const QWebEngineLoadingInfo& info) {
  if (quit_ || !page_) return;
  // An event that comes while a handler waits on the page follows once the handler is done.
  if (inHandler_ > 0 || inNavigationCallback_ > 0) {
    Act([this, info] { OnLoadingChanged(info); });
    return;
  }
  switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus: {
      const QString text = aboutLoading_ ? aboutText_ : info.url().toString(QUrl::FullyEncoded);
      Dispatch([&](WebBrowserSink* s) { s->StatusTextChange(*this, text); });
      break;
    }
    case QWebEngineLoadingInfo::LoadSucceededStatus: {
      NoteHistory(false, info.url());
      aboutCurrent_ = aboutLoading_;
      aboutLoading_ = false;
      const QString url = LocationURL();
      Dispatch([&](WebBrowserSink* s) { s->NavigateComplete2(*this, url); });
      Dispatch([&](WebBrowserSink* s) { s->DocumentComplete(*this, url); });
      Dispatch([&](WebBrowserSink* s) { s->StatusTextChange(*this, QString()); });
      break;
    }
    case QWebEngineLoadingInfo::LoadFailedStatus: {
      const bool http = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain;
      if (!http && info.errorCode() == kErrAborted) break;
      NoteHistory(true, info.url());
      aboutCurrent_ = false;
      const bool wasAbout = aboutLoading_;
      aboutLoading_ = false;
      const QString url = wasAbout ? aboutText_ : info.url().toString(QUrl::FullyEncoded);
      const int code = info.errorCode();
      bool cancel = false;
      Dispatch([&](WebBrowserSink* s) {
        bool c = false;
        s->NavigateError(*this, url, code, c);
        if (c) cancel = true;
      });
      Dispatch([&](WebBrowserSink* s) { s->StatusTextChange(*this, QString()); });
      break;
    }
    case QWebEngineLoadingInfo::LoadStoppedStatus:
      aboutLoading_ = false;
      break;
  }
}

void WebBrowser::OnLinkHovered(const QString& url) {
  if (quit_) return;
  if (inHandler_ > 0 || inNavigationCallback_ > 0) {
    Act([this, url] { OnLinkHovered(url); });
    return;
  }
  Dispatch([&](WebBrowserSink* s) { s->StatusTextChange(*this, url); });
}

void WebBrowser::OnNewWindow(const QUrl& url, bool userInitiated) {
  if (quit_) return;
  // A window that no click or key of the person opened is a page's own doing: refused.
  if (!userInitiated) return;
  // Only web addresses: an "about:", "data:", "javascript:" or file address asked for by a
  // page is ignored.
  if (!IsWebScheme(url)) return;
  // The request is left unanswered (no new page); the address opens here instead, after the
  // engine's callback has returned.
  const QString text = url.toString(QUrl::FullyEncoded);
  Defer([this, text] { NavigateNow(text); });
}

// A frame of the page's own site failed to load: reported like a failed navigation.
void WebBrowser::OnFrameFailed(const QString& doc, const QString& url) {
  if (quit_ || !page_) return;
  if (inHandler_ > 0 || inNavigationCallback_ > 0) {
    Act([this, doc, url] { OnFrameFailed(doc, url); });
    return;
  }
  // Only while the page that saw it is shown, and only for its own site's frames.
  const QUrl frame(url), top(LocationURL());
  if (!IsWebScheme(frame) || !IsWebScheme(top) || frame.scheme() != top.scheme() ||
      frame.host().compare(top.host(), Qt::CaseInsensitive) != 0 || frame.port(-1) != top.port(-1))
    return;
  const QString text = frame.toString(QUrl::FullyEncoded);
  constexpr int kErrFailed = -2;
  bool cancel = false;
  Dispatch([&](WebBrowserSink* s) {
    bool c = false;
    s->NavigateError(*this, text, kErrFailed, c);
    if (c) cancel = true;
  });
}

// ---- clicks

int WebBrowser::AddClickListener(const QString& docId, std::function<bool()> handler) {
  const int key = nextClickKey_++;
  clickListeners_[key] = ClickListener{docId, std::move(handler), false};
  return key;
}

void WebBrowser::BindClickListener(int key, const QString& docId, bool cancelDefault) {
  auto it = clickListeners_.find(key);
  if (it == clickListeners_.end()) return;
  it->second.docId = docId;
  it->second.cancelDefault = cancelDefault;
}

void WebBrowser::RemoveClickListener(int key) {
  if (clickListeners_.erase(key) == 0) return;
  if (Page())
    page_->runJavaScript(QStringLiteral("typeof __pv === 'object' && __pv && __pv.unlisten(%1)").arg(key),
                         webdetail::DomWorld());
}

void WebBrowser::OnClick(const QString& docId, int key) {
  auto it = clickListeners_.find(key);
  if (it == clickListeners_.end() || it->second.docId.isEmpty() || it->second.docId != docId) return;
  // The handler runs from a clean stack (it may wait on the page), never inside another one.
  Defer([this, key, docId] { Act([this, key, docId] { RunClickHandler(key, docId); }); });
}

void WebBrowser::RunClickHandler(int key, const QString& docId) {
  {
    auto found = clickListeners_.find(key);
    if (found == clickListeners_.end() || found->second.docId != docId || quit_) return;
    const std::function<bool()> handler = found->second.handler;  // it may remove itself
    const auto alive = alive_;
    bool result = true;
    {
      BusyScope busy;
      ++inHandler_;
      result = handler();
      if (!*alive) return;
      --inHandler_;
    }
    found = clickListeners_.find(key);
    if (found != clickListeners_.end() && found->second.cancelDefault != !result && Page()) {
      found->second.cancelDefault = !result;
      page_->runJavaScript(QStringLiteral("typeof __pv === 'object' && __pv && __pv.setCancel(%1, %2)")
                               .arg(key)
                               .arg(result ? QStringLiteral("false") : QStringLiteral("true")),
                           webdetail::DomWorld());
    }
    if (inHandler_ == 0 && !pending_.empty() && !pendingPosted_) {
      pendingPosted_ = true;
      QMetaObject::invokeMethod(this, &WebBrowser::RunPending, Qt::QueuedConnection);
    }
  }
}

}  // namespace platform

#include "WebBrowser.moc"
