#include "AgentStyle.h"

#include <QIconEngine>
#include <QPointer>
#include <QStyleOption>
#include <functional>
#include <utility>

namespace {

// An icon whose pictures are asked for on first use.
class DeferredIconEngine : public QIconEngine {
 public:
  explicit DeferredIconEngine(std::function<QIcon()> make) : make_(std::move(make)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return Icon().pixmap(size, scale, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Icon().availableSizes(mode, state);
  }
  QString iconName() override { return Icon().name(); }
  // Asked when the icon is set on a button: answered without reading the pictures.
  bool isNull() override { return made_ && icon_.isNull(); }
  QString key() const override { return QStringLiteral("DeferredIconEngine"); }
  QIconEngine* clone() const override {
    auto* copy = new DeferredIconEngine(make_);
    copy->icon_ = icon_;
    copy->made_ = made_;
    return copy;
  }

 private:
  const QIcon& Icon() {
    if (!made_) {
      made_ = true;
      icon_ = make_();
    }
    return icon_;
  }
  std::function<QIcon()> make_;
  QIcon icon_;
  bool made_ = false;
};

}  // namespace

AgentStyle::AgentStyle(QStyle* base) : QProxyStyle(base) {}

QIcon AgentStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const {
  if (standardIcon != SP_ToolBarHorizontalExtensionButton && standardIcon != SP_ToolBarVerticalExtensionButton)
    return QProxyStyle::standardIcon(standardIcon, option, widget);
  // The option and the widget may be gone when the icon is first drawn: what the style reads
  // of them (the layout direction) is kept.
  const bool given = option || widget;
  QStyleOption kept;
  if (option) kept = *option;
  else if (widget) kept.initFrom(widget);
  const QPointer<QStyle> base(baseStyle());
  return QIcon(new DeferredIconEngine([base, kept, given, standardIcon] {
    return base ? base->standardIcon(standardIcon, given ? &kept : nullptr) : QIcon();
  }));
}
