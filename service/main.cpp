// pavlune-service: a local stand-in of the wallpaper site and its web service, for the tests
// and the demo run. See README.md for the addresses and options.
#include "service/HttpServer.h"
#include "service/RangeReplies.h"
#include "service/Site.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <csignal>
#include <cstdio>

// Every option is validated before listening. A malformed value prints one line to stderr and
// exits with 2; failing to listen exits with 1.
int main(int argc, char** argv) {
  // With SIGPIPE ignored, writing to a peer-closed socket fails with an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("pavlune-service");

  QCommandLineParser cl;
  cl.setApplicationDescription("Local stand-in of the Pavlune wallpaper site and web service.");
  cl.addHelpOption();
  // With 0 the system picks the port, and the real one is read back from server.Port() after
  // Listen.
  const QCommandLineOption portOpt("port", "Port on 127.0.0.1 (0: any free port; default 8471).", "N", "8471");
  const QCommandLineOption versionOpt("version-txt", "Reply of update/version.txt (default 3.2.1.0; \"new\": none).",
                                      "TEXT", "3.2.1.0");
  const QCommandLineOption failOpt("fail-pictures",
                                   "Every picture fails: 404 (answers 404) or drop (half the body, then closes).",
                                   "MODE");
  const QCommandLineOption slowOpt("slow-pictures", "Full-size pictures go out in 20 pieces, MS milliseconds apart.",
                                   "MS");
  const QCommandLineOption errorOpt("error-status",
                                    "Service text addresses answer STATUS with an HTML body: all of them, or the "
                                    "listed ones (cats, count, rand, sizes, news, version, rating).",
                                    "STATUS[:ROUTE,...]");
  const QCommandLineOption fileOpt("picture-file",
                                   "Ids FIRST to LAST offer the JPEG FILE's own size and serve that file (repeatable).",
                                   "FIRST-LAST=FILE");
  const QCommandLineOption hostileOpt("hostile",
                                      "The routes answer in a hostile way: trickle[=MS], hang, oversize[=BYTES] or cut "
                                      "(repeatable; routes as --error-status, and picture, preview, installer).",
                                      "MODE[=N]:ROUTE[,...]");
  cl.addOptions({portOpt, versionOpt, failOpt, slowOpt, errorOpt, fileOpt, hostileOpt});
  pavsvc::AddRangeReplyOptions(cl);
  cl.process(app);

  bool ok = false;
  // toUInt rejects negative and non-numeric text, and the upper bound is checked before the
  // quint16 conversion below.
  const uint port = cl.value(portOpt).toUInt(&ok);
  if (!ok || port > 65535) {
    std::fprintf(stderr, "pavlune-service: bad --port\n");
    return 2;
  }
  pavsvc::Options opt;
  opt.versionText = cl.value(versionOpt).toUtf8();
  if (cl.isSet(failOpt)) {
    const QString m = cl.value(failOpt);
    if (m == "404")
      opt.failPictures = pavsvc::Options::PictureFailure::NotFound;
    else if (m == "drop")
      opt.failPictures = pavsvc::Options::PictureFailure::Drop;
    else {
      std::fprintf(stderr, "pavlune-service: --fail-pictures takes 404 or drop\n");
      return 2;
    }
  }
  if (cl.isSet(slowOpt)) {
    // ok is reused here. The range is 0 to 60000, and 0 behaves as if the option were absent.
    opt.slowPicturesMs = cl.value(slowOpt).toInt(&ok);
    if (!ok || opt.slowPicturesMs < 0 || opt.slowPicturesMs > 60000) {
      std::fprintf(stderr, "pavlune-service: bad --slow-pictures\n");
      return 2;
    }
  }

  if (cl.isSet(errorOpt) && !pavsvc::ParseErrorStatus(cl.value(errorOpt), opt)) {
    std::fprintf(stderr, "pavlune-service: bad --error-status\n");
    return 2;
  }

  for (const QString& value : cl.values(fileOpt)) {
    pavsvc::Options::PictureFile f;
    const qsizetype eq = value.indexOf(u'=');
    // Without "=", left(-1) is the whole value; the eq check further down rejects that case.
    const QString range = value.left(eq);
    bool okFirst = false, okLast = false;
    f.first = range.section(u'-', 0, 0).toLongLong(&okFirst);
    f.last = range.section(u'-', 1, 1).toLongLong(&okLast);
    QFile file(value.mid(eq + 1));
    if (eq > 0 && file.open(QIODevice::ReadOnly)) f.jpeg = file.readAll();
    // QImageReader::size reads the dimensions from the file header. The ids then offer exactly
    // that size in getres.php and in picture paths.
    QImageReader reader(value.mid(eq + 1), "jpeg");
    const QSize size = reader.size();
    // A bad range, an unreadable or empty file and an unrecognised image all report the same
    // message.
    if (eq <= 0 || !okFirst || !okLast || f.first < 1 || f.last < f.first || f.jpeg.isEmpty() || !size.isValid()) {
      std::fprintf(stderr, "pavlune-service: --picture-file takes FIRST-LAST=FILE of a readable JPEG\n");
      return 2;
    }
    f.w = size.width();
    f.h = size.height();
    opt.pictureFiles.append(std::move(f));
  }

  QList<pavsvc::HostileRule> hostile;
  for (const QString& value : cl.values(hostileOpt)) {
    // ParseHostile appends each value's rules to the shared list.
    if (!pavsvc::ParseHostile(value, hostile)) {
      std::fprintf(stderr, "pavlune-service: bad --hostile\n");
      return 2;
    }
  }

  pavsvc::RangeReplies ranges;
  if (!pavsvc::ReadRangeReplyOptions(cl, ranges)) {
    std::fprintf(stderr, "pavlune-service: bad --sizes-reply or --picture-status\n");
    return 2;
  }
  // opt.first stays empty without range options, so Handle skips that step. The lambda keeps its
  // own copy of ranges.
  if (!ranges.sizes.isEmpty() || !ranges.pictures.isEmpty())
    opt.first = [ranges](const pavsvc::Request& r) { return pavsvc::RangeReply(ranges, r); };

  pavsvc::HttpServer server;
  server.SetHostile(hostile);
  if (!server.Listen(quint16(port))) {
    std::fprintf(stderr, "pavlune-service: cannot listen on 127.0.0.1:%u: %s\n", port,
                 qPrintable(server.ErrorString()));
    return 1;
  }
  // The base address is built after Listen so it carries the actual port, which matters with
  // --port 0.
  const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(server.Port());
  server.SetSite(std::make_unique<pavsvc::Site>(opt, base));
  // Flushing right away makes the line visible to a process reading stdout through a pipe.
  std::fprintf(stdout, "listening on 127.0.0.1:%u\n", unsigned(server.Port()));
  std::fflush(stdout);
  return app.exec();
}
