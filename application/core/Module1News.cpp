/*
 * Reads the first item of the news feed and turns its link into the form that is stored.
 * ParseNewsReply decodes the reply and undoes "&amp;", then finds the first "<item>" and takes
 * three fields with GetBetween, each search starting at that item. NewsLinkForStore keeps only
 * http and https addresses that have a host and returns their fully encoded ASCII form.
 */
#include "core/Module1News.h"

#include "core/UtfToString.h"
#include "platform/Numbers.h"

#include <QUrl>

namespace Module1 {

QString GetBetween(const QString& text, const QString& startTag, const QString& endTag, int32_t& start) {
  // This turns the 1-based start into a 0-based offset: start 5 searches from index 4.
  const qsizetype from = start < 1 ? 0 : qsizetype(start) - 1;
  const qsizetype s = text.indexOf(startTag, from, Qt::CaseSensitive);
  if (s < 0) return QString();
  const qsizetype p1 = s + startTag.size();
  const qsizetype p2 = text.indexOf(endTag, p1, Qt::CaseSensitive);
  if (p2 < 0) return QString();
  return text.mid(p1, p2 - p1);
}

NewsItem ParseNewsReply(const QByteArray& reply) {
  NewsItem item;
  QString text = UtfToString::Utf8ToString(reply + '\0');
  text = platform::ReplaceNoCase(text, QStringLiteral("&amp;"), QStringLiteral("&"));
  int32_t p = platform::InStrNoCase(text, QStringLiteral("<item>"));
  // InStrNoCase gives a 1-based position, with 0 for not found, which is why p is passed to
  // GetBetween unchanged.
  if (p == 0) return item;
  item.found = true;
  item.title = GetBetween(text, QStringLiteral("<title>"), QStringLiteral("</title>"), p);
  item.link = GetBetween(text, QStringLiteral("<link>"), QStringLiteral("</link>"), p);
  item.date = GetBetween(text, QStringLiteral("<Date>"), QStringLiteral("</Date>"), p);
  return item;
}

QString NewsLinkForStore(const QString& link) {
  QString v = link;
  v.remove(QLatin1Char('\r'));
  v.remove(QLatin1Char('\n'));
  v.remove(QChar(u'\0'));
  const QUrl url(v.trimmed(), QUrl::TolerantMode);
  // The scheme is lower-cased so that "HTTP" and "Https" pass as well.
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return QString();
  QString out = QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded));
  out.replace(QLatin1Char(';'), QLatin1String("%3B"));
  // Anything the encoder let through that the settings file would not keep.
  for (QChar c : out)
    if (c.unicode() <= u' ' || c.unicode() >= 0x7f) return QString();
  return out;
}

}  // namespace Module1
