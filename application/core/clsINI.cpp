#include "core/clsINI.h"

#include "platform/Codec.h"
#include "platform/Numbers.h"
#include "platform/SharedFile.h"

#include <QFileInfo>
#include <QStringView>

namespace {

QStringView TrimBlanks(QStringView s) {
  qsizetype b = 0, e = s.size();
  while (b < e && s[b] == u' ') ++b;
  while (e > b && s[e - 1] == u' ') --e;
  return s.sliced(b, e - b);
}

// Appends text without CR, LF and NUL: a written name or value never breaks its line.
void AppendLineSafe(QString& out, const QString& s) {
  const QChar* p = s.constData();
  const qsizetype n = s.size();
  qsizetype run = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = p[i].unicode();
    if (c == u'\r' || c == u'\n' || c == 0) {
      out.append(p + run, i - run);
      run = i + 1;
    }
  }
  out.append(p + run, n - run);
}

QString WithoutNul(QStringView s) {
  QString out = s.toString();
  out.remove(QChar(u'\0'));
  return out;
}

}  // namespace

void clsINI::setFileName(const QString& vData) {
  fileName_ = vData;
  sections_.clear();
  if (vData.isEmpty() || !QFileInfo(vData).isFile()) return;
  const QByteArray bytes = platform::ReadWholeFile(vData);
  // Linux files end their lines with a bare LF, so LF counts as a line end too.
  Load(platform::FromAnsi(bytes), true);
}

void clsINI::SetText(const QString& sText) {
  sections_.clear();
  Load(sText, false);
}

// Parses text into sections. With anyLineEnd, a line ends at CR LF, CR or LF; else only at
// CR LF. One pass; every line is looked at a constant number of times.
void clsINI::Load(const QString& text, bool anyLineEnd) {
  const QStringView all(text);
  const qsizetype n = all.size();
  Section* current = nullptr;
  qsizetype pos = 0;
  while (pos < n) {
    qsizetype end, next;
    if (anyLineEnd) {
      end = pos;
      const QChar* d = all.data();
      while (end < n && d[end] != u'\r' && d[end] != u'\n') ++end;
      next = end;
      if (next < n) next += (d[next] == u'\r' && next + 1 < n && d[next + 1] == u'\n') ? 2 : 1;
    } else {
      end = all.indexOf(u"\r\n", pos);
      if (end < 0) end = n;
      next = end < n ? end + 2 : n;
    }
    QStringView line = all.sliced(pos, end - pos);
    // NUL before the first "=" (in a section name or key) is not read: the writer drops it, so
    // a name read from a file is the name written back and no two sections merge on the way.
    QString cleaned;
    const qsizetype eqRaw = line.indexOf(u'=');
    const QStringView head = eqRaw < 0 ? line : line.first(eqRaw);
    if (head.contains(QChar(u'\0'))) {
      cleaned = WithoutNul(head);
      cleaned.append(line.sliced(head.size()));
      line = cleaned;
    }
    line = TrimBlanks(line);
    pos = next;

    if (line.isEmpty() || line[0] == u';') continue;
    if (const qsizetype sc = line.indexOf(u';'); sc >= 0) line = line.first(sc);

    if (line[0] == u'[') {
      const qsizetype close = line.indexOf(u']');
      if (close >= 2) current = &AppendSection(line.sliced(1, close - 1).toString());
      continue;
    }
    if (!current) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 1) continue;
    Entry e;
    e.key = line.first(eq).toString();
    e.keyU = platform::UCase(e.key);
    e.value = line.sliced(eq + 1).toString();
    current->entries.push_back(std::move(e));
  }
}

clsINI::Section& clsINI::AppendSection(const QString& name) {
  Section s;
  s.name = name;
  s.nameU = platform::UCase(name);
  sections_.push_back(std::move(s));
  return sections_.back();
}

clsINI::Section* clsINI::FindSection(const QString& upperName) {
  for (Section& s : sections_)
    if (s.nameU == upperName) return &s;
  return nullptr;
}

const clsINI::Section* clsINI::FindSection(const QString& upperName) const {
  for (const Section& s : sections_)
    if (s.nameU == upperName) return &s;
  return nullptr;
}

const clsINI::Entry* clsINI::FindEntry(const Section& s, const QString& upperKey) {
  for (const Entry& e : s.entries)
    if (e.keyU == upperKey) return &e;
  return nullptr;
}

QString clsINI::Value(const QString& Section, const QString& ValueName) const {
  const clsINI::Section* s = FindSection(platform::UCase(Section));
  if (!s) return platform::NulText();
  const Entry* e = FindEntry(*s, platform::UCase(ValueName));
  return e ? e->value : platform::NulText();
}

void clsINI::setValue(const QString& Section, const QString& ValueName, const QString& vData) {
  clsINI::Section* s = FindSection(platform::UCase(Section));
  if (!s) s = &AppendSection(Section);
  const QString k = platform::UCase(ValueName);
  for (Entry& e : s->entries)
    if (e.keyU == k) {
      e.value = vData;
      return;
    }
  s->entries.push_back({ValueName, k, vData});
}

bool clsINI::AddSection(const QString& Section) {
  if (FindSection(platform::UCase(Section))) return false;
  AppendSection(Section);
  return true;
}

bool clsINI::RemoveSection(const QString& Section) {
  const QString u = platform::UCase(Section);
  for (auto it = sections_.begin(); it != sections_.end(); ++it)
    if (it->nameU == u) {
      sections_.erase(it);
      return true;
    }
  return false;
}

bool clsINI::SectionExists(const QString& Section) const { return FindSection(platform::UCase(Section)) != nullptr; }

bool clsINI::AddValue(const QString& Section, const QString& ValueName, const QString& lValue) {
  const QString su = platform::UCase(Section);
  if (!FindSection(su)) AddSection(Section);
  clsINI::Section* s = FindSection(su);
  if (!s) return false;
  const QString k = platform::UCase(ValueName);
  if (FindEntry(*s, k)) return false;
  s->entries.push_back({ValueName, k, lValue});
  return true;
}

bool clsINI::RemoveValue(const QString& Section, const QString& ValueName) {
  clsINI::Section* s = FindSection(platform::UCase(Section));
  if (!s) return false;
  const QString k = platform::UCase(ValueName);
  for (auto it = s->entries.begin(); it != s->entries.end(); ++it)
    if (it->keyU == k) {
      s->entries.erase(it);
      return true;
    }
  return false;
}

bool clsINI::ValueExists(const QString& Section, const QString& ValueName) const {
  const clsINI::Section* s = FindSection(platform::UCase(Section));
  return s && FindEntry(*s, platform::UCase(ValueName));
}

QString clsINI::SectionName(int32_t Index) const {
  if (Index < 1 || Index > SectionsCount()) return platform::NulText();
  return sections_[size_t(Index - 1)].name;
}

// The file is replaced atomically (new file, then rename), so that the other processes that
// read it without a lock never find it missing or half written.
bool clsINI::UpdateFile(const QString& FileName, QString* error) {
  if (!FileName.isEmpty()) fileName_ = FileName;
  qsizetype size = 0;
  for (const Section& s : sections_) {
    size += s.name.size() + 6;
    for (const Entry& e : s.entries) size += e.key.size() + e.value.size() + 3;
  }
  QString text;
  text.reserve(size);
  for (const Section& s : sections_) {
    text += u'[';
    AppendLineSafe(text, s.name);
    text += u"]\r\n";
    for (const Entry& e : s.entries) {
      AppendLineSafe(text, e.key);
      text += u'=';
      AppendLineSafe(text, e.value);
      text += u"\r\n";
    }
    text += u"\r\n";
  }
  if (fileName_.isEmpty()) return false;
  return platform::WriteFileAtomic(fileName_, platform::ToAnsi(text), error);
}
