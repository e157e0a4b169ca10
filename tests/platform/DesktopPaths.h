#pragma once
// A picture path with blanks, both quotes, non-ASCII letters and a percent sign, and its file URI.
#include <QString>

namespace desktoptest {
inline const QString kPath = QString::fromUtf8("/tmp/My Pictures/it's \"q\" é 日本 100%.bmp");
inline const QString kUri =
    QStringLiteral("file:///tmp/My%20Pictures/it's%20%22q%22%20%C3%A9%20%E6%97%A5%E6%9C%AC%20100%25.bmp");
}  // namespace desktoptest
