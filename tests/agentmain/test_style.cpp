// The agent's application style: the platform's own, with the tool bar overflow pictures read
// when first drawn.
#include "AgentHarness.h"
#include "AgentStyle.h"

#include <QApplication>
#include <QMenuBar>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

using namespace agenttest;

namespace {

// The platform's style, counting the requests for the overflow pictures.
class CountingStyle : public QProxyStyle {
 public:
  explicit CountingStyle(QStyle* base) : QProxyStyle(base) {}
  QIcon standardIcon(StandardPixmap sp, const QStyleOption* option, const QWidget* widget) const override {
    if (sp == SP_ToolBarHorizontalExtensionButton || sp == SP_ToolBarVerticalExtensionButton) ++asked;
    return QProxyStyle::standardIcon(sp, option, widget);
  }
  mutable int asked = 0;
};

QString PlatformStyleName() {
  AgentStyle probe;
  return probe.baseStyle()->name();
}

// The agent's style over a counting copy of the platform's for one test; the program's own
// style again afterwards.
class StyleScope {
 public:
  StyleScope() {
    counting = new CountingStyle(QStyleFactory::create(PlatformStyleName()));
    QApplication::setStyle(new AgentStyle(counting));
  }
  ~StyleScope() { QApplication::setStyle(new AgentStyle); }
  QPointer<CountingStyle> counting;
};

QImage Picture(const QIcon& icon) { return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32); }

}  // namespace

// The main window's menu bar is made without reading the overflow picture; once the window is
// too narrow for the menus the button shows the platform style's own picture.
TEST(AgentStyleTest, MenuBarOverflowPictureIsReadWhenShown) {
  StyleScope scope;
  Agent a({.settings = {{"", "optDoNothing", "False"}, {"", "cmbStartSection", "9"}}});
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  ASSERT_TRUE(f.isVisible());
  auto* overflow = f.menuBar->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
  ASSERT_NE(overflow, nullptr);
  Pump(100);
  EXPECT_FALSE(overflow->isVisible());
  EXPECT_EQ(scope.counting->asked, 0);

  f.resize(40, f.height());
  ASSERT_TRUE(WaitFor([&] { return overflow->isVisible(); }, 5000));
  const QImage shown = overflow->grab().toImage();
  EXPECT_GE(scope.counting->asked, 1);
  std::unique_ptr<QStyle> platform(QStyleFactory::create(PlatformStyleName()));
  const QImage own = Picture(platform->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, nullptr, overflow));
  EXPECT_FALSE(own.isNull());
  EXPECT_EQ(Picture(overflow->icon()), own);
  EXPECT_FALSE(shown.isNull());
}

// Every standard picture is the platform style's, for either direction, also when the option it
// was asked with is gone before the picture is drawn.
TEST(AgentStyleTest, StandardPicturesAreThePlatformStyles) {
  auto* counting = new CountingStyle(QStyleFactory::create(PlatformStyleName()));
  AgentStyle style(counting);
  std::unique_ptr<QStyle> platform(QStyleFactory::create(PlatformStyleName()));
  const struct {
    QStyle::StandardPixmap sp;
    Qt::LayoutDirection direction;
    bool deferred;
  } cases[] = {
      {QStyle::SP_ToolBarHorizontalExtensionButton, Qt::LeftToRight, true},
      {QStyle::SP_ToolBarHorizontalExtensionButton, Qt::RightToLeft, true},
      {QStyle::SP_ToolBarVerticalExtensionButton, Qt::LeftToRight, true},
      {QStyle::SP_MessageBoxWarning, Qt::LeftToRight, false},
      {QStyle::SP_ArrowBack, Qt::RightToLeft, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.sp) * 10 + int(c.direction));
    QIcon icon;
    {
      auto option = std::make_unique<QStyleOption>();
      option->direction = c.direction;
      const int before = counting->asked;
      icon = style.standardIcon(c.sp, option.get());
      EXPECT_EQ(counting->asked, before) << "asked for at once";
    }
    QStyleOption option;
    option.direction = c.direction;
    const QImage own = Picture(platform->standardIcon(c.sp, &option));
    ASSERT_FALSE(own.isNull());
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(Picture(icon), own);
    // A copy made before the first drawing draws the same.
    EXPECT_EQ(Picture(QIcon(icon)), own);
  }
  // The right-to-left overflow picture is a picture of its own.
  QStyleOption ltr, rtl;
  rtl.direction = Qt::RightToLeft;
  EXPECT_NE(Picture(style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &ltr)),
            Picture(style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &rtl)));
}

// The application's palette and fonts are those the platform's style gives.
TEST(AgentStyleTest, PaletteAndFontAreThePlatformStyles) {
  QApplication::setStyle(QStyleFactory::create(PlatformStyleName()));
  const QPalette palette = QApplication::palette();
  const QFont font = QApplication::font();
  QApplication::setStyle(new AgentStyle);
  EXPECT_EQ(QApplication::palette(), palette);
  EXPECT_EQ(QApplication::font(), font);
  std::unique_ptr<QStyle> platform(QStyleFactory::create(PlatformStyleName()));
  EXPECT_EQ(QApplication::style()->standardPalette(), platform->standardPalette());
}
