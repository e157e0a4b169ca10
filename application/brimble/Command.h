#pragma once
// The helper's command grammar: one verb and its argument per run.
#include <QString>
#include <QStringList>

#include "platform/PlainId.h"

namespace brimble {

enum class Verb { None, AskToWall, SetLocal, Uninstall, Brimble, AddToWall, DelOneFav, AutoChange };

struct Command {
  Verb verb = Verb::None;
  QString argument;  // the command text with every occurrence of the verb removed
};

// The command text from the program's arguments (argv[1..]): the arguments joined with one
// blank each, then the blanks before the verb dropped. Starters pass one argument " verb:id".
QString CommandText(const QStringList& arguments);

// Recognises the verb, tested in this order: "asktowall:", "setlocal:" (both at the start,
// any case), "uninstall" (the whole text, exactly), "brimble:", "addtowall:", "delonefav:" (at
// the start, any case), "autochange:" (anywhere, any case).
Command ParseCommand(const QString& text);

// The verb's own text ("asktowall:", ...); empty for Verb::None.
QString VerbText(Verb verb);

// The one rule for an id (PlainId.h).
using platform::IsPlainId;

// The "setlocal:" number: the leading number of the argument, rounded half to even.
int LocalPhotoNumber(const QString& argument);

}  // namespace brimble
