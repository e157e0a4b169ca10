#pragma once
// log.txt in the data folder: one line per entry, appended and closed each time.
#include <QString>

namespace brimble {

// Appends: date and time, ": ", source, ".", procedure, a blank and the text in double quotes,
// CR LF. Control characters in the texts are written as "?", so that an entry is always one
// line. A failure (no data folder yet) writes nothing and is not reported.
void WriteLog(const QString& source, const QString& procedure, const QString& text);

// The line without its date and time, as written after ": ".
QString LogLineBody(const QString& source, const QString& procedure, const QString& text);

}  // namespace brimble
