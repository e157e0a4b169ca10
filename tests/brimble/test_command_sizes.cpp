// The command grammar, the sizes reply, the choice of size and fitting, and the fit geometry.
#include "Command.h"
#include "Sizes.h"

#include <gtest/gtest.h>

using namespace brimble;

TEST(Command, VerbsAndArguments) {
  struct Case {
    QString text;
    Verb verb;
    QString argument;
  };
  const Case cases[] = {
      {"brimble:123", Verb::Brimble, "123"},
      {"BRIMBLE:123", Verb::Brimble, "123"},
      {"AskToWall:77", Verb::AskToWall, "77"},
      {"setlocal:2.5", Verb::SetLocal, "2.5"},
      {"addtowall:9", Verb::AddToWall, "9"},
      {"delonefav:9", Verb::DelOneFav, "9"},
      {"xyz autochange:5", Verb::AutoChange, "xyz 5"},      // anywhere; the id is what is left
      {"12AutoChange:34", Verb::AutoChange, "1234"},
      {"brimble:1brimble:2", Verb::Brimble, "12"},          // every occurrence goes
      {"asktowall:autochange:1", Verb::AskToWall, "autochange:1"},  // earlier verb wins
      {"uninstall", Verb::Uninstall, ""},
      {"uninstall ", Verb::None, ""},
      {"Uninstall", Verb::None, ""},
      {"x brimble:1", Verb::None, ""},                     // only at the start
      {"", Verb::None, ""},
      {"brimble:", Verb::Brimble, ""},
  };
  for (const Case& c : cases) {
    const Command cmd = ParseCommand(c.text);
    EXPECT_EQ(cmd.verb, c.verb) << c.text.toStdString();
    EXPECT_EQ(cmd.argument, c.argument) << c.text.toStdString();
  }
}

TEST(Command, TextFromArguments) {
  EXPECT_EQ(CommandText({" brimble:123"}), "brimble:123");
  EXPECT_EQ(CommandText({"  addtowall:5 "}), "addtowall:5 ");  // only the blanks before the verb
  EXPECT_EQ(CommandText({"autochange:1", "2"}), "autochange:1 2");
  EXPECT_EQ(CommandText({}), "");
}

TEST(Command, PlainIds) {
  for (const char* good : {"123", "0042", "a b", "x.y", "...", "1.bmp"}) EXPECT_TRUE(IsPlainId(good)) << good;
  for (const QString& bad : {QString(), QString("."), QString(".."), QString("../1"), QString("a/b"),
                            QString("a\\b"), QString("1\n"), QString("1\t2"), QString(QChar(0)) + "1",
                            QString("1") + QChar(0x7F), QString("1") + QChar(0x85)})
    EXPECT_FALSE(IsPlainId(bad)) << bad.toStdString();
  // The id's bitmap name "<id>.bmp" must fit in 255 bytes: ids of at most 251 bytes.
  EXPECT_TRUE(IsPlainId(QString(251, '1')));
  EXPECT_FALSE(IsPlainId(QString(252, '1')));
  EXPECT_TRUE(IsPlainId(QString(125, QChar(0x044F)) + "1"));  // 251 bytes
  EXPECT_FALSE(IsPlainId(QString(126, QChar(0x044F))));       // 252 bytes
  EXPECT_FALSE(IsPlainId(QString(70000, '1')));
}

TEST(Command, LocalPhotoNumber) {
  EXPECT_EQ(LocalPhotoNumber("2.5"), 2);
  EXPECT_EQ(LocalPhotoNumber("3.5"), 4);
  EXPECT_EQ(LocalPhotoNumber("  7abc"), 7);
  EXPECT_EQ(LocalPhotoNumber(""), 0);
  EXPECT_EQ(LocalPhotoNumber("1e30"), 0);
}

namespace {
const QString kThreePairs = "<1920x1080><wide><1680x1050><wide><1600x1200><normal>";
}

TEST(Sizes, ParseReply) {
  const SizeList s = ParseSizes(" junk <1920x1080> between <wide>\r\n<1600X1200><Normal>");
  ASSERT_EQ(s.entries.size(), 2);
  EXPECT_EQ(s.entries[0].ResText, "1920x1080");
  EXPECT_EQ(s.entries[0].Width, 1920);
  EXPECT_EQ(s.entries[0].Height, 1080);
  EXPECT_EQ(s.entries[0].Kind, "wide");
  EXPECT_EQ(s.entries[1].ResText, "1600X1200");  // kept as received
  EXPECT_EQ(s.entries[1].Width, 1600);
  EXPECT_EQ(s.entries[1].Height, 1200);
  EXPECT_EQ(s.widestWide, 0);
  EXPECT_EQ(s.widestNormal, 1);  // "Normal" counts as normal
}

TEST(Sizes, ParseEdges) {
  EXPECT_TRUE(ParseSizes("").entries.isEmpty());
  EXPECT_TRUE(ParseSizes("no tags").entries.isEmpty());
  // An unclosed last tag ends the parse; the pairs before it stay.
  EXPECT_EQ(ParseSizes("<800x600><normal><1024x768><nor").entries.size(), 1);
  EXPECT_EQ(ParseSizes("<800x600><normal><1024x768").entries.size(), 1);
  // Numbers: leading digits, no x gives width 0, a fraction rounds half to even.
  const SizeList s = ParseSizes("<abc><wide><1000><wide><800.5x600.5><normal>");
  ASSERT_EQ(s.entries.size(), 3);
  EXPECT_EQ(s.entries[0].Width, 0);
  EXPECT_EQ(s.entries[1].Width, 0);
  EXPECT_EQ(s.entries[1].Height, 1000);
  EXPECT_EQ(s.entries[2].Width, 800);
  EXPECT_EQ(s.entries[2].Height, 600);
  // Any kind word but normal is wide; equal widths: the first stays the widest.
  const SizeList k = ParseSizes("<1920x1200><panorama><1920x1080><wide>");
  EXPECT_EQ(k.widestWide, 0);
  EXPECT_EQ(k.widestNormal, -1);
}

TEST(Sizes, ChoiceTable) {
  struct Case {
    QString reply;
    int w, h;
    Fitting fitting;
    int index;
  };
  const QString normalOnly = "<1600x1200><normal><2048x1536><normal><1280x960><normal>";
  const QString wideOnly = "<1920x1080><wide><1680x1050><wide><2560x1600><wide>";
  const Case cases[] = {
      {kThreePairs, 1920, 1080, Fitting::Exact, 0},
      {kThreePairs, 1280, 1024, Fitting::ToScreen, 2},  // ratio 1.25: the normal entry
      {kThreePairs, 1440, 960, Fitting::ToScreen, 0},   // ratio exactly 1.5 is wide
      {kThreePairs, 1600, 1200, Fitting::Exact, 2},
      {normalOnly, 1920, 1080, Fitting::NormalToWide, 1},
      {wideOnly, 1280, 1024, Fitting::WideToNormal, 2},
      {"", 1920, 1080, Fitting::None, -1},
  };
  for (const Case& c : cases) {
    const SizeChoice choice = ChooseSize(ParseSizes(c.reply), c.w, c.h);
    EXPECT_EQ(choice.fitting, c.fitting) << c.reply.toStdString() << " " << c.w << "x" << c.h;
    EXPECT_EQ(choice.index, c.index) << c.reply.toStdString() << " " << c.w << "x" << c.h;
  }
}

TEST(Sizes, FittingEntry) {
  const auto wide = ParseSizes("<1920x1200><wide><2560x1600><wide><1920x1080><wide>").entries;
  // The narrowest wider than the screen, the first of equals.
  EXPECT_EQ(ChooseFittingEntry(Fitting::ToScreen, wide, 1680, 1050, 1), 0);
  // None wider: the handed widest.
  EXPECT_EQ(ChooseFittingEntry(Fitting::ToScreen, wide, 2560, 1440, 1), 1);
  // Kind compared exactly, letter case included.
  const auto mixed = ParseSizes("<1920x1200><Wide><2560x1600><wide>").entries;
  EXPECT_EQ(ChooseFittingEntry(Fitting::ToScreen, mixed, 1680, 1050, 1), 1);
  // Normal to wide: narrowest wider than the screen, whatever the kind.
  const auto normal = ParseSizes("<1600x1200><normal><2048x1536><normal><1280x960><normal>").entries;
  EXPECT_EQ(ChooseFittingEntry(Fitting::NormalToWide, normal, 1920, 1080, 1), 1);
  // Wide to normal: the lowest taller than the screen.
  const auto wideOnly = ParseSizes("<1920x1080><wide><1680x1050><wide><2560x1600><wide>").entries;
  EXPECT_EQ(ChooseFittingEntry(Fitting::WideToNormal, wideOnly, 1280, 1024, 2), 1);
}

TEST(Sizes, FitGeometryOfTheWorkedExamples) {
  const FitGeometry a = ComputeFit(Fitting::NormalToWide, 2048, 1536, 1920, 1080);
  EXPECT_EQ(a.targetW, 1920);
  EXPECT_EQ(a.targetH, 1440);
  EXPECT_EQ(a.cropX, 0);
  EXPECT_EQ(a.cropY, 180);
  const FitGeometry b = ComputeFit(Fitting::WideToNormal, 1680, 1050, 1280, 1024);
  EXPECT_EQ(b.targetW, 1638);  // 1638.4
  EXPECT_EQ(b.targetH, 1024);
  EXPECT_EQ(b.cropX, 179);
  EXPECT_EQ(b.cropY, 0);
  const FitGeometry c = ComputeFit(Fitting::ToScreen, 2560, 1600, 2560, 1440);
  EXPECT_EQ(c.targetW, 2560);
  EXPECT_EQ(c.targetH, 1440);
  // An odd surplus: (N - H) / 2 = 60.5 rounds to 60.
  const FitGeometry d = ComputeFit(Fitting::NormalToWide, 1000, 800, 1000, 679);
  EXPECT_EQ(d.targetH, 800);
  EXPECT_EQ(d.cropY, 60);
  const FitGeometry e = ComputeFit(Fitting::NormalToWide, 1000, 800, 1000, 677);
  EXPECT_EQ(e.cropY, 62);  // 61.5 rounds to 62
}
