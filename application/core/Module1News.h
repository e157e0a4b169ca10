#pragma once
// The news feed as the agent reads it: the first item of the reply, and the one form of its
// link that is both stored in settings.ini ([rss] lasturl) and compared with the stored one.
#include <QByteArray>
#include <cstdint>
#include <QString>

namespace Module1 {

// The text between the first startTag at or after start (1-based; below 1 counts as 1) and the
// next endTag. Missing tags give the empty text; start is left as it is.
QString GetBetween(const QString& text, const QString& startTag, const QString& endTag, int32_t& start);

struct NewsItem {
  bool found = false;  // the reply holds an "<item>"
  QString title, link, date;
};

// The reply's bytes (UTF-8, up to a zero byte): "&amp;" undone, then the first "<item>"'s
// <title>, <link> and <Date> (each empty when its tags are missing).
NewsItem ParseNewsReply(const QByteArray& reply);

// The stored and compared form of a feed link: fully percent-encoded ASCII, with ";" as
// "%3B", no blanks or control characters; empty unless it is an http or https address. The
// settings file reads this form back exactly (it trims blanks and cuts at ";").
QString NewsLinkForStore(const QString& link);

}  // namespace Module1
