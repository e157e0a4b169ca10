#pragma once
// Synchronous access to the document of a WebBrowser, answered from the live page.
//
// Every call is one script run in the page (in a world of its own, apart from the page's own
// scripts), awaited on a local event loop that leaves user input waiting, with a time-out.
// Values reach the page only as JSON literals; property names are checked against a fixed
// list. A Dom is bound to the document that is current at its first call: once the browser
// shows another document, every call fails (empty text, false, empty list), as a reference to
// a document that is gone. Calls made inside the browser's navigation callback fail at once
// (see WebBrowser.h: use WebBrowser::Defer).
//
// DomBatch gathers many reads, writes and click listeners and runs them in one round trip.
//
// Clicks: OnClick attaches a click listener to an element. Whether the click's default action
// (following the link around an image, for instance) is cancelled must be known in the page
// when the click happens, so it is given with the listener ("the handler returns False") and
// applied synchronously in the page; the click then reaches the C++ handler asynchronously
// through the page's web channel. The handler's result becomes the decision for the next click
// (returning false cancels the default action). A handler whose click was not cancelled may
// run when the page has already followed the link: its Dom calls then fail.
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace platform {

class WebBrowser;

enum class DomList { All, Links, Images };

// An element: an item of a collection by its 0-based index, the element with a given id
// (getElementById), the document body, or a handle kept by the page (DomBatch::Handle).
class DomTarget {
 public:
  static DomTarget Item(DomList list, int index);
  static DomTarget Id(const QString& id);
  static DomTarget Body();
  static DomTarget Handle(int handle);
  const QJsonObject& json() const { return json_; }

 private:
  QJsonObject json_;
};

// Removes its click listener when it ends.
class ClickSubscription {
 public:
  ClickSubscription() = default;
  ClickSubscription(QPointer<WebBrowser> browser, int key) : browser_(browser), key_(key) {}
  ClickSubscription(ClickSubscription&& other) noexcept;
  ClickSubscription& operator=(ClickSubscription&& other) noexcept;
  ~ClickSubscription();
  bool IsActive() const { return key_ != 0 && browser_; }
  void Reset();

 private:
  friend class DomBatch;
  QPointer<WebBrowser> browser_;
  int key_ = 0;
};

class Dom {
 public:
  Dom() = default;  // no document: every call fails
  explicit Dom(WebBrowser* browser);

  bool IsNull() const { return !browser_; }
  // The document's identity in the page, once bound (empty before the first call).
  const QString& DocumentId() const { return docId_; }

  QString Title();
  QString ContentType();
  // Property paths: "href", "src", "id", "className", "checked", "height", "width",
  // "innerHTML", "name", "content", "title", "value", "alt", "tagName", "style.<name>".
  QJsonValue Get(const DomTarget& target, const QString& property);
  QString GetText(const DomTarget& target, const QString& property);
  bool Set(const DomTarget& target, const QString& property, const QJsonValue& value);
  int Count(DomList list);
  // For every element of the list, the values of the given properties (one array per element).
  QJsonArray List(DomList list, const QStringList& properties);

  // Calls handler when the element is clicked; cancelDefault is the handler's expected result
  // negated (true: "returns False"). Inactive subscription when the element is missing.
  ClickSubscription OnClick(const DomTarget& target, std::function<bool()> handler, bool cancelDefault);

  // Runs a trusted script of ours: the body of a function of (args, pv) whose result is
  // returned as JSON (undefined gives null). args arrive as a JSON literal. pv offers
  // pv.el(targetJson) and pv.get/pv.set(element, property[, value]).
  // ok, when given, tells success.
  QJsonValue Call(const QString& functionBody, const QJsonValue& args, bool* ok = nullptr);

  // Maximum wait for one round trip.
  static void SetTimeout(int ms);

 private:
  friend class DomBatch;
  // One round trip: runs the operations, returns their results (false on any failure).
  bool Run(const QJsonArray& ops, QJsonArray* results);
  bool RunRaw(const QString& source, QJsonValue* result);

  QPointer<WebBrowser> browser_;
  QString docId_;
};

// Operations gathered for one round trip. Each read returns a slot number for Result().
class DomBatch {
 public:
  explicit DomBatch(Dom& dom) : dom_(dom) {}
  DomBatch(const DomBatch&) = delete;
  DomBatch& operator=(const DomBatch&) = delete;
  ~DomBatch();
  int Title();
  int ContentType();
  int Count(DomList list);
  int List(DomList list, const QStringList& properties);
  int Get(const DomTarget& target, const QString& property);
  // The result slot holds true when the element existed and the value was set.
  int Set(const DomTarget& target, const QString& property, const QJsonValue& value);
  // A handle (number) by which later calls reach the same element (DomTarget::Handle); 0 when
  // the element is missing.
  int Handle(const DomTarget& target);
  // Attaches a click listener as Dom::OnClick does, within this batch's round trip. After Run(),
  // TakeClick(slot) gives its subscription: active when the element existed, else inactive.
  // A listener that is not taken before the next Run() or the batch's end is removed.
  int OnClick(const DomTarget& target, std::function<bool()> handler, bool cancelDefault);
  bool IsEmpty() const { return ops_.isEmpty(); }

  // Runs every operation gathered so far in one round trip and clears them.
  bool Run();
  QJsonValue Result(int slot) const { return slot >= 0 && slot < results_.size() ? results_[slot] : QJsonValue(); }
  QString Text(int slot) const;
  ClickSubscription TakeClick(int slot);

 private:
  struct PendingClick {
    int slot;
    bool cancelDefault;
    ClickSubscription subscription;
  };
  int Add(QJsonObject op);
  Dom& dom_;
  QJsonArray ops_;
  QJsonArray results_;
  std::vector<PendingClick> clicks_;  // listeners of the operations gathered so far
  std::vector<PendingClick> ranClicks_;  // those of the last Run(), bound when it succeeded
};

namespace webdetail {
// The page-side runtime, installed in every document of a WebBrowser's page.
const QString& RuntimeScript();
// The script world in which the runtime and every Dom call run.
unsigned DomWorld();
}  // namespace webdetail

}  // namespace platform
