// The local service against plain HTTP clients: every address answers in the shape its reader
// parses, pictures are real JPEGs of the asked size, failures happen where the catalogue says,
// and bad requests do not stop the server.
#include "TestEnv.h"
#include "platform/Numbers.h"
#include "service/Catalog.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImageReader>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace pavsvc;

namespace {

// One HTTP reply as the tests see it; status stays 0 when no header end is found or the status
// line does not begin with HTTP/1.1, so a missing or garbled reply fails on its status check
// rather than crashing. The fields closed and reads are filled only by Get.
struct Reply {
  int status = 0;
  // Filled by ParseReply; when a name repeats, QMap::insert keeps only the last value.
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
  bool closed = false;  // the server closed the connection
  // Counts successful waitForReadyRead rounds in Exchange, so a value above 2 shows that the body
  // came in several separate pieces.
  int reads = 0;        // pieces in which the reply arrived
  bool hasLength() const { return headers.contains("content-length"); }
  // Gives 0 when the header is absent, since the empty value converts to 0; callers that compare
  // it with the body size should check hasLength first where that matters.
  qint64 length() const { return headers.value("content-length").toLongLong(); }
};

// Sends raw bytes and collects whatever comes back until the server closes or goes quiet.
QByteArray Exchange(int port, const QByteArray& request, bool* closed = nullptr, int* reads = nullptr,
                    int quietMs = 5000) {
  // The socket lives on the stack, so the connection closes when the function returns.
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, quint16(port));
  // A failed connect returns an empty buffer, which ParseReply turns into status 0.
  if (!s.waitForConnected(5000)) return {};
  s.write(request);
  s.waitForBytesWritten(5000);
  QByteArray out;
  int n = 0;
  // Reads until the server closes or quietMs passes with no new bytes. A reply sent with
  // Connection: close ends the loop at once; a kept-alive connection costs a full quiet wait.
  while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(quietMs)) {
    out += s.readAll();
    ++n;
  }
  // Picks up bytes that were buffered as the connection went down and were never signalled by
  // waitForReadyRead.
  out += s.readAll();
  // Still connected after the quiet wait counts as not closed.
  if (closed) *closed = s.state() != QAbstractSocket::ConnectedState;
  if (reads) *reads = n;
  return out;
}

// Splits one reply off the front of data (by Content-Length when given, else to the end).
Reply ParseReply(QByteArray& data) {
  Reply r;
  // Without a blank line ending the header the reply is left unparsed and data is not consumed.
  const qsizetype end = data.indexOf("\r\n\r\n");
  if (end < 0) return r;
  // Splits on '\n' alone; the trailing '\r' of each line goes in the trimmed() calls below.
  const QList<QByteArray> lines = data.left(end).split('\n');
  const QList<QByteArray> status = lines.first().trimmed().split(' ');
  // For example "HTTP/1.1 404 Not Found" splits into three words and gives 404; any other protocol
  // word leaves 0.
  if (status.size() >= 2 && status[0] == "HTTP/1.1") r.status = status[1].toInt();
  for (int i = 1; i < lines.size(); ++i) {
    const qsizetype c = lines[i].indexOf(':');
    // c > 0 skips lines with no colon and lines that begin with one; values are trimmed of
    // surrounding spaces.
    if (c > 0) r.headers.insert(lines[i].left(c).trimmed().toLower(), lines[i].mid(c + 1).trimmed());
  }
  // The + 4 also drops the "\r\n\r\n" itself, so data now starts at the body.
  data.remove(0, end + 4);
  // With Content-Length the body is at most that many bytes: for a header of 100 and 60 bytes
  // received, body has 60 and length() still says 100, which the dropped-reply checks rely on.
  // Without the header the body takes everything left.
  const qsizetype take = r.hasLength() ? std::min<qsizetype>(r.length(), data.size()) : data.size();
  r.body = data.left(take);
  // Removing the consumed bytes lets a second call parse the next reply of a pipelined exchange
  // from the same buffer.
  data.remove(0, take);
  return r;
}

// Plain GET with Connection: close, so the server ends the connection and Exchange returns without
// the quiet wait.
Reply Get(int port, const QByteArray& path) {
  Reply r;
  bool closed = false;
  int reads = 0;
  QByteArray data =
      Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", &closed, &reads);
  r = ParseReply(data);
  r.closed = closed;
  r.reads = reads;
  return r;
}

// A service started with options of the test's choosing.
class OwnService {
 public:
  // Starts a private service; "--port 0" lets it choose a free port, which it reports on its first
  // output line. port_ stays 0 if the process does not start, exits early or never prints the
  // line, and the tests assert port() > 0 before using it.
  explicit OwnService(const QStringList& args) {
    proc_.setProgram(testsupport::StagePath("pavlune-service"));
    // The test's own options follow the port pair.
    proc_.setArguments(QStringList{"--port", "0"} + args);
    proc_.start();
    if (!proc_.waitForStarted(10000)) return;
    // Anchored at the start of everything read so far, so the listening line must be the very
    // first output.
    static const QRegularExpression re("^listening on 127\\.0\\.0\\.1:(\\d+)\n");
    // At most 200 rounds of 50 ms, about ten seconds, stopping as soon as the port is known or the
    // process ends.
    for (int i = 0; i < 200 && port_ == 0 && proc_.state() == QProcess::Running; ++i) {
      proc_.waitForReadyRead(50);
      out_ += proc_.readAllStandardOutput();
      const auto m = re.match(QString::fromUtf8(out_));
      if (m.hasMatch()) port_ = m.captured(1).toInt();
    }
  }
  // A polite terminate first; kill follows only if the process has not ended within three seconds.
  ~OwnService() {
    proc_.terminate();
    if (!proc_.waitForFinished(3000)) {
      proc_.kill();
      proc_.waitForFinished(3000);
    }
  }
  int port() const { return port_; }
  // Waits up to 100 ms for more output and returns everything printed since start, the listening
  // line included; callers poll it for log lines that arrive late.
  QByteArray output() {
    proc_.waitForReadyRead(100);
    out_ += proc_.readAllStandardOutput();
    return out_;
  }

 private:
  QProcess proc_;
  int port_ = 0;
  QByteArray out_;
};

// One shared service for every test of the suite, started once before the first test and deleted
// after the last.
class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new testsupport::LocalService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  // Checked in every test so each one fails with a clear message when the shared service is
  // missing, instead of every request returning status 0.
  void SetUp() override { ASSERT_TRUE(service_ && service_->ok()) << "pavlune-service did not start"; }
  static int Port() { return service_->port(); }
  static Reply Fetch(const QByteArray& path) { return Get(Port(), path); }
  static testsupport::LocalService* service_;
};
testsupport::LocalService* ServiceTest::service_ = nullptr;

// Decimal text of a number, used to build paths and expected bodies.
QByteArray Num(long long v) { return QByteArray::number(v); }
// For example SizeText(1920, 1080) gives "1920x1080", the size segment of a picture address.
QByteArray SizeText(int w, int h) { return Num(w) + 'x' + Num(h); }

// One parsed size record: width, height and the kind word after it.
struct Pair {
  int w, h;
  QByteArray kind;
};

// The size list as the helper program reads getres.php: "<WxH>" then "<kind>".
std::vector<Pair> ParseSizes(const QByteArray& reply) {
  std::vector<Pair> out;
  // A "<WxH>" record, any text without '<', then "<kind>"; for example "<300x200><wide>\n" yields
  // {300, 200, "wide"}. A reply with no '<' yields an empty list.
  static const QRegularExpression re("<(\\d+)x(\\d+)>[^<]*<([^>]*)>");
  auto it = re.globalMatch(QString::fromUtf8(reply));
  while (it.hasNext()) {
    const auto m = it.next();
    out.push_back({m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toUtf8()});
  }
  return out;
}

// Every double-quoted value of attr="..." in document order; single-quoted or unquoted values are
// not found.
QList<QByteArray> Attr(const QByteArray& html, const char* attr) {
  QList<QByteArray> out;
  const QRegularExpression re(QString::fromLatin1(attr) + "=\"([^\"]*)\"");
  auto it = re.globalMatch(QString::fromUtf8(html));
  while (it.hasNext()) out << it.next().captured(1).toUtf8();
  return out;
}

// Text between the first a found at or after from and the next b after it; empty when either is
// missing. For example Between("<id>3</id>", "<id>", "</id>") gives "3".
QByteArray Between(const QByteArray& text, const QByteArray& a, const QByteArray& b, qsizetype from = 0) {
  const qsizetype p = text.indexOf(a, from);
  if (p < 0) return {};
  const qsizetype q = text.indexOf(b, p + a.size());
  return q < 0 ? QByteArray() : text.mid(p + a.size(), q - p - a.size());
}

// The readers of the programs, step by step as they parse the replies (1-based positions, 0 for
// "not found"), so that the replies are checked against the very parse that will meet them.
int InStr(const QString& text, const QString& what, int start = 1) {
  // 1-based search from position start; start 1 searches the whole text. For example InStr("a<b",
  // "<") gives 2 and a missing string gives 0.
  const qsizetype i = text.indexOf(what, start - 1);
  return i < 0 ? 0 : int(i) + 1;
}
// from is 1-based; a negative count gives an empty string, which is how a missing end tag
// (position 0) turns into an empty result.
QString Mid(const QString& text, int from, int count) { return count < 0 ? QString() : text.mid(from - 1, count); }

// Sizes reply, as the helper program reads it: "<" size ">" then "<" kind ">", repeated.
struct SizeRecord {
  QString resText;
  int width = 0, height = 0;
  QString kind;
};
std::vector<SizeRecord> HelperSizes(const QString& text) {
  std::vector<SizeRecord> out;
  // p is the position just after the first '<'; with no '<' InStr gives 0, p becomes 1 and the
  // loop never runs.
  int p = InStr(text, "<") + 1;
  while (p > 1) {
    SizeRecord r;
    // For "<1920x1080><wide>", p is 2 and g is 11, so resText is the nine characters "1920x1080".
    int g = InStr(text, ">", p);
    if (g == 0) break;
    r.resText = Mid(text, p, g - p);
    // x is the 1-based position of 'x' in resText: 5 in "1920x1080", so left(4) gives "1920" and
    // mid(5) gives "1080". Without an 'x' the width is 0 and the height is read from the whole
    // text.
    const int x = platform::InStrNoCase(r.resText, "x");
    r.width = x ? int(platform::RoundHalfEven(platform::Val(r.resText.left(x - 1)))) : 0;
    r.height = int(platform::RoundHalfEven(platform::Val(r.resText.mid(x))));
    // The kind starts after the next '<'; if there is none, or no '>' closes it, the size read so
    // far is dropped and the parse ends.
    p = InStr(text, "<", g) + 1;
    g = p > 1 ? InStr(text, ">", p) : 0;
    if (g == 0) break;
    r.kind = Mid(text, p, g - p);
    out.push_back(r);
    // Moves to the next record; the loop ends once no '<' is left.
    p = InStr(text, "<", g) + 1;
  }
  return out;
}

// Category list, as the agent reads it: tags found without regard to case.
std::vector<std::pair<int, QString>> AgentCategories(const QString& text) {
  std::vector<std::pair<int, QString>> out;
  // Tags are found regardless of case, so "<ID>" would match as well; positions are 1-based and 0
  // means not found.
  int p = platform::InStrNoCase(text, "<id>");
  while (p != 0) {
    int q = platform::InStrNoCase(text, "</id>", p);
    if (q == 0) break;
    // p + 4 skips "<id>": for "<id>3</id>", p is 1 and q is 6, so Mid(text, 5, 1) gives "3".
    const int id = int(platform::Val(Mid(text, p + 4, q - p - 4)));
    // The name is searched only after the id's closing tag, so each name pairs with the id before
    // it; p + 6 skips "<name>".
    p = platform::InStrNoCase(text, "<name>", q);
    q = p ? platform::InStrNoCase(text, "</name>", p) : 0;
    // An id with no complete name after it ends the list and is not added.
    if (q == 0) break;
    out.push_back({id, Mid(text, p + 6, q - p - 6)});
    p = platform::InStrNoCase(text, "<id>", q);
  }
  return out;
}

// News reply, as the agent reads it: "&amp;" undone, then the first item's tags, exactly.
QString GetBetween(const QString& text, const QString& startTag, const QString& endTag, int start) {
  // start is clamped to at least 1; p1 lands on the first character after the start tag.
  const int p1 = InStr(text, startTag, std::max(start, 1)) + int(startTag.size());
  // A missing end tag gives p2 = 0, a negative count and so an empty result.
  const int p2 = InStr(text, endTag, p1);
  return Mid(text, p1, p2 - p1);
}

// ---------------------------------------------------------------------------------------------

TEST(ServiceProcess, FirstLineNamesThePortThenOneLinePerRequest) {
  // A private service with default options, so its output holds only this test's requests.
  OwnService s({});
  ASSERT_GT(s.port(), 0);
  // The first line must name exactly the port that answered the listening check.
  EXPECT_TRUE(s.output().startsWith("listening on 127.0.0.1:" + Num(s.port()) + "\n"));
  EXPECT_EQ(Get(s.port(), "/update/version.txt").status, 200);
  EXPECT_EQ(Get(s.port(), "/pictures/1x1/1000.jpg").status, 404);
  QByteArray out;
  // Log lines may trail the replies; this polls up to 50 times, each output() call waiting up to
  // 100 ms, until the second request's line shows up.
  for (int i = 0; i < 50 && !out.contains("1000.jpg 404"); ++i) out = s.output();
  // The leading "\n" checks that each request gets a line of its own in the form method, path,
  // status.
  EXPECT_TRUE(out.contains("\nGET /update/version.txt 200\n"));
  EXPECT_TRUE(out.contains("\nGET /pictures/1x1/1000.jpg 404\n"));
}

TEST(ServiceProcess, RefusesBadOptions) {
  // Each set holds one option the service must refuse, among them a port above 65535; the process
  // has to end with a nonzero code rather than start listening.
  for (const QStringList& args : {QStringList{"--fail-pictures", "sometimes"}, QStringList{"--slow-pictures", "x"},
                                  QStringList{"--port", "70000"}, QStringList{"--error-status", "200"},
                                  QStringList{"--error-status", "503:cats,pictures"},
                                  QStringList{"--error-status", "x:rand"}}) {
    QProcess p;
    p.start(testsupport::StagePath("pavlune-service"), args);
    // A refused start must end the process; a service that listened instead would still be running
    // after five seconds and fail here.
    ASSERT_TRUE(p.waitForFinished(5000)) << args.join(' ').toStdString();
    EXPECT_NE(p.exitCode(), 0) << args.join(' ').toStdString();
  }
}

// The category list must match kCategories in order, with the name in the asked language.
TEST_F(ServiceTest, CategoryListInEachLanguage) {
  for (const char* lang : {"en", "ru"}) {
    const Reply r = Fetch(QByteArray("/agent/getcats.php?isutf=yes&lang=") + lang);
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.headers.value("content-type").contains("utf-8"));
    // Per category "<id>", digits, "</id>", then "<name>", the name, "</name>".
    qsizetype p = 0;
    int k = 0;
    while ((p = r.body.indexOf("<id>", p)) >= 0) {
      // Guards the kCategories index before it is read, so an extra category fails cleanly.
      ASSERT_LT(k, int(std::size(kCategories)));
      const QByteArray id = Between(r.body, "<id>", "</id>", p);
      const QByteArray name = Between(r.body, "<name>", "</name>", p);
      EXPECT_EQ(id, Num(kCategories[k].id));
      EXPECT_EQ(name, QByteArray(std::string(lang) == "ru" ? kCategories[k].nameRu : kCategories[k].nameEn));
      ++k;
      // Steps past this "<id>" so the next search finds the following category.
      p += 4;
    }
    // The number of "<id>" tags must equal the catalogue's size exactly.
    EXPECT_EQ(k, int(std::size(kCategories)));
  }
  // Names in the second language are real UTF-8 text.
  const Reply ru = Fetch("/agent/getcats.php?isutf=yes&lang=ru");
  // Compares decoded text, so names sent in another encoding would not match.
  EXPECT_TRUE(QString::fromUtf8(ru.body).contains(QString::fromUtf8("Природа")));
}

// The count body is the bare number from CategoryCount; the random body is an id of that category
// with a 186x105 preview, or empty for an empty category.
TEST_F(ServiceTest, CategoryCountAndRandomWallpaper) {
  for (const auto& c : kCategories) {
    const QByteArray q = "/agent/getcats.php?lang=en&type=count&catid=" + Num(c.id);
    EXPECT_EQ(Fetch(q).body, Num(CategoryCount(c))) << c.id;
    QSet<long long> seen;
    // Eight draws per category, all checked for membership.
    for (int i = 0; i < 8; ++i) {
      const QByteArray body = Fetch("/agent/getcats.php?lang=ru&type=rand&catid=" + Num(c.id)).body;
      if (CategoryCount(c) == 0) {
        EXPECT_TRUE(body.isEmpty()) << c.id;
        continue;
      }
      const auto id = ParseId(body.toStdString());
      ASSERT_TRUE(id) << c.id << " " << body.toStdString();
      EXPECT_TRUE(InCategory(c, *id)) << c.id << " " << *id;
      EXPECT_TRUE(HasPicture(*id, 186, 105));
      seen.insert(*id);
    }
    // Only categories with more than 20 wallpapers must show at least two different ids in the
    // eight draws.
    if (CategoryCount(c) > 20) EXPECT_GT(seen.size(), 1) << "always the same wallpaper in " << c.id;
  }
  // Unknown category 999: the count is "0" and the random reply is empty.
  EXPECT_EQ(Fetch("/agent/getcats.php?lang=en&type=count&catid=999").body, "0");
  EXPECT_EQ(Fetch("/agent/getcats.php?lang=en&type=rand&catid=999").body, "");
}

// Ids sit on both sides of each range bound of the catalogue, so every road of SizesOf is met; the
// reply must list its sizes in the same order.
TEST_F(ServiceTest, SizesReplyPerRoad) {
  for (long long id : {1000LL, 1999LL, 2000LL, 2999LL, 3000LL, 4000LL, 4999LL, 5000LL, 5100LL, 5250LL, 5399LL}) {
    const Reply r = Fetch("/agent/getres.php?wid=" + Num(id));
    ASSERT_EQ(r.status, 200) << id;
    const auto got = ParseSizes(r.body);
    const auto want = SizesOf(id);
    ASSERT_EQ(got.size(), want.size()) << id;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].w, want[i].w);
      EXPECT_EQ(got[i].h, want[i].h);
      EXPECT_EQ(got[i].kind, want[i].wide ? "wide" : "normal");
      // The kind follows the shape, as the helper program's screen test does.
      EXPECT_EQ(want[i].wide, double(want[i].w) / want[i].h >= 1.5) << want[i].w << "x" << want[i].h;
    }
    // An id without sizes answers with no '<', which both parsers read as an empty list.
    if (want.empty()) EXPECT_FALSE(r.body.contains('<')) << id;
  }
  // Out of range, non-numeric, leading zero, empty, path-like and negative ids all give no size
  // records.
  for (const char* bad : {"999", "6000", "abc", "01000", "", "1000%2F..", "-1000"})
    EXPECT_FALSE(Fetch(QByteArray("/agent/getres.php?wid=") + bad).body.contains('<')) << bad;
}

// The helper's choice (exact size, else a fitting by screen kind) reaches every road.
TEST_F(ServiceTest, EveryFittingRoadIsReachable) {
  enum Choice { Exact, ToScreen, NormalToWide, WideToNormal };
  // Mirrors the helper: an exact size wins; otherwise note whether any wide and any normal size
  // exists, then pick by the screen's kind.
  auto choose = [](long long id, int W, int H) {
    bool wide = false, normal = false;
    for (const auto& s : SizesOf(id)) {
      if (s.w == W && s.h == H) return Exact;
      (s.wide ? wide : normal) = true;
    }
    // The screen uses the same 1.5 threshold: 1366x768 is wide (about 1.78), 1024x768 normal
    // (about 1.33).
    const bool wideScreen = double(W) / H >= 1.5;
    // For example id 2000 on 1920x1080 is expected to give NormalToWide: no exact size and no wide
    // size, so a normal size has to fit the wide screen.
    if (wideScreen) return wide ? ToScreen : NormalToWide;
    return normal ? ToScreen : WideToNormal;
  };
  // Each case names an id, a screen and the choice the helper must make, so that between them all
  // four choices are met.
  struct Case {
    long long id;
    int w, h;
    Choice want;
  } cases[] = {
      {1000, 1920, 1080, Exact},        {1000, 1280, 1024, Exact},       {1000, 1366, 768, Exact},
      {1000, 2560, 1440, Exact},        {2000, 1920, 1080, NormalToWide}, {2000, 1366, 768, NormalToWide},
      {3000, 1280, 1024, WideToNormal}, {3000, 1024, 768, WideToNormal},  {4000, 1920, 1080, ToScreen},
      {4000, 1280, 1024, ToScreen},     {4000, 2560, 1440, ToScreen},     {2000, 1280, 1024, ToScreen},
      {3000, 1366, 768, ToScreen},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose(c.id, c.w, c.h), c.want) << c.id << " on " << c.w << "x" << c.h;
    // What the service says and what it serves agree.
    const auto sizes = ParseSizes(Fetch("/agent/getres.php?wid=" + Num(c.id)).body);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(Fetch("/pictures/" + SizeText(sizes.back().w, sizes.back().h) + "/" + Num(c.id) + ".jpg").status, 200);
  }
  // Id 1000 has a full-size picture for every common screen; ids 2000 and 4000 have none, which is
  // what pushes them onto the fitting roads.
  for (const auto& s : kCommonScreens) {
    EXPECT_TRUE(HasFullSize(1000, s.w, s.h)) << s.w << "x" << s.h;
    for (long long id : {2000LL, 4000LL}) EXPECT_FALSE(HasFullSize(id, s.w, s.h)) << id << " " << s.w << "x" << s.h;
  }
}

TEST_F(ServiceTest, PicturesAreJpegsOfTheAskedSize) {
  struct Case {
    long long id;
    int w, h;
  };
  // Full sizes first, then every preview size for ids from each road, the failing ids from 5100 on
  // included.
  std::vector<Case> cases = {{1000, 1920, 1080}, {1500, 1280, 1024}, {1000, 800, 600},   {2000, 2048, 1536},
                             {3000, 2560, 1600}, {4000, 2048, 1152}, {4000, 1400, 1050}};
  for (long long id : {1000LL, 2999LL, 3000LL, 4000LL, 5000LL, 5100LL, 5200LL, 5300LL, 5400LL, 5500LL})
    for (const auto& p : kPreviewSizes) cases.push_back({id, p.w, p.h});
  for (const auto& c : cases) {
    const Reply r = Fetch("/pictures/" + SizeText(c.w, c.h) + "/" + Num(c.id) + ".jpg");
    ASSERT_EQ(r.status, 200) << c.id << " " << c.w << "x" << c.h;
    EXPECT_EQ(r.headers.value("content-type"), "image/jpeg");
    ASSERT_TRUE(r.hasLength());
    // Content-Length equal to the body size shows the picture arrived whole.
    EXPECT_EQ(r.length(), r.body.size());
    QImage img;
    ASSERT_TRUE(img.loadFromData(r.body, "JPEG")) << c.id << " " << c.w << "x" << c.h;
    EXPECT_EQ(img.size(), QSize(c.w, c.h));
    // Top and bottom differ, so a crop can be told from a scale.
    const QColor top = img.pixelColor(1, 0), bottom = img.pixelColor(1, c.h - 1);
    EXPECT_GT(std::abs(top.red() - bottom.red()) + std::abs(top.green() - bottom.green()) +
                  std::abs(top.blue() - bottom.blue()),
              60);
  }
  // The same address gives the same bytes; another id another picture.
  const Reply a = Fetch("/pictures/640x360/1234.jpg"), b = Fetch("/pictures/640x360/1234.jpg"),
              c = Fetch("/pictures/640x360/1235.jpg");
  EXPECT_EQ(a.body, b.body);
  EXPECT_NE(a.body, c.body);
}

TEST_F(ServiceTest, UnknownAddressesAre404) {
  // Covers ids out of range, sizes not offered, a leading zero, an upper-case X, another
  // extension, encoded and plain "..", a doubled slash, an extra segment, a zero size, and unknown
  // pages and files.
  for (const char* path : {
           "/pictures/1920x1080/999.jpg", "/pictures/1920x1080/6000.jpg", "/pictures/1921x1080/1000.jpg",
           "/pictures/2048x1536/1000.jpg", "/pictures/1920x1080/01000.jpg", "/pictures/1920X1080/1000.jpg",
           "/pictures/186x105/1000.png", "/pictures/186x105/..%2F1000.jpg", "/pictures/186x105/../1000.jpg",
           "/pictures/186x105//1000.jpg", "/pictures/186x105/1000.jpg/x", "/pictures/0x0/1000.jpg",
           "/img/nothing.png", "/img/../img/preview_1.png", "/de", "/de/favorites/3", "/en/nothing",
           "/en/wallpaper/999.htm", "/en/wallpaper/1000", "/en/blog/9", "/en/category/99", "/rating.php?id=999",
           "/agent/getres.php?wid=999", "/agent/other.php", "/update/other.txt", "/favicon.ico"}) {
    const Reply r = Fetch(path);
    EXPECT_EQ(r.status, 404) << path;
    // Error replies carry a Content-Length that matches their body too.
    EXPECT_EQ(r.length(), r.body.size()) << path;
  }
}

TEST_F(ServiceTest, FailingIdsFailOnlyTheirFullPictures) {
  // Previews of every failing id are fine (checked above); full sizes fail in their own way.
  const Reply broken = Fetch("/pictures/1920x1080/5100.jpg");
  EXPECT_EQ(broken.status, 404);
  EXPECT_TRUE(QImage::fromData(broken.body, "JPEG").isNull());
  EXPECT_EQ(broken.length(), broken.body.size());

  // 5200: status 200, then the connection is closed after part of the promised bytes.
  const Reply drop = Fetch("/pictures/1920x1080/5200.jpg");
  EXPECT_EQ(drop.status, 200);
  EXPECT_TRUE(drop.closed);
  EXPECT_GT(drop.length(), drop.body.size());
  EXPECT_GT(drop.body.size(), 0);

  // 5300: no Content-Length, so the end is marked only by the close, yet the body is a complete
  // 1920x1080 JPEG.
  const Reply noLength = Fetch("/pictures/1920x1080/5300.jpg");
  EXPECT_EQ(noLength.status, 200);
  EXPECT_FALSE(noLength.hasLength());
  EXPECT_TRUE(noLength.closed);
  EXPECT_EQ(QImage::fromData(noLength.body, "JPEG").size(), QSize(1920, 1080));

  // A few hundred bytes whose header claims 20000 x 20000, for every full size.
  for (const char* size : {"1920x1080", "800x600"}) {
    const Reply huge = Fetch(QByteArray("/pictures/") + size + "/5400.jpg");
    EXPECT_EQ(huge.status, 200);
    EXPECT_EQ(huge.length(), huge.body.size());
    EXPECT_LT(huge.body.size(), 1000);
    // Copied because QBuffer takes a non-const QByteArray.
    QByteArray body = huge.body;
    QBuffer buffer(&body);
    QImageReader reader(&buffer, "jpeg");
    EXPECT_EQ(reader.size(), QSize(kHugeClaim, kHugeClaim));
  }

  // Half the width and height asked for.
  const Reply other = Fetch("/pictures/1366x768/5500.jpg");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(QImage::fromData(other.body, "JPEG").size(), QSize(683, 384));
}

// visible is the number of places the page should show for that path.
struct FavCase {
  const char* lang;
  QByteArray path;  // after L/favorites
  int visible;
};

TEST_F(ServiceTest, FavouritesTemplateHas42PlacesWithEveryMarker) {
  // The path gives the favourite count and then an optional page of 42: "/50/2" leaves 50 - 42 =
  // 8, "/100/3" leaves 100 - 84 = 16, "/84/2" a full 42, and a non-number count shows none.
  const FavCase cases[] = {{"en", "/0", 0},  {"en", "/3", 3},    {"ru", "/50", 42},  {"ru", "/50/2", 8},
                           {"en", "/100/3", 16}, {"en", "/84/2", 42}, {"en", "/abc", 0}, {"en", "", 0},
                           {"en", "/5/x", 5}};
  for (const auto& fc : cases) {
    const QByteArray url = QByteArray("/") + fc.lang + "/favorites" + fc.path;
    SCOPED_TRACE(url.toStdString());
    const Reply r = Fetch(url);
    ASSERT_EQ(r.status, 200);
    const QByteArray& html = r.body;
    // Every page variant must carry a non-empty title.
    EXPECT_FALSE(Between(html, "<title>", "</title>").isEmpty());

    // Links: two "/wallpaper/" links per place in order, one of them with "#fav_res#"; one
    // "/setwallpaper/" and one "/delonefav/" link with "#wid#" per place.
    QList<QByteArray> wallpaper, set, del;
    for (const auto& href : Attr(html, "href")) {
      if (href.contains("/wallpaper/")) wallpaper << href;
      if (href.contains("/setwallpaper/")) set << href;
      if (href.contains("/delonefav/")) del << href;
    }
    // Exactly two wallpaper links per place, kFavoritesPerPage places in all, whatever the count.
    ASSERT_EQ(wallpaper.size(), 2 * kFavoritesPerPage);
    for (int n = 1; n <= kFavoritesPerPage; ++n) {
      // Each place's links carry its own numbered placeholder, for example "#wid_3#" for the third
      // place.
      const QByteArray ph = "#wid_" + Num(n) + "#";
      // Links are paired by order: place n owns entries 2(n-1) and 2(n-1)+1.
      const QByteArray& a = wallpaper[2 * (n - 1)];
      const QByteArray& b = wallpaper[2 * (n - 1) + 1];
      EXPECT_TRUE(a.contains(ph) && b.contains(ph)) << n;
      EXPECT_TRUE(a.contains("#fav_res#") || b.contains("#fav_res#")) << n;
      // Wallpaper pages in the language of the template.
      EXPECT_TRUE(a.startsWith(QByteArray("/") + fc.lang + "/wallpaper/"));
    }
    EXPECT_EQ(set.size(), kFavoritesPerPage);
    EXPECT_EQ(del.size(), kFavoritesPerPage);
    for (const auto& h : set) EXPECT_EQ(h, "/setwallpaper/#wid#");
    for (const auto& h : del) EXPECT_EQ(h, "/delonefav/#wid#");

    // Check boxes, thumbnails inside "td_n", preview buttons.
    int checks = 0;
    // Check boxes are recognised by an id containing "check_hidden" in any case.
    for (const auto& id : Attr(html, "id"))
      if (id.toLower().contains("check_hidden")) ++checks;
    EXPECT_EQ(checks, kFavoritesPerPage);
    int thumbs = 0, previews = 0;
    for (const auto& src : Attr(html, "src")) {
      thumbs += src.contains("thumb_preloader_fav");
      previews += src.contains("preview_1.png");
    }
    EXPECT_EQ(thumbs, kFavoritesPerPage);
    EXPECT_EQ(previews, kFavoritesPerPage);
    for (int n = 1; n <= kFavoritesPerPage; ++n) {
      // Reads from the cell's opening tag to the first "</td>", so the thumbnail must sit in that
      // cell before it closes.
      const QByteArray cell = Between(html, "<td id=\"td_" + Num(n) + "\"", "</td>");
      EXPECT_TRUE(cell.contains("thumb_preloader_fav")) << n;
    }
    // The preview overlay's elements, each once.
    const QByteArray ids = ' ' + Attr(html, "id").join(' ') + ' ';
    for (const char* s : {"wide", "normal"})
      for (const char* e : {"backdiv_preview_", "forediv_preview_", "preview_", "preview_image_", "preview_load_",
                            "buttons_", "setas_", "show_from_p_", "add_to_f_from_p_", "px_"})
        EXPECT_EQ(ids.count(' ' + QByteArray(e) + s + ' '), 1) << e << s;
    // The overlay exists once and starts hidden.
    EXPECT_EQ(ids.count(" overlay "), 1);
    EXPECT_TRUE(html.contains("id=\"overlay\" style=\"display:none\""));

    // The places beyond the count are there but hidden; a link deletes the checked ones.
    int shown = 0;
    // A place counts as shown only when its tag closes right after its id; a place with more
    // attributes after the id is not counted.
    for (int n = 1; n <= kFavoritesPerPage; ++n)
      shown += html.contains("id=\"place_" + Num(n) + "\">");
    EXPECT_EQ(shown, fc.visible);
    bool delmany = false;
    for (const auto& href : Attr(html, "href"))
      delmany |= href.startsWith("/delmany/") && href.size() > int(sizeof("/delmany/") - 1);
    EXPECT_TRUE(delmany);
  }
  // The template's images are served.
  for (const char* img : {"/img/thumb_preloader_fav.png", "/img/preview_1.png", "/img/preview_loading.png",
                          "/img/en_preview_div_set_as_desktop_background.png",
                          "/img/ru_preview_div_set_as_desktop_background_hover.png", "/img/download_1.png"}) {
    const Reply r = Fetch(img);
    EXPECT_EQ(r.status, 200) << img;
    EXPECT_FALSE(QImage::fromData(r.body, "PNG").isNull()) << img;
  }
}

// Every reply read by the programs, through their own parse.
TEST_F(ServiceTest, RepliesParseAsTheProgramsReadThem) {
  // Sizes: every offered size, in reply order, with the kind of its shape.
  for (long long id : {1000LL, 2000LL, 3000LL, 4000LL, 5000LL, 5150LL}) {
    const QString text = QString::fromUtf8(Fetch("/agent/getres.php?wid=" + Num(id)).body);
    const auto got = HelperSizes(text);
    const auto want = SizesOf(id);
    ASSERT_EQ(got.size(), want.size()) << id;
    // A reply without any '<' is how the helper learns there are no sizes.
    if (want.empty()) EXPECT_EQ(InStr(text, "<"), 0) << id;  // the "no sizes" road
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].resText, QString::fromUtf8(SizeText(want[i].w, want[i].h)));
      EXPECT_EQ(got[i].width, want[i].w);
      EXPECT_EQ(got[i].height, want[i].h);
      // The helper takes "normal" in any case as normal and any other word as wide.
      EXPECT_EQ(got[i].kind.toLower() == "normal", !want[i].wide) << got[i].kind.toStdString();
      // The picture address the helper builds from ResText answers.
      if (i == 0)
        EXPECT_EQ(Fetch("/pictures/" + got[i].resText.toUtf8() + "/" + Num(id) + ".jpg").status,
                  RoadOf(id) == Road::Broken ? 404 : 200);
    }
  }

  // Categories: ids and names in the service's order, in either language.
  for (const char* lang : {"en", "ru"}) {
    // The category list read by the agent's own parse, in each language.
    const auto cats = AgentCategories(QString::fromUtf8(Fetch(QByteArray("/agent/getcats.php?isutf=yes&lang=") + lang).body));
    ASSERT_EQ(cats.size(), std::size(kCategories)) << lang;
    for (size_t i = 0; i < cats.size(); ++i) {
      EXPECT_EQ(cats[i].first, kCategories[i].id);
      EXPECT_EQ(cats[i].second, QString::fromUtf8(std::string(lang) == "ru" ? kCategories[i].nameRu : kCategories[i].nameEn));
      // Count and random id of the category, read as numbers.
      const QString q = "/agent/getcats.php?lang=" + QString::fromLatin1(lang) + "&type=";
      // The count is read with the same number parse the agent uses.
      const double count = platform::Val(QString::fromUtf8(Fetch((q + "count&catid=" + QString::number(cats[i].first)).toUtf8()).body));
      EXPECT_EQ(count, CategoryCount(kCategories[i]));
    }
  }

  // News: the newest post of the first item, its "&" undone, the date as day.month.year.
  const QString feed = platform::ReplaceNoCase(
      QString::fromUtf8(Fetch("/en/rss/?fromagent=1&isutf=yes").body), "&amp;", "&");
  // item is a 1-based position; searching the tags from it skips the channel's own title and link.
  const int item = platform::InStrNoCase(feed, "<item>");
  ASSERT_GT(item, 0);
  EXPECT_EQ(GetBetween(feed, "<title>", "</title>", item), "Spring & space: new wallpapers");
  // The link is absolute: the base URL followed directly by the path, so the base ends with a
  // slash.
  EXPECT_EQ(GetBetween(feed, "<link>", "</link>", item), service_->baseUrl() + "en/blog/5");
  // The date is day.month.year: Mid(date, 1, 2) and Mid(date, 4, 2) take the two-digit day and
  // month around the dot at position 3, and mid(6) the year after the second dot.
  const QString date = GetBetween(feed, "<Date>", "</Date>", item);
  EXPECT_EQ(platform::Val(Mid(date, 1, 2)), 5);
  EXPECT_EQ(platform::Val(Mid(date, 4, 2)), 3);
  EXPECT_EQ(platform::Val(date.mid(6)), 2024);
}

// The favourites page filled as the browser helper object fills it: the counters of links,
// check boxes and images, each in document order, land every id in its own place.
TEST_F(ServiceTest, FavouritesTemplateFillsPlaceByPlace) {
  // filled is how many of the page's 42 places get a favourite.
  struct Case {
    QByteArray path;  // after /en/favorites/
    int favCount;
    int filled;  // places of this page that get a favourite
  } cases[] = {{"50/2", 50, 8}, {"3", 3, 3}, {"42", 42, 42}, {"50/x", 50, 0}};
  // Record k of the store has id 1000 + k; record 1 is "1001".
  auto idOf = [](int record) { return QString::number(1000 + record); };  // record k of the store
  // tagRe finds opening a, img, input and td tags; attrRe picks their href, src and id values, so
  // each list keeps document order.
  static const QRegularExpression tagRe("<(a|img|input|td)\\b([^>]*)>");
  static const QRegularExpression attrRe("(href|src|id)=\"([^\"]*)\"");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const QString url = "/en/favorites/" + QString::fromUtf8(c.path);
    const QStringList seg = url.mid(1).split('/');
    // The page is the fourth path segment minus one: "/en/favorites/50/2" splits into en,
    // favorites, 50, 2, giving page 1; with no fourth segment the page is 0.
    const int page = seg.size() >= 4 ? int(platform::RoundHalfEven(platform::Val(seg[3]) - 1)) : 0;
    const QString html = QString::fromUtf8(Fetch(url.toUtf8()).body);

    // Elements of each kind in document order.
    QStringList hrefs, ids, srcs;
    auto it = tagRe.globalMatch(html);
    while (it.hasNext()) {
      const auto tag = it.next();
      auto at = attrRe.globalMatch(tag.captured(2));
      while (at.hasNext()) {
        const auto a = at.next();
        (a.captured(1) == "href" ? hrefs : a.captured(1) == "src" ? srcs : ids) << a.captured(2);
      }
    }
    // A position outside the store names no record (the page -1 of a non-number segment).
    auto fills = [&](int i) { return i >= 1 && i <= c.favCount; };
    // Newest first: position i holds record favCount - i + 1, so with 50 favourites position 43 is
    // record 8, id "1008".
    auto idAt = [&](int i) { return idOf(c.favCount - i + 1); };

    // Links.
    int n = 0, sCount = 0, dCount = 0;
    bool flag = false;
    QMap<int, QStringList> placeLinks;
    for (QString href : hrefs) {
      int i = 0;
      if (href.contains("/wallpaper/")) {
        // flag flips on every wallpaper link, so n advances on the first link of a pair and both
        // links share one place number.
        flag = !flag;
        if (flag) ++n;
        // Store position of the place: page 1, place 1 gives 42 + 1 = 43.
        i = 42 * page + n;
        if (fills(i)) {
          // The place's placeholder becomes the record's id and "#fav_res#" becomes the screen
          // size.
          href.replace("#wid_" + QString::number(n) + "#", idAt(i)).replace("#fav_res#", "1920x1080");
          placeLinks[n] << href;
        }
      }
      // Set and delete links keep their own counters, so each reaches place n on its n-th link; i
      // is assigned inside the condition.
      if (href.contains("/setwallpaper/") && fills(i = 42 * page + ++sCount)) placeLinks[sCount] << href.replace("#wid#", idAt(i));
      if (href.contains("/delonefav/") && fills(i = 42 * page + ++dCount)) placeLinks[dCount] << href.replace("#wid#", idAt(i));
    }
    // Places that got at least one filled link.
    EXPECT_EQ(placeLinks.size(), c.filled);
    for (auto p = placeLinks.cbegin(); p != placeLinks.cend(); ++p) {
      const QString id = idAt(42 * page + p.key());
      // Per place the links come in document order: first wallpaper link, set, delete, then the
      // wallpaper link with the screen size.
      EXPECT_EQ(p.value(), (QStringList{"/en/wallpaper/" + id + ".htm", "/setwallpaper/" + id, "/delonefav/" + id,
                                        "/en/wallpaper/" + id + "/1920x1080.htm"}))
          << p.key();
    }
    // The filled wallpaper links answer; the second one names the screen's size.
    if (!placeLinks.isEmpty()) {
      const QStringList& first = placeLinks.first();
      EXPECT_EQ(Fetch(first[0].toUtf8()).status, 200);
      const Reply forScreen = Fetch(first[3].toUtf8());
      EXPECT_EQ(forScreen.status, 200);
      // first[1] is "/setwallpaper/<id>"; mid(14) drops the 14 characters of "/setwallpaper/",
      // leaving the id.
      EXPECT_TRUE(forScreen.body.contains("/pictures/1920x1080/" + first[1].mid(14).toUtf8() + ".jpg"));
    }

    // Check boxes and thumbnails with their cells.
    int checks = 0, cells = 0;
    for (const QString& id : ids) {
      if (id.contains("check_hidden", Qt::CaseInsensitive)) ++checks;
      // Cell ids must run td_1, td_2 and so on without gaps.
      if (id.startsWith("td_")) EXPECT_EQ(id, "td_" + QString::number(++cells));
    }
    EXPECT_EQ(checks, 42);
    EXPECT_EQ(cells, 42);
    int thumbs = 0, previews = 0;
    for (const QString& src : srcs) {
      if (src.contains("thumb_preloader_fav", Qt::CaseInsensitive)) ++thumbs;
      if (src.contains("preview_1.png", Qt::CaseInsensitive)) ++previews;
    }
    EXPECT_EQ(thumbs, 42);
    EXPECT_EQ(previews, 42);
    // The first filled place's thumbnail must exist as a 186x105 picture.
    if (c.filled > 0) EXPECT_EQ(Fetch("/pictures/186x105/" + idAt(42 * page + 1).toUtf8() + ".jpg").status, 200);
  }
}

TEST_F(ServiceTest, SiteSectionsInBothLanguages) {
  for (const char* lang : {"en", "ru"}) {
    // Every section in each language, with and without a trailing slash and with paging.
    for (const char* section : {"", "/", "/games", "/favorites", "/blog", "/agent/", "/contacts/", "/blog/1",
                                "/category/25", "/category/25/2", "/wallpaper/2000.htm", "/wallpaper/1000/1920x1080.htm"}) {
      const QByteArray url = QByteArray("/") + lang + section;
      const Reply r = Fetch(url);
      ASSERT_EQ(r.status, 200) << url.toStdString();
      EXPECT_EQ(r.headers.value("content-type"), "text/html; charset=utf-8");
      EXPECT_FALSE(Between(r.body, "<title>", "</title>").isEmpty()) << url.toStdString();
      // Each page carries the service version in a meta tag.
      EXPECT_TRUE(r.body.contains("<meta name=\"MetaProductVersion\" content=\"" + QByteArray(kDefaultVersion.data()) +
                                  "\">"))
          << url.toStdString();
    }
  }
  const Reply root = Fetch("/");
  // The bare root redirects to the English site.
  EXPECT_EQ(root.status, 302);
  EXPECT_EQ(root.headers.value("location"), "/en");
  // The agent page links the installer served under /agent/.
  EXPECT_TRUE(Fetch("/en/agent/").body.contains("href=\"/agent/pavlune_agent_setup.exe\""));
}

// The home page offers wallpapers through action links (first path segment the action word,
// then "/" and the id), and every other address it names answers.
TEST_F(ServiceTest, HomePageLinksWork) {
  for (const char* lang : {"en", "ru"}) {
    const QByteArray html = Fetch(QByteArray("/") + lang).body;
    int add = 0, set = 0;
    QSet<QByteArray> others;
    // All hrefs and srcs of the page must be root-relative paths.
    for (const auto& a : Attr(html, "href") + Attr(html, "src")) {
      ASSERT_TRUE(a.startsWith('/')) << a.toStdString();
      const QList<QByteArray> seg = a.mid(1).split('/');
      // An action link has exactly two segments, the second a known wallpaper id.
      if (seg[0] == "add_to_favorites" || seg[0] == "setwallpaper") {
        ASSERT_EQ(seg.size(), 2) << a.toStdString();
        const auto id = ParseId(seg[1].toStdString());
        ASSERT_TRUE(id && IsKnownId(*id)) << a.toStdString();
        (seg[0] == "add_to_favorites" ? add : set)++;
      } else {
        others.insert(a);
      }
    }
    EXPECT_GT(add, 10);
    // Every wallpaper offered for favourites is offered as desktop background too.
    EXPECT_EQ(add, set);
    // Every other address on the page must answer 200.
    for (const auto& a : others) EXPECT_EQ(Fetch(a).status, 200) << a.toStdString();
  }
}

TEST_F(ServiceTest, NewsFeedFirstItem) {
  for (const char* lang : {"en", "ru"}) {
    const Reply r = Fetch(QByteArray("/") + lang + "/rss/?fromagent=1&isutf=yes");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.headers.value("content-type").contains("utf-8"));
    // Decoding and re-encoding changes the bytes when they hold invalid UTF-8, which would fail
    // the comparison.
    EXPECT_EQ(QString::fromUtf8(r.body).toUtf8(), r.body);  // valid UTF-8
    const qsizetype item = r.body.indexOf("<item>");
    ASSERT_GT(item, 0);
    const QByteArray title = Between(r.body, "<title>", "</title>", item);
    const QByteArray link = Between(r.body, "<link>", "</link>", item);
    const QByteArray date = Between(r.body, "<Date>", "</Date>", item);
    EXPECT_FALSE(title.isEmpty());
    // Two digits, dot, two digits, dot, four digits.
    EXPECT_TRUE(QRegularExpression("^\\d\\d\\.\\d\\d\\.\\d{4}$").match(QString::fromLatin1(date)).hasMatch())
        << date.toStdString();
    ASSERT_TRUE(link.startsWith(service_->baseUrl().toUtf8() + lang + "/")) << link.toStdString();
    // Drops the base but keeps its final slash, leaving a path such as "/en/blog/5".
    EXPECT_EQ(Fetch(link.mid(service_->baseUrl().size() - 1)).status, 200);
    // The Russian title must contain at least one of the two given characters.
    if (std::string(lang) == "ru") EXPECT_TRUE(QString::fromUtf8(title).contains(QChar(0x0430)) ||
                                               QString::fromUtf8(title).contains(QChar(0x043E)));
  }
}

TEST_F(ServiceTest, VersionRatingAndInstaller) {
  const Reply v = Fetch("/update/version.txt");
  EXPECT_EQ(v.status, 200);
  // The exact version bytes, with no trailing newline.
  EXPECT_EQ(v.body, QByteArray(kDefaultVersion.data(), qsizetype(kDefaultVersion.size())));  // no line end

  EXPECT_EQ(Fetch("/rating.php?id=1000").status, 200);
  // A rating request is checked mainly by its log line.
  EXPECT_TRUE(service_->waitForLog("GET /rating.php?id=1000 200"));

  const Reply setup = Fetch("/agent/pavlune_agent_setup.exe");
  EXPECT_EQ(setup.status, 200);
  ASSERT_TRUE(setup.hasLength());
  EXPECT_EQ(setup.length(), setup.body.size());
  // More than 64 KiB and starting with a shell line.
  EXPECT_GT(setup.body.size(), 64 * 1024);
  EXPECT_TRUE(setup.body.startsWith("#!/bin/sh\n"));
}

TEST(ServiceOptions, VersionTextNew) {
  // With "--version-txt new" the version file reads "new" and pages drop the version meta tag.
  OwnService s({"--version-txt", "new"});
  ASSERT_GT(s.port(), 0);
  EXPECT_EQ(Get(s.port(), "/update/version.txt").body, "new");
  const Reply page = Get(s.port(), "/en");
  EXPECT_EQ(page.status, 200);
  EXPECT_FALSE(page.body.contains("MetaProductVersion"));
}

TEST(ServiceOptions, FailPictures) {
  {
    // In 404 mode previews and full sizes both fail while the text addresses keep working.
    OwnService s({"--fail-pictures", "404"});
    ASSERT_GT(s.port(), 0);
    EXPECT_EQ(Get(s.port(), "/pictures/186x105/1000.jpg").status, 404);
    EXPECT_EQ(Get(s.port(), "/pictures/1920x1080/1000.jpg").status, 404);
    EXPECT_EQ(Get(s.port(), "/agent/getres.php?wid=1000").status, 200);
  }
  {
    // In drop mode every picture, preview or full size, ends with a close before its
    // Content-Length bytes are sent.
    OwnService s({"--fail-pictures", "drop"});
    ASSERT_GT(s.port(), 0);
    for (const char* p : {"/pictures/186x140/1000.jpg", "/pictures/1280x1024/1000.jpg"}) {
      const Reply r = Get(s.port(), p);
      EXPECT_TRUE(r.closed) << p;
      EXPECT_LT(r.body.size(), r.length()) << p;
    }
  }
}

// Each service text address answers the error status with its body when named; the rest of the
// site keeps answering.
TEST(ServiceOptions, ErrorStatus) {
  // Route names as the error-status option spells them, each with an address that reaches it.
  const std::pair<const char*, const char*> routes[] = {
      {"cats", "/agent/getcats.php?isutf=yes&lang=en"},
      {"count", "/agent/getcats.php?lang=en&type=count&catid=3"},
      {"rand", "/agent/getcats.php?lang=en&type=rand&catid=3"},
      {"sizes", "/agent/getres.php?wid=1000"},
      {"news", "/en/rss/?fromagent=1&isutf=yes"},
      {"version", "/update/version.txt"},
      {"rating", "/rating.php?id=1000"},
  };
  // A bare status applies to every text route; "status:list" applies only to the routes named.
  for (const char* mode : {"503", "503:rand,news", "502:version"}) {
    SCOPED_TRACE(mode);
    OwnService s({"--error-status", mode});
    ASSERT_GT(s.port(), 0);
    const QString m = mode;
    // The first three characters give the status; after the colon at index 3, mid(4) is the
    // comma-separated route list.
    const int status = m.left(3).toInt();
    for (const auto& [route, path] : routes) {
      const bool named = !m.contains(':') || m.mid(4).split(',').contains(route);
      const Reply r = Get(s.port(), path);
      EXPECT_EQ(r.status, named ? status : 200) << path;
      // The body is the status number followed by " Service Unavailable", whatever the number.
      if (named) EXPECT_EQ(r.body, QByteArray::number(status) + " Service Unavailable") << path;
    }
    // Pages and pictures are unaffected by the option.
    EXPECT_EQ(Get(s.port(), "/en").status, 200);
    EXPECT_EQ(Get(s.port(), "/pictures/186x105/1000.jpg").status, 200);
  }
}

// A killed test process takes its service with it.
TEST(ServiceProcess, EndsWithTheTestThatStartedIt) {
  // This same test binary runs again as a child with the variable set; the child starts a service,
  // reports its pid and sleeps 60 s so that it dies only by being killed.
  if (qEnvironmentVariableIsSet("PAVLUNE_SERVICE_ORPHAN_CHILD")) {
    testsupport::LocalService svc;
    std::printf("service pid %lld\n", svc.pid());
    // stdout to a pipe is block-buffered, so the flush is needed for the parent to see the line
    // while the child sleeps.
    std::fflush(stdout);
    QThread::sleep(60);
    return;
  }
  QProcess test;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert("PAVLUNE_SERVICE_ORPHAN_CHILD", "1");
  test.setProcessEnvironment(e);
  // The filter runs only this test in the child.
  test.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ServiceProcess.EndsWithTheTestThatStartedIt"});
  QByteArray out;
  static const QRegularExpression re("service pid (\\d+)");
  QRegularExpressionMatch m;
  // Waits up to 200 rounds of 50 ms for the pid line.
  for (int i = 0; i < 200 && !(m = re.match(QString::fromUtf8(out))).hasMatch(); ++i) {
    test.waitForReadyRead(50);
    out += test.readAllStandardOutput();
  }
  ASSERT_TRUE(m.hasMatch()) << out.toStdString();
  const pid_t service = pid_t(m.captured(1).toLongLong());
  // Signal 0 only checks that the pid exists.
  ASSERT_EQ(::kill(service, 0), 0);
  ::kill(pid_t(test.processId()), SIGKILL);
  test.waitForFinished(5000);
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    // The service is no child of this process: gone once its pid no longer names a live one.
    gone = ::kill(service, 0) != 0 || QFile::exists(QString("/proc/%1/stat").arg(service)) == false ||
           testsupport::ReadAll(QString("/proc/%1/stat").arg(service)).contains(") Z ");
    if (!gone) QThread::msleep(25);
  }
  EXPECT_TRUE(gone);
  // A service that survived is killed here so it does not outlive the run.
  if (!gone) ::kill(service, SIGKILL);
}

TEST(ServiceOptions, SlowPicturesArriveWholeInPieces) {
  // With slow pictures the body still arrives complete, but spread over several reads.
  OwnService s({"--slow-pictures", "30"});
  ASSERT_GT(s.port(), 0);
  const Reply full = Get(s.port(), "/pictures/1366x768/1000.jpg");
  ASSERT_EQ(full.status, 200);
  EXPECT_EQ(full.length(), full.body.size());
  // More than two reads shows the body was sent in pieces.
  EXPECT_GT(full.reads, 2);
  EXPECT_EQ(QImage::fromData(full.body, "JPEG").size(), QSize(1366, 768));
  const Reply preview = Get(s.port(), "/pictures/186x105/1000.jpg");
  EXPECT_EQ(preview.length(), preview.body.size());
}

// A request that arrives while the previous reply on the same connection is still going out is
// answered once that reply is done.
TEST(ServiceOptions, RequestSentDuringASlowReplyIsAnsweredAfterIt) {
  OwnService s({"--slow-pictures", "20"});
  ASSERT_GT(s.port(), 0);
  QTcpSocket sock;
  sock.connectToHost(QHostAddress::LocalHost, quint16(s.port()));
  ASSERT_TRUE(sock.waitForConnected(5000));
  // No Connection: close, so the connection stays open for a second request.
  sock.write("GET /pictures/1280x1024/1000.jpg HTTP/1.1\r\nHost: x\r\n\r\n");
  // Waits until the first bytes of the slow reply arrive, so the next request is sent while that
  // reply is still going out.
  ASSERT_TRUE(sock.waitForReadyRead(10000));  // the slow reply has begun
  QByteArray data = sock.readAll();
  sock.write("GET /update/version.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  sock.waitForBytesWritten(1000);
  while (sock.state() == QAbstractSocket::ConnectedState && sock.waitForReadyRead(5000)) data += sock.readAll();
  data += sock.readAll();
  // Both replies arrive in one buffer; the first ParseReply takes the picture by its
  // Content-Length, the second the version text.
  const Reply a = ParseReply(data);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(QImage::fromData(a.body, "JPEG").size(), QSize(1280, 1024));
  const Reply b = ParseReply(data);
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.body, QByteArray(kDefaultVersion.data(), qsizetype(kDefaultVersion.size())));
  EXPECT_EQ(sock.state(), QAbstractSocket::UnconnectedState);
}

TEST_F(ServiceTest, MalformedRequestsGetAnErrorAndTheServerGoesOn) {
  struct Case {
    QByteArray request;
    // The number is the status the case must get.
    int status;  // 0: any answer or none
  };
  const Case cases[] = {
      {"garbage\r\n\r\n", 400},
      {"GET\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET /en HTTP/1.1\r\nno colon here\r\n\r\n", 400},
      {QByteArray(20000, 'A'), 431},
      {"GET /" + QByteArray(20000, 'a') + " HTTP/1.1\r\n\r\n", 431},
      {"GET /en HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400},
      {"GET /en HTTP/1.1\r\nContent-Length: 999999\r\n\r\n", 413},
      {"GET /en HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {QByteArray("GET /\x01\x02 HTTP/1.1\r\n\r\n", 21), 400},
      {"POST /en HTTP/1.1\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc", 405},
      {"en HTTP/1.1\r\n\r\n", 400},
      {"GET /en HTTP/1.1\r\nHost: x", 0},  // cut off
      {QByteArray("\0\0\0\0\r\n\r\n", 8), 400},
  };
  for (const auto& c : cases) {
    // A short 1500 ms quiet wait, since the server may keep the connection open after its error
    // reply or give none.
    QByteArray data = Exchange(Port(), c.request, nullptr, nullptr, 1500);
    const Reply r = ParseReply(data);
    if (c.status) EXPECT_EQ(r.status, c.status) << c.request.left(60).toStdString();
    // After every bad request a normal one must still succeed.
    EXPECT_EQ(Fetch("/update/version.txt").status, 200) << c.request.left(60).toStdString();
  }
  // A client that goes away in the middle of a picture.
  {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(Port()));
    ASSERT_TRUE(s.waitForConnected(5000));
    s.write("GET /pictures/2560x1600/1001.jpg HTTP/1.1\r\n\r\n");
    s.waitForBytesWritten(1000);
    // abort resets the connection at once, while the server may still be sending the picture.
    s.abort();
  }
  EXPECT_EQ(Fetch("/pictures/186x105/1001.jpg").status, 200);
}

TEST_F(ServiceTest, KeepAliveAndPipelining) {
  // Two requests in one write, answered in order on one connection.
  QByteArray data = Exchange(Port(),
                             "GET /update/version.txt HTTP/1.1\r\nHost: x\r\n\r\n"
                             "GET /agent/getcats.php?lang=en&type=count&catid=3 HTTP/1.1\r\nHost: x\r\n"
                             "Connection: close\r\n\r\n");
  // Parsed in turn from one buffer; an empty buffer afterwards means nothing extra was sent.
  const Reply a = ParseReply(data), b = ParseReply(data);
  EXPECT_EQ(a.status, 200);
  // The first reply keeps the connection open.
  EXPECT_EQ(a.headers.value("connection"), "keep-alive");
  EXPECT_EQ(a.body, QByteArray(kDefaultVersion.data(), qsizetype(kDefaultVersion.size())));
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.body, "100");
  EXPECT_TRUE(data.isEmpty());

  // A real client reusing its connections.
  QNetworkAccessManager nam;
  for (const char* path : {"/en", "/pictures/186x105/1000.jpg", "/agent/getres.php?wid=1000", "/ru/favorites/3",
                           "/pictures/1280x1024/1000.jpg"}) {
    // QNetworkAccessManager reuses its connections across requests; the path drops its leading
    // slash because the base URL ends with one.
    QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(service_->baseUrl() + QString::fromLatin1(path).mid(1))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A 15 s guard ends the loop if no reply comes; isFinished then tells the two apart.
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(reply->isFinished()) << path;
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << path;
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << path;
    const QByteArray body = reply->readAll();
    EXPECT_EQ(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), body.size()) << path;
    // Each reply is deleted before the next request.
    delete reply;
  }
}

TEST_F(ServiceTest, ConcurrentClients) {
  // Several helper runs side by side: all start before any finishes reading.
  std::vector<std::unique_ptr<QTcpSocket>> socks;
  // All eight requests are written before any reply is read, so the service holds them at the same
  // time.
  const int kClients = 8;
  for (int i = 0; i < kClients; ++i) {
    auto s = std::make_unique<QTcpSocket>();
    s->connectToHost(QHostAddress::LocalHost, quint16(Port()));
    ASSERT_TRUE(s->waitForConnected(5000));
    s->write("GET /pictures/1920x1080/" + Num(1700 + i) + ".jpg HTTP/1.1\r\nConnection: close\r\n\r\n");
    s->waitForBytesWritten(1000);
    socks.push_back(std::move(s));
  }
  for (int i = 0; i < kClients; ++i) {
    QTcpSocket& s = *socks[i];
    QByteArray data;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(10000)) data += s.readAll();
    data += s.readAll();
    const Reply r = ParseReply(data);
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.length(), r.body.size()) << i;
    EXPECT_EQ(QImage::fromData(r.body, "JPEG").size(), QSize(1920, 1080)) << i;
  }
}

}  // namespace

// Ids of a --picture-file range offer the file's own size and serve the file unchanged; the
// catalogue answers the ids outside the range; a missing file or a bad range is refused.
TEST(ServiceOptions, PictureFileServesTheFileForItsIds) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString wide = dir.filePath("wide.jpg"), normal = dir.filePath("normal.jpg");
  // 300x200 gives exactly 1.5 and so is wide; the 299x200 copy gives about 1.495, normal.
  QImage img(300, 200, QImage::Format_RGB32);
  img.fill(0xFF336699u);
  ASSERT_TRUE(img.save(wide, "JPEG", 92));  // 1.5: wide
  ASSERT_TRUE(img.scaled(299, 200).save(normal, "JPEG", 92));
  // Ranges are "first-last=file"; a single id is written as a range from itself to itself.
  OwnService s({"--picture-file", "1000-1001=" + wide, "--picture-file", "900000-900000=" + normal});
  ASSERT_GT(s.port(), 0);
  // One record, "<WxH><kind>", then a newline.
  EXPECT_EQ(Get(s.port(), "/agent/getres.php?wid=1001").body, "<300x200><wide>\n");
  EXPECT_EQ(Get(s.port(), "/agent/getres.php?wid=900000").body, "<299x200><normal>\n");
  const Reply file = Get(s.port(), "/pictures/300x200/1000.jpg");
  EXPECT_EQ(file.status, 200);
  // The file's bytes are served unchanged.
  EXPECT_EQ(file.body, testsupport::ReadAll(wide));
  // Only the file's own size is offered for its ids.
  EXPECT_EQ(Get(s.port(), "/pictures/1920x1080/1000.jpg").status, 404);  // only the file's size
  // An id outside every range falls back to the catalogue's sizes.
  EXPECT_TRUE(Get(s.port(), "/agent/getres.php?wid=1002").body.startsWith("<1920x1080><wide>"));  // the catalogue

  // A reversed range, a range without a file and a missing file must each end the process with
  // code 2.
  for (const QStringList& args : {QStringList{"--picture-file", "5-1=" + wide}, QStringList{"--picture-file", "1-5"},
                                  QStringList{"--picture-file", "1-5=" + dir.filePath("missing.jpg")}}) {
    QProcess p;
    p.start(testsupport::StagePath("pavlune-service"), args);
    ASSERT_TRUE(p.waitForFinished(5000)) << args.join(' ').toStdString();
    EXPECT_EQ(p.exitCode(), 2) << args.join(' ').toStdString();
  }
}
