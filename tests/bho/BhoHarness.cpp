/*
 * Builds the fixture for the browser helper object tests: a temporary user with a settings file,
 * an installation folder (either a helper script that records its runs, registered under
 * InstallPath, or the environment's own install folder), and the Quorrel object created, queried
 * and attached to a browser whose events go to the log. The constructor sets ok_ only after every
 * step has succeeded, so any early return leaves ok() false. Stores are encoded with
 * mdlFavorites::EncodeStore. The script copies a prepared store over the live one on a delonefav
 * run, and the tests read its log files back.
 */
#include "BhoHarness.h"

#include "core/mdlFavorites.h"
#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QWebEngineView>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace bhotest {

using testsupport::ReadLines;

namespace {

// The stand-in helper program: records its arguments; a deletion takes a moment and then
// leaves the store that the test prepared for it.
const char kStandIn[] = R"SH(#!/bin/sh
here=$(dirname "$0")
line="$#"
for a in "$@"; do line="$line [$a]"; done
printf '%s\n' "$line" >> "$here/runs.log"
case "$1" in
  " delonefav:"*)
    id=${1#" delonefav:"}
    printf 'begin %s\n' "$id" >> "$here/deletions.log"
    sleep 0.3
    if [ -f "$here/after/$id.bin" ]; then
      cp "$here/after/$id.bin" "$XDG_DATA_HOME/Pavlune Agent/favorites/base.bin"
    fi
    printf 'end %s\n' "$id" >> "$here/deletions.log"
    ;;
esac
)SH";

}  // namespace

// Ids are 1000 plus the position, so count 3 gives "1001", "1002", "1003"; a count of 0 or less
// gives an empty list.
QStringList Ids(int count) {
  QStringList out;
  for (int i = 1; i <= count; ++i) out << QString::number(1000 + i);
  return out;
}

// dataDir is joined without a separator, as env.dataDir() is elsewhere, so it must end with one.
void WriteStore(const QString& path, const QStringList& ids, const QString& dataDir) {
  QList<mdlFavorites::FavoriteRecord> records;
  for (const QString& id : ids) {
    mdlFavorites::FavoriteRecord r;
    r.Resolution.ResText = QStringLiteral("1920x1080");
    r.Resolution.Width = 1920;
    r.Resolution.Height = 1080;
    r.WallpaperId = id;
    r.FileName = dataDir + "favorites/" + id + ".bmp";
    records.append(r);
  }
  // The parent folder is made first; if the file cannot be opened nothing is written and no error
  // is reported.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(mdlFavorites::EncodeStore(records));
}

void WriteBmp(const QString& path, int width, int height) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(40, 120, 200));
  image.save(path, "BMP");
}

Harness::Harness(const QString& screen, Attach how, Helper helper) : env(screen) {
  if (!service.ok()) return;
  if (helper == Helper::StandIn) {
    installDir_ = env.root() + "/install";
    QDir().mkpath(installDir_ + "/lang");
    QDir().mkpath(installDir_ + "/after");
    QFile script(installDir_ + "/brimble");
    if (!script.open(QIODevice::WriteOnly)) return;
    script.write(kStandIn);
    script.close();
    // Owner execute permission lets the script be started as a program.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile lang(installDir_ + "/lang/en.ini");
    if (!lang.open(QIODevice::WriteOnly)) return;
    lang.write("[other]\r\n0001=Open \"the\" <page>\r\n");
    lang.close();
    // Points the machine-wide install path at the temporary folder, so this is where the object
    // looks for the helper program.
    platform::Registry::SetString(platform::Registry::LocalMachine, "software\\pavlune agent", "InstallPath",
                                  installDir_);
  } else {
    installDir_ = env.installDir();
  }
  QDir().mkpath(env.dataDir());
  QFile settings(env.dataDir() + "settings.ini");
  if (!settings.open(QIODevice::WriteOnly)) return;
  settings.write("[PavluneSettings]\r\nlanguage=en\r\n");
  settings.close();

  QString error;
  // The library is registered before the object is created from its ProgId.
  if (platform::Com::RegisterLibrary(QStringLiteral(QUORREL_LIBRARY), false, &error) != platform::Com::kOk) {
    ADD_FAILURE() << error.toStdString();
    return;
  }
  object = platform::Com::CreateObject(QString::fromLatin1(Quorrel::kProgId), &error);
  if (!object) {
    ADD_FAILURE() << error.toStdString();
    return;
  }
  bho = platform::Com::Query<Quorrel::_PavluneBHO>(object.get());
  auto* site = platform::Com::Query<platform::Com::IObjectWithSite>(object.get());
  if (!bho || !site) return;

  browser = std::make_unique<platform::WebBrowser>(nullptr, Profile());
  browser->View()->resize(1024, 768);
  // Only the chosen attach call is made; Attach::None attaches nothing, yet ok_ is still set.
  if (how == Attach::SetIE && bho->SetIE(browser.get()) != 1) return;
  if (how == Attach::SetSite && site->SetSite(browser.get()) != platform::Com::kOk) return;
  browser->AddSink(&log);  // after the object: its handlers have run when this one sees an event
  ok_ = true;
}

// The sink is removed first so the log gets no events during teardown; the object is released
// before the browser, then pending events are processed.
Harness::~Harness() {
  if (browser) browser->RemoveSink(&log);
  object.reset();
  browser.reset();
  Pump(0);
}

void Harness::SetFavorites(int count) {
  ids = Ids(count);
  WriteStore(StorePath(), ids, env.dataDir());
}

// The script copies after/<id>.bin over the live store when it deletes id.
void Harness::StoreAfterDeleting(const QString& id, const QStringList& remaining) {
  WriteStore(installDir_ + "/after/" + id + ".bin", remaining, env.dataDir());
}

QString Harness::WaitNextDocument(qsizetype seen, int ms) { return log.WaitNextDocument(seen, ms); }

// Events are counted before navigating so that only later ones are waited on; "complete " is 9
// characters, and an error or a time-out gives an empty string.
QString Harness::Load(const QString& url) {
  const qsizetype seen = log.events.size();
  browser->Navigate(url);
  const QString e = WaitNextDocument(seen);
  return e.startsWith("complete ") ? e.mid(9) : QString();
}

QStringList Harness::Runs() const { return ReadLines(installDir_ + "/runs.log"); }

// Returns true as soon as the run log has at least count lines.
bool Harness::WaitRuns(int count, int ms) const {
  return WaitFor([&] { return Runs().size() >= count; }, ms);
}

QStringList Harness::Deletions() const { return ReadLines(installDir_ + "/deletions.log"); }

QJsonValue Harness::Js(const QString& body, const QJsonValue& args) {
  platform::Dom doc = browser->Document();
  return doc.Call(body, args);
}

// args carries text; the first link whose href contains it as a substring is clicked.
bool Harness::ClickLink(const QString& text) {
  return Js("for (var i = 0; i < document.links.length; i++)"
            "  if (document.links[i].href.indexOf(args) >= 0) { document.links[i].click(); return true; }"
            "return false;",
            text)
      .toBool();
}

}  // namespace bhotest
