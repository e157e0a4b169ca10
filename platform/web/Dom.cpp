/*
 * Implements the Dom bridge: each call becomes a JSON array of small operations that a page-side
 * runtime, installed in a separate script world, executes and answers with one JSON string. RunRaw
 * sends the script, waits on a local event loop for the reply or the time-out, and checks that the
 * reply carries the document id the Dom was bound to on its first successful call. The
 * single-operation Dom methods build a one-operation DomBatch and read its slot. Click listeners
 * are registered with the WebBrowser before the batch runs, bound to the document id after it, and
 * owned by ClickSubscription objects that remove them when they end.
 */
#include "platform/web/Dom.h"

#include "platform/web/WebBrowser.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <memory>

namespace platform {

namespace {

// Shared by every Dom in the process: SetTimeout changes it for all of them, and a value of 0 or
// below restores 10 s.
int g_timeoutMs = 10000;

// The names that the runtime's list() understands; any other name there means every element.
const char* ListName(DomList list) {
  switch (list) {
    case DomList::Links: return "links";
    case DomList::Images: return "images";
    case DomList::All: break;
  }
  return "all";
}

QString JsonLiteral(const QJsonValue& value) {
  // A bare value is wrapped in an array and taken out again in the script, since
  // QJsonDocument only writes arrays and objects.
  if (value.isArray()) return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
  if (value.isObject()) return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
  QString text = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
  // Strips the enclosing brackets: a string "a" is written as ["a"] and comes back as "a" with its
  // quotes and escapes. Before binding, docId_ is empty and becomes "", so the page skips its
  // document check.
  return text.mid(1, text.size() - 2);
}

}  // namespace

namespace webdetail {

// ApplicationWorld keeps the runtime's globals, such as __pv, apart from the page's main world.
unsigned DomWorld() { return QWebEngineScript::ApplicationWorld; }

// The page side. Runs in its own world: the page's scripts cannot see or change it.
const QString& RuntimeScript() {
  // The runtime installs once per document (guarded by window.__pv) and gives the document a
  // random id, pv.doc, which every reply carries. Handles live in an array whose index 0 is null,
  // so 0 means missing. Clicks and failed frames are queued until the web channel object pvBridge
  // connects. Each operation is caught on its own: one that throws yields null in its slot while
  // the rest still run. Property names outside PROPS, and style names that are not 1 to 40
  // letters, throw.
  static const QString script = QStringLiteral(R"JS(
(function () {
  'use strict';
  if (window.__pv) return;
  var PROPS = { href: 1, src: 1, id: 1, className: 1, checked: 1, height: 1, width: 1,
                innerHTML: 1, name: 1, content: 1, title: 1, value: 1, alt: 1, tagName: 1 };
  var STYLE = /^[A-Za-z]{1,40}$/;
  function newId() {
    try {
      var a = new Uint32Array(2); crypto.getRandomValues(a);
      return a[0].toString(36) + '.' + a[1].toString(36);
    } catch (e) { return String(Math.random()).slice(2) + '.' + Date.now(); }
  }
  var pv = { doc: newId(), handles: [null], cancel: new Map(), queue: [], failed: [], bridge: null, connecting: false };
  function list(name) {
    if (name === 'links') return document.links;
    if (name === 'images') return document.images;
    return document.getElementsByTagName('*');
  }
  function el(t) {
    if (!t) return null;
    if (typeof t.h === 'number') return pv.handles[t.h] || null;
    if (typeof t.id === 'string') return document.getElementById(t.id);
    if (t.body) return document.body;
    if (typeof t.c === 'string' && typeof t.i === 'number') return list(t.c)[t.i] || null;
    return null;
  }
  function prop(p) {
    if (typeof p !== 'string') throw new Error('property');
    if (p.lastIndexOf('style.', 0) === 0) {
      var s = p.slice(6);
      if (!STYLE.test(s)) throw new Error('property');
      return { style: s };
    }
    if (!Object.prototype.hasOwnProperty.call(PROPS, p)) throw new Error('property');
    return { name: p };
  }
  function get(e, p) {
    var d = prop(p), v;
    if (d.style) { v = e.style ? e.style[d.style] : ''; return v == null ? '' : String(v); }
    v = e[d.name];
    if (v === undefined || v === null) v = e.getAttribute ? e.getAttribute(d.name) : null;
    if (v === undefined || v === null) return '';
    if (typeof v === 'boolean' || typeof v === 'number') return v;
    return String(v);
  }
  function set(e, p, v) {
    var d = prop(p);
    if (d.style) { e.style[d.style] = v == null ? '' : String(v); return true; }
    if (d.name === 'tagName') return false;
    e[d.name] = v;
    return true;
  }
  function connect() {
    if (pv.bridge || pv.connecting || typeof QWebChannel !== 'function' || !window.qt || !qt.webChannelTransport) return;
    pv.connecting = true;
    new QWebChannel(qt.webChannelTransport, function (ch) {
      pv.bridge = ch.objects.pvBridge || null;
      if (!pv.bridge) return;
      var q = pv.queue; pv.queue = [];
      for (var i = 0; i < q.length; i++) pv.bridge.clicked(pv.doc, q[i]);
      var f = pv.failed; pv.failed = [];
      for (var j = 0; j < f.length; j++) pv.bridge.frameFailed(pv.doc, f[j]);
    });
  }
  // A frame of the page's own site whose load failed shows the engine's error page, whose
  // document the page cannot reach.
  document.addEventListener('load', function (ev) {
    var f = ev.target;
    if (!f || (f.tagName !== 'IFRAME' && f.tagName !== 'FRAME') || !f.src) return;
    var own = false;
    try { own = new URL(f.src, location.href).origin === location.origin; } catch (x) { return; }
    if (!own || f.contentDocument) return;
    if (pv.bridge) { pv.bridge.frameFailed(pv.doc, f.src); return; }
    pv.failed.push(f.src);
    connect();
  }, true);
  function send(key) {
    if (pv.bridge) { pv.bridge.clicked(pv.doc, key); return; }
    pv.queue.push(key);
    connect();
  }
  function listen(e, key, cancel) {
    pv.cancel.set(key, !!cancel);
    e.addEventListener('click', function (ev) {
      if (!pv.cancel.has(key)) return;
      if (pv.cancel.get(key)) ev.preventDefault();
      send(key);
    });
    return true;
  }
  function exec(op) {
    var e;
    switch (op.op) {
      case 'title': return document.title;
      case 'ctype': return document.contentType || '';
      case 'count': return list(op.c).length;
      case 'list': {
        var items = list(op.c), out = new Array(items.length);
        for (var i = 0; i < items.length; i++) {
          var row = new Array(op.p.length);
          for (var j = 0; j < op.p.length; j++) {
            try { row[j] = get(items[i], op.p[j]); } catch (x) { row[j] = null; }
          }
          out[i] = row;
        }
        return out;
      }
      case 'get': e = el(op.t); return e ? get(e, op.p) : null;
      case 'set': e = el(op.t); return e ? set(e, op.p, op.v) : false;
      case 'handle': e = el(op.t); return e ? pv.handles.push(e) - 1 : 0;
      case 'listen': e = el(op.t); return e ? listen(e, op.k, op.x) : false;
    }
    return null;
  }
  var api = { el: el, get: get, set: set };
  window.__pv = {
    run: function (expected, ops) {
      if (expected && expected !== pv.doc) return JSON.stringify({ stale: true });
      var r = new Array(ops.length);
      for (var i = 0; i < ops.length; i++) {
        try { r[i] = exec(ops[i]); } catch (x) { r[i] = null; }
      }
      return JSON.stringify({ doc: pv.doc, r: r });
    },
    call: function (expected, fn, args) {
      if (expected && expected !== pv.doc) return JSON.stringify({ stale: true });
      var v = fn(args, api);
      return JSON.stringify({ doc: pv.doc, r: [v === undefined ? null : v] });
    },
    setCancel: function (key, cancel) { if (pv.cancel.has(key)) pv.cancel.set(key, !!cancel); },
    unlisten: function (key) { pv.cancel.delete(key); }
  };
  connect();
  if (!pv.bridge) document.addEventListener('DOMContentLoaded', connect);
})();
)JS");
  return script;
}

}  // namespace webdetail

// ---- targets and subscriptions

DomTarget DomTarget::Item(DomList list, int index) {
  // The keys c/i, id, body and h are those read by the runtime's el(), which tries h first, then
  // id, body, and c with i.
  DomTarget t;
  t.json_ = QJsonObject{{"c", ListName(list)}, {"i", index}};
  return t;
}
DomTarget DomTarget::Id(const QString& id) {
  DomTarget t;
  t.json_ = QJsonObject{{"id", id}};
  return t;
}
DomTarget DomTarget::Body() {
  DomTarget t;
  t.json_ = QJsonObject{{"body", true}};
  return t;
}
DomTarget DomTarget::Handle(int handle) {
  DomTarget t;
  t.json_ = QJsonObject{{"h", handle}};
  return t;
}

// A moved-from subscription keeps its browser pointer but has key 0, so its destructor removes
// nothing.
ClickSubscription::ClickSubscription(ClickSubscription&& other) noexcept
    : browser_(other.browser_), key_(other.key_) {
  other.key_ = 0;
}
// The listener this object held is removed before it takes over the other's.
ClickSubscription& ClickSubscription::operator=(ClickSubscription&& other) noexcept {
  if (this != &other) {
    Reset();
    browser_ = other.browser_;
    key_ = other.key_;
    other.key_ = 0;
  }
  return *this;
}
ClickSubscription::~ClickSubscription() { Reset(); }
void ClickSubscription::Reset() {
  // QPointer becomes null when the browser is destroyed, so a subscription that outlives its
  // browser does nothing.
  if (key_ && browser_) browser_->RemoveClickListener(key_);
  key_ = 0;
}

// ---- Dom

Dom::Dom(WebBrowser* browser) : browser_(browser) {}

void Dom::SetTimeout(int ms) { g_timeoutMs = ms > 0 ? ms : 10000; }

// The callback may run before runJavaScript returns, hence the done check. The state is shared
// with the callback, so a reply that arrives after a time-out writes into live memory rather than
// into a finished stack frame.
bool Dom::RunRaw(const QString& source, QJsonValue* result) {
  WebBrowser* browser = browser_;
  if (!browser || browser->InNavigationCallback()) return false;
  QWebEnginePage* page = browser->Page();
  if (!page) return false;

  struct State {
    QEventLoop loop;
    QString text;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  page->runJavaScript(source, webdetail::DomWorld(), [state](const QVariant& v) {
    state->text = v.toString();
    state->done = true;
    state->loop.quit();
  });
  if (!state->done) {
    WebBrowser::BusyScope busy;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &state->loop, &QEventLoop::quit);
    // On time-out the loop quits with done still false and the call fails; the callback may run
    // later into the shared state.
    timer.start(g_timeoutMs);
    // Handlers run from the delivery of a posted event (the browser's events, clicks, Defer).
    // Inside it, Qt's glib event dispatcher does not look again at the events already queued
    // behind that one until something new is posted; one of them may be the engine's own
    // "run your tasks" event, and the engine's thread, which must deliver the reply, would then
    // wait for the time-out. A shown view hides this (painting posts events all the time); a
    // hidden one does not. Waking the dispatcher makes the local loop deliver them.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->wakeUp();
    // Mouse and key input stays queued until this nested loop ends.
    state->loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  // An empty text comes from the guarding expression of Run and Call when __pv is not installed
  // yet, or from a reply that is not a string.
  if (!state->done || state->text.isEmpty()) return false;

  QJsonParseError error{};
  const QJsonDocument reply = QJsonDocument::fromJson(state->text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !reply.isObject()) return false;
  const QJsonObject obj = reply.object();
  // stale: the page's document id differs from the expected one, so the browser now shows another
  // document.
  if (obj.value("stale").toBool()) return false;
  const QString doc = obj.value("doc").toString();
  if (doc.isEmpty()) return false;
  // The first successful call binds this Dom to the document that answered; the comparison here
  // repeats on this side the check the page makes.
  if (docId_.isEmpty()) docId_ = doc;
  else if (doc != docId_) return false;
  *result = obj.value("r");
  return true;
}

bool Dom::Run(const QJsonArray& ops, QJsonArray* results) {
  // Both values enter the script as JSON literals, never as code.
  const QString source = QStringLiteral("(typeof __pv === 'object' && __pv ? __pv.run(%1, %2) : '')")
                             .arg(JsonLiteral(docId_), JsonLiteral(ops));
  QJsonValue r;
  if (!RunRaw(source, &r) || !r.isArray()) return false;
  *results = r.toArray();
  // A result count different from the operation count is a failure, so every slot number handed
  // out by a batch stays valid.
  return results->size() == ops.size();
}

QJsonValue Dom::Call(const QString& functionBody, const QJsonValue& args, bool* ok) {
  // Only functionBody is spliced in as source. Its result is wrapped in a one-element array so
  // that a null result can be told apart from a failed call through ok.
  const QString source =
      QStringLiteral("(typeof __pv === 'object' && __pv ? __pv.call(%1, function (args, pv) {\n%2\n}, %3) : '')")
          .arg(JsonLiteral(docId_), functionBody, JsonLiteral(args));
  QJsonValue r;
  const bool good = RunRaw(source, &r) && r.isArray() && r.toArray().size() == 1;
  if (ok) *ok = good;
  return good ? r.toArray().at(0) : QJsonValue();
}

// On any failure these wrappers return the type's empty value, so an empty title and a failed call
// look alike to the caller.
QString Dom::Title() {
  DomBatch b(*this);
  const int s = b.Title();
  return b.Run() ? b.Text(s) : QString();
}

QString Dom::ContentType() {
  DomBatch b(*this);
  const int s = b.ContentType();
  return b.Run() ? b.Text(s) : QString();
}

QJsonValue Dom::Get(const DomTarget& target, const QString& property) {
  DomBatch b(*this);
  const int s = b.Get(target, property);
  return b.Run() ? b.Result(s) : QJsonValue();
}

QString Dom::GetText(const DomTarget& target, const QString& property) {
  DomBatch b(*this);
  const int s = b.Get(target, property);
  return b.Run() ? b.Text(s) : QString();
}

bool Dom::Set(const DomTarget& target, const QString& property, const QJsonValue& value) {
  DomBatch b(*this);
  const int s = b.Set(target, property, value);
  // True only when the round trip worked and the page found the element and wrote the value; the
  // page never writes tagName.
  return b.Run() && b.Result(s).toBool();
}

int Dom::Count(DomList list) {
  DomBatch b(*this);
  const int s = b.Count(list);
  return b.Run() ? b.Result(s).toInt() : 0;
}

QJsonArray Dom::List(DomList list, const QStringList& properties) {
  DomBatch b(*this);
  const int s = b.List(list, properties);
  return b.Run() ? b.Result(s).toArray() : QJsonArray();
}

// When Run fails, TakeClick finds nothing and returns an inactive subscription; the pending one
// ends with the batch and removes the listener registered in advance.
ClickSubscription Dom::OnClick(const DomTarget& target, std::function<bool()> handler, bool cancelDefault) {
  DomBatch b(*this);
  const int s = b.OnClick(target, std::move(handler), cancelDefault);
  b.Run();
  return b.TakeClick(s);
}

// ---- DomBatch

int DomBatch::Add(QJsonObject op) {
  // Slot numbers are positions in ops_, which match the positions in the page's result array.
  ops_.append(op);
  return int(ops_.size()) - 1;
}
int DomBatch::Title() { return Add({{"op", "title"}}); }
int DomBatch::ContentType() { return Add({{"op", "ctype"}}); }
int DomBatch::Count(DomList list) { return Add({{"op", "count"}, {"c", ListName(list)}}); }
int DomBatch::List(DomList list, const QStringList& properties) {
  return Add({{"op", "list"}, {"c", ListName(list)}, {"p", QJsonArray::fromStringList(properties)}});
}
int DomBatch::Get(const DomTarget& target, const QString& property) {
  return Add({{"op", "get"}, {"t", target.json()}, {"p", property}});
}
int DomBatch::Set(const DomTarget& target, const QString& property, const QJsonValue& value) {
  return Add({{"op", "set"}, {"t", target.json()}, {"p", property}, {"v", value}});
}
int DomBatch::Handle(const DomTarget& target) { return Add({{"op", "handle"}, {"t", target.json()}}); }

DomBatch::~DomBatch() = default;

int DomBatch::OnClick(const DomTarget& target, std::function<bool()> handler, bool cancelDefault) {
  WebBrowser* browser = dom_.browser_;
  // A slot of -1 makes Result and TakeClick return empty values.
  if (!browser || !handler) return -1;
  // The listener is registered first so that a click cannot arrive before it exists; it is
  // bound to the document once the page has answered.
  const int key = browser->AddClickListener(QString(), std::move(handler));
  // The key the browser chose goes into the page as k, so the page's click messages name this
  // listener.
  const int slot = Add({{"op", "listen"}, {"t", target.json()}, {"k", key}, {"x", cancelDefault}});
  clicks_.push_back(PendingClick{slot, cancelDefault, ClickSubscription(browser, key)});
  return slot;
}

bool DomBatch::Run() {
  QJsonArray ops;
  // Swapping empties the batch before the round trip, so it can be filled again whether this run
  // succeeds or not.
  ops.swap(ops_);
  // Listeners that failed, or that the last run left untaken, end with these.
  std::vector<PendingClick> clicks;
  clicks.swap(clicks_);
  ranClicks_.clear();
  results_ = QJsonArray();
  // An empty batch succeeds without a round trip and leaves no results.
  if (ops.isEmpty()) return true;
  const bool ok = dom_.Run(ops, &results_);
  // On failure the local clicks vector is destroyed on return, and each of its subscriptions
  // removes its listener.
  if (!ok) return false;
  WebBrowser* browser = dom_.browser_;
  for (PendingClick& click : clicks) {
    // A false slot means the element was missing; that subscription is dropped at the end of Run
    // and removes its listener.
    if (!browser || !results_.at(click.slot).toBool()) continue;
    // The listener is tied to the document id this round trip confirmed, together with the cancel
    // decision the page now holds.
    browser->BindClickListener(click.subscription.key_, dom_.docId_, click.cancelDefault);
    ranClicks_.push_back(std::move(click));
  }
  return true;
}

// Ownership is given away once: a second TakeClick for the same slot returns an inactive
// subscription.
ClickSubscription DomBatch::TakeClick(int slot) {
  for (auto it = ranClicks_.begin(); it != ranClicks_.end(); ++it) {
    if (it->slot != slot) continue;
    ClickSubscription sub = std::move(it->subscription);
    ranClicks_.erase(it);
    return sub;
  }
  return {};
}

// Booleans become True or False, and numbers keep 17 significant digits: a width of 300 gives
// "300", while 0.1 gives "0.10000000000000001".
QString DomBatch::Text(int slot) const {
  const QJsonValue v = Result(slot);
  if (v.isString()) return v.toString();
  if (v.isBool()) return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
  if (v.isDouble()) return QString::number(v.toDouble(), 'g', 17);
  return QString();
}

}  // namespace platform
