#pragma once
// An INI file held in memory: ordered sections of entries (key "=" value). Section names and
// keys match without regard to case, the first match wins; a missing value reads as the
// one-character NUL text (platform::NulText()).
#include <QString>
#include <cstdint>
#include <vector>

class clsINI {
 public:
  // The path the object was loaded from and is saved to by default.
  QString FileName() const { return fileName_; }
  // Stores the path, empties the object and loads the file when a plain file exists there.
  void setFileName(const QString& vData);
  void FileName(const QString& vData) { setFileName(vData); }

  // Empties the object and loads sText as file content (lines separated by CR LF).
  void SetText(const QString& sText);

  QString Value(const QString& Section, const QString& ValueName) const;
  void setValue(const QString& Section, const QString& ValueName, const QString& vData);
  void Value(const QString& Section, const QString& ValueName, const QString& vData) {
    setValue(Section, ValueName, vData);
  }

  bool AddSection(const QString& Section);
  bool RemoveSection(const QString& Section);
  bool SectionExists(const QString& Section) const;
  bool AddValue(const QString& Section, const QString& ValueName, const QString& lValue);
  bool RemoveValue(const QString& Section, const QString& ValueName);
  bool ValueExists(const QString& Section, const QString& ValueName) const;
  // Name of section Index (1-based); the NUL text outside 1..SectionsCount.
  QString SectionName(int32_t Index) const;
  int32_t SectionsCount() const { return int32_t(sections_.size()); }
  // Writes the whole object to FileName (replaced first by a non-empty argument). False when
  // the file could not be written (it then keeps its old bytes; error, when given, receives
  // the cause) or there is no file name.
  bool UpdateFile(const QString& FileName = QString(), QString* error = nullptr);

 private:
  struct Entry {
    QString key, keyU, value;
  };
  struct Section {
    QString name, nameU;
    std::vector<Entry> entries;
  };

  void Load(const QString& text, bool anyLineEnd);
  Section* FindSection(const QString& upperName);
  const Section* FindSection(const QString& upperName) const;
  static const Entry* FindEntry(const Section& s, const QString& upperKey);
  Section& AppendSection(const QString& name);

  QString fileName_;
  std::vector<Section> sections_;
};
