#pragma once
// The agent's application style: the platform's own (or the one given), except that the
// pictures of the tool bar overflow buttons are read when first drawn. A menu bar makes such a
// button as it is created, and reading that picture by name makes the image reader try every
// image format plugin: they would all be loaded before the first page is asked for.
#include <QProxyStyle>

class AgentStyle : public QProxyStyle {
 public:
  // base: the style followed (taken over); null follows the platform's style.
  explicit AgentStyle(QStyle* base = nullptr);
  QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;
};
