/*
 * Turns the helper's arguments into one Command. CommandText joins the arguments, ParseCommand
 * picks the verb by the order of its tests and strips the verb out, and LocalPhotoNumber reads the
 * setlocal number.
 */
#include "Command.h"

#include "platform/Numbers.h"

#include <limits>

namespace brimble {

QString CommandText(const QStringList& arguments) {
  QString text = arguments.join(QLatin1Char(' '));
  qsizetype i = 0;
  while (i < text.size() && text[i] == QLatin1Char(' ')) ++i;
  return text.mid(i);
}

QString VerbText(Verb verb) {
  switch (verb) {
    case Verb::AskToWall: return QStringLiteral("asktowall:");
    case Verb::SetLocal: return QStringLiteral("setlocal:");
    case Verb::Uninstall: return QStringLiteral("uninstall");
    case Verb::Brimble: return QStringLiteral("brimble:");
    case Verb::AddToWall: return QStringLiteral("addtowall:");
    case Verb::DelOneFav: return QStringLiteral("delonefav:");
    case Verb::AutoChange: return QStringLiteral("autochange:");
    case Verb::None: break;
  }
  return {};
}

Command ParseCommand(const QString& text) {
  Command c;
  auto startsWith = [&](Verb v) { return text.startsWith(VerbText(v), Qt::CaseInsensitive); };
  // The first match wins. autochange: is tested last because it may stand anywhere in the text.
  if (startsWith(Verb::AskToWall)) c.verb = Verb::AskToWall;
  else if (startsWith(Verb::SetLocal)) c.verb = Verb::SetLocal;
  else if (text == VerbText(Verb::Uninstall)) c.verb = Verb::Uninstall;
  else if (startsWith(Verb::Brimble)) c.verb = Verb::Brimble;
  else if (startsWith(Verb::AddToWall)) c.verb = Verb::AddToWall;
  else if (startsWith(Verb::DelOneFav)) c.verb = Verb::DelOneFav;
  else if (platform::ContainsNoCase(text, VerbText(Verb::AutoChange))) c.verb = Verb::AutoChange;
  if (c.verb == Verb::None || c.verb == Verb::Uninstall) return c;
  // Every occurrence of the verb is removed, in any case, so "addtowall:12ADDTOWALL:" gives "12".
  c.argument = platform::ReplaceNoCase(text, VerbText(c.verb), QString());
  return c;
}

int LocalPhotoNumber(const QString& argument) {
  const double v = platform::Val(argument);
  // A value at or beyond int's limits, or one that is not a number, gives 0. Otherwise "3.5"
  // rounds to 4 and "2.5" to 2.
  if (!(v > double(std::numeric_limits<int>::min()) && v < double(std::numeric_limits<int>::max())))
    return 0;
  return int(platform::RoundHalfEven(v));
}

}  // namespace brimble
