/*
 * Checks the demo at three levels: the made-up posts and files of Demo::scenario, the text lines
 * built from single values, and whole runs of Demo::run. The scenario tests pass the fixed time
 * kNow, so numbers, subjects and dates can be compared exactly. The run tests go through runDemo
 * and change one seam at a time, such as the scenario or the port, to reach a given ending. They
 * give the run a scratch folder of their own and check that it is empty afterwards.
 */
#include "testsupport/Demo.h"

#include "core/base/concurrency/Task.h"
#include "core/net/nntp/NNTPResponse.h"
#include "support/RoomyDisk.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "testsupport/Synthetic.h"
#include "testsupport/ZipFixtures.h"
#include "tests/testsupport/SampleKit.h"

#include <gtest/gtest.h>

#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

namespace plimsa::testsupport::test {
namespace {

// Fills in the free-space seam only when the test left it unset, so that the result does not hang
// on the disk of the machine. The context is new for each call, so no handler carries over between
// runs, and the limit of 120 seconds leaves room for a full download.
Demo::Summary runDemo(Demo::RunSeams seams = {}) {
  if (!seams.freeSpace) seams.freeSpace = plimsa::test::roomyDisk;
  asio::io_context context;
  return plimsa::test::runTask(context, Demo::run(std::move(seams)), std::chrono::seconds(120));
}

// Copies the overview bytes into a string of its own, so the text does not depend on the article's
// lifetime.
std::string overviewText(const SyntheticGroup::Article& article) { return std::string(asChars(article.overview)); }

TEST(DemoHoliday, TheArchiveIsExactly630000BytesInThreePieces) {
  const auto& files = Demo::holidayFiles();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "holiday/day-one.mkv");
  EXPECT_EQ(files[1].name, "holiday/day-two.mkv");
  EXPECT_EQ(files[2].name, "holiday/readme.txt");
  EXPECT_EQ(asChars(files[2].data), "Made-up files for Veldrian's demo mode.\n");
  // The contents are rebuilt from the file's own length, so this checks the bytes whatever size
  // the archive needed.
  EXPECT_EQ(files[0].data, Synthetic::bytes(files[0].data.size(), 100));
  EXPECT_EQ(files[1].data, Synthetic::bytes(files[1].data.size(), 101));
  // The subtraction is unsigned: day-two may equal day-one or be one byte longer, but if it were
  // shorter the difference would wrap to a huge number and fail.
  EXPECT_LE(files[1].data.size() - files[0].data.size(), 1u);
  // Compares addresses, not contents: both calls must return the same vector.
  EXPECT_EQ(&files, &Demo::holidayFiles()) << "built once";

  // Packs the files again here, to have an archive to compare with the pieces the scenario posts:
  // 3 x 210,000 = 630,000 bytes.
  std::vector<ZipFixtures::Entry> entries;
  for (const auto& file : files) entries.push_back({file.name, file.data});
  const Bytes archive = ZipFixtures::stored(entries);
  ASSERT_EQ(archive.size(), 630000u);

  const auto demo = Demo::scenario(kNow);
  Bytes joined;
  for (const char* name : {"holiday.zip.001", "holiday.zip.002", "holiday.zip.003"}) {
    const auto& piece = demo.originals.at(name);
    EXPECT_EQ(piece.size(), 210000u) << name;
    // Appended in name order, since the pieces are plain cuts of the archive and only join up in
    // that order.
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(joined, archive);
  EXPECT_EQ(demo.originals.at("holiday.par2"), Synthetic::bytes(40000, 103));
  EXPECT_EQ(demo.originals.at("holiday.vol00+01.par2"), Synthetic::bytes(40000, 104));
}

TEST(DemoScenario, PostsBothSetsInOrderFromFiveBillion) {
  const auto demo = Demo::scenario(kNow);
  EXPECT_EQ(demo.group->name(), "alt.binaries.veldrian.demo");
  EXPECT_EQ(demo.originals.size(), 9u);
  EXPECT_EQ(demo.pictureNames, (std::vector<std::string>{"beach1.png", "beach2.png", "beach3.png", "beach4.png"}));
  // The pixel byte counts below are width x height x 3: 96 x 64 x 3 = 18,432 and 240 x 180 x 3 =
  // 129,600. The total is 17 holiday articles plus 4 x 3 picture articles, 29.
  const auto& articles = demo.group->articles();
  // 5 + 5 + 5 + 1 + 1 holiday parts, then the pictures: three small ones (18,432 pixel
  // bytes) in three parts of 8,000 each and beach4.png (129,600 pixel bytes) in three
  // parts of 60,000.
  ASSERT_EQ(articles.size(), 29u);
  // Numbers run without gaps from 5000000000 to 5000000028, beyond the range of 32 bits, so a
  // narrowed article number would show here.
  for (std::size_t i = 0; i < articles.size(); ++i) {
    EXPECT_EQ(articles[i].number, 5000000000 + static_cast<std::int64_t>(i));
    ASSERT_TRUE(articles[i].body);
    const auto over = overOf(overviewText(articles[i]));
    EXPECT_EQ(over.from, Demo::poster);
    EXPECT_EQ(over.bytes, static_cast<std::int64_t>(articles[i].body->size()));
    // Whole division with a floor of one: 8,300 bytes give 63 lines, and 100 bytes give 1 rather
    // than 0.
    EXPECT_EQ(over.lines, std::max<std::int64_t>(1, over.bytes / 130));
    EXPECT_EQ(over.messageID, "<" + articles[i].messageID + ">");
  }
  // Positions follow from the part counts: the three zip pieces take 0 to 14, the par2 files 15
  // and 16, and the pictures start at 17 with three articles each, so beach1.png ends at 19 and
  // beach4.png at 28.
  const auto first = overOf(overviewText(articles[0]));
  EXPECT_EQ(first.subject, "Holiday set [1/5] - \"holiday.zip.001\" yEnc (1/5)");
  EXPECT_EQ(first.date, Synthetic::rfcDate(kNow - 7200 + 1));
  EXPECT_EQ(overOf(overviewText(articles[15])).subject, "Holiday set [4/5] - \"holiday.par2\" yEnc (1/1)");
  EXPECT_EQ(overOf(overviewText(articles[16])).subject, "Holiday set [5/5] - \"holiday.vol00+01.par2\" yEnc (1/1)");
  // The fifth file's only part is dated 240 seconds after the first file's first part, which fits
  // 60 seconds for each of the four files before it. The last second added is the part number.
  EXPECT_EQ(overOf(overviewText(articles[16])).date, Synthetic::rfcDate(kNow - 7200 + 240 + 1));
  EXPECT_EQ(overOf(overviewText(articles[17])).subject, "Beach pictures [1/4] - \"beach1.png\" yEnc (1/3)");
  EXPECT_EQ(overOf(overviewText(articles[17])).date, Synthetic::rfcDate(kNow - 3600 + 30 + 1));
  EXPECT_EQ(overOf(overviewText(articles[19])).subject, "Beach pictures [1/4] - \"beach1.png\" yEnc (3/3)");
  EXPECT_EQ(overOf(overviewText(articles[28])).subject, "Beach pictures [4/4] - \"beach4.png\" yEnc (3/3)");
}

TEST(DemoScenario, TwoScenariosOfTheSameNowAreIdentical) {
  const auto one = Demo::scenario(kNow);
  const auto two = Demo::scenario(kNow);
  // Compares the shared pointers, so equal contents in the lines below cannot come from one group
  // handed out twice.
  EXPECT_NE(one.group, two.group) << "a new group on every call";
  EXPECT_EQ(one.group->articles(), two.group->articles());
  EXPECT_EQ(one.group->next(), two.group->next());
  EXPECT_EQ(one.originals, two.originals);
  EXPECT_EQ(one.group->articles().front().number, 5000000000);
}

TEST(DemoScenario, TheBrightBeachPicture) {
  const auto demo = Demo::scenario(kNow);
  QImage image;
  const auto& png = demo.originals.at("beach4.png");
  // An assertion, because the pixel reads further down need a decoded image.
  ASSERT_TRUE(image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));
  ASSERT_EQ(image.width(), 240);
  ASSERT_EQ(image.height(), 180);
  const auto rgb = [&](int x, int y) {
    const QRgb p = image.pixel(x, y);
    return std::array<int, 3>{qRed(p), qGreen(p), qBlue(p)};
  };
  EXPECT_EQ(rgb(0, 0), (std::array<int, 3>{0xFA, 0xF8, 0xF0}));
  EXPECT_EQ(rgb(20, 0), (std::array<int, 3>{0xF2, 0xF4, 0xFA}));
  // In column 0 the background changes every 20 rows, so the reference pixel is taken from row 0
  // at x = 0 or x = 20. Row 113 has 113 % 40 = 33 and is compared with x = 20: red 0xF2 + 5 =
  // 0xF7. Row 120 has 0 and is compared with x = 0: red 0xFA + 5 = 0xFF, the highest value a
  // channel can hold.
  for (int y = 113; y < 180; ++y) {
    const auto top = rgb(0, y % 40 < 20 ? 0 : 20);
    EXPECT_EQ(rgb(0, y)[0], top[0] + 5) << y;
    EXPECT_EQ(rgb(0, y)[1], top[1] + 5) << y;
  }
}

TEST(DemoLines, SetLines) {
  struct Case {
    SetRow row;
    std::string line;
  };
  // Takes the file total before the files seen, but the parts seen before the parts total; swapped
  // arguments would still compile.
  const auto row = [](std::int64_t fileTotal, std::int64_t filesSeen, std::int64_t partsSeen, std::int64_t partsTotal,
                      std::int64_t par2, std::int64_t bytes) {
    SetRow r;
    r.name = "Holiday set";
    r.fileTotal = fileTotal;
    r.filesSeen = filesSeen;
    r.partsSeen = partsSeen;
    r.partsTotal = partsTotal;
    r.par2Files = par2;
    r.bytes = bytes;
    return r;
  };
  // The percentage combines parts and files: 10 of 20 parts and 4 of 5 files give 50 % x 4/5 = 40
  // %. Two of three parts give 66, rounded down. More parts than expected stop at 100, and a total
  // of zero gives 0 instead of a division by zero. A file total below the files seen is raised to
  // them, so 2 becomes 4. The byte figures fit 97 % rounded down: 1000 gives 970 and 99 gives 96.
  const Case cases[] = {
      {row(5, 5, 17, 17, 2, 1000), "set: Holiday set | 5 of 5 files | 100 % | par2 yes | about 970 bytes"},
      {row(5, 4, 10, 20, 0, 99), "set: Holiday set | 4 of 5 files | 40 % | par2 no | about 96 bytes"},
      {row(2, 4, 10, 10, 0, 0), "set: Holiday set | 4 of 4 files | 100 % | par2 no | about 0 bytes"},
      {row(5, 5, 30, 17, 0, 0), "set: Holiday set | 5 of 5 files | 100 % | par2 no | about 0 bytes"},
      {row(5, 5, 3, 0, 0, 0), "set: Holiday set | 5 of 5 files | 0 % | par2 no | about 0 bytes"},
      {row(0, 0, 3, 3, 0, 0), "set: Holiday set | 0 of 0 files | 0 % | par2 no | about 0 bytes"},
      {row(3, 3, 2, 3, 0, 0), "set: Holiday set | 3 of 3 files | 66 % | par2 no | about 0 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(Demo::setLine(c.row), c.line);
}

TEST(DemoLines, DoorTexts) {
  DoorStatus ready;
  ready.kind = DoorStatus::Kind::ready;
  ready.text = "Hello";
  DoorStatus refused;
  refused.kind = DoorStatus::Kind::refused;
  refused.code = 502;
  refused.text = "Go away";
  DoorStatus failed;
  failed.kind = DoorStatus::Kind::failed;
  failed.text = "No way in.";
  DoorStatus busy;
  busy.kind = DoorStatus::Kind::busy;
  EXPECT_EQ(Demo::doorText(ready), "ready(posting: false, text: \"Hello\")");
  // Only the posting flag changes, so the two expected texts differ in that one word.
  ready.posting = true;
  EXPECT_EQ(Demo::doorText(ready), "ready(posting: true, text: \"Hello\")");
  EXPECT_EQ(Demo::doorText(refused), "refused(code: 502, text: \"Go away\")");
  EXPECT_EQ(Demo::doorText(failed), "failed(\"No way in.\")");
  EXPECT_EQ(Demo::doorText(busy), "busy");
  // A status that nobody has filled in must read as a door that is not running.
  EXPECT_EQ(Demo::doorText(DoorStatus{}), "notRunning");
}

TEST(DemoRun, RunsTheWholeCoreEndToEnd) {
  plimsa::test::ScratchFolder scratch;
  Demo::RunSeams seams;
  seams.temporaryFolder = scratch.path();
  const auto summary = runDemo(seams);
  // The lines are joined first, so that a failed expectation can show the whole run.
  std::string all;
  for (const auto& line : summary.lines) all += line + "\n";
  EXPECT_TRUE(summary.ok) << all;
  std::cout << all;
  ASSERT_EQ(summary.lines.size(), 12u) << all;
  const auto& l = summary.lines;
  EXPECT_TRUE(std::regex_match(l[0], std::regex(R"(door: 127\.0\.0\.1:\d+ \(fake server, synthetic data\))"))) << l[0];
  EXPECT_EQ(l[1], "door check: ready(posting: false, text: \"Stand-in news server, made-up posts\")");
  EXPECT_EQ(l[2], "groups listed: 1");
  // The 29 segments are the scenario's 29 articles, and the 9 files are 5 of the holiday set and 4
  // pictures.
  EXPECT_EQ(l[3], "headers: finished, 29 lines, 29 segments, 9 files, 2 sets");
  // Newest first: the pictures were posted last. The library names the holiday set by its
  // file names.
  EXPECT_EQ(l[4].rfind("set: Beach pictures | 4 of 4 files | 100 % | par2 no | about ", 0), 0u) << l[4];
  // rfind with position 0 tests for a prefix; the size after "about" is left open because it
  // depends on the encoded articles.
  EXPECT_EQ(l[5].rfind("set: holiday | 5 of 5 files | 100 % | par2 yes | about ", 0), 0u) << l[5];
  EXPECT_TRUE(std::regex_match(l[6], std::regex(R"(download: done, 5 of 5 files, \d+ bytes)"))) << l[6];
  EXPECT_EQ(l[7], "byte-exact files: 5 of 5");
  // The pattern asks for at least two digits without a leading zero, so an empty result, "0
  // bytes", fails.
  EXPECT_TRUE(std::regex_match(l[8], std::regex(R"(nzb: [1-9]\d+ bytes)"))) << l[8];
  const auto beach1 = Demo::scenario(kNow).originals.at("beach1.png");
  EXPECT_EQ(l[9], "preview: beach1.png, " + std::to_string(beach1.size()) + " bytes, 96x64, equal to original: true");
  // The connection counts may vary from run to run. The two zeros may not: the client must send
  // nothing before the server has greeted it.
  const std::regex counters(R"(server saw \d+ connections, at most \d+ at once, 0 early commands, 0 bytes before)"
                            R"( a greeting)");
  EXPECT_TRUE(std::regex_match(l[10], counters)) << l[10];
  EXPECT_EQ(l[11], "DEMO OK");
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "the run's folder is gone";
}

TEST(DemoRun, AGroupWithoutTheBeachPicturesEndsWithoutAVerdict) {
  plimsa::test::ScratchFolder scratch;
  Demo::RunSeams seams;
  seams.temporaryFolder = scratch.path();
  // Stands in for Demo::scenario and gets the run's own time, so the posts are as old as the run
  // expects.
  seams.scenario = [](std::int64_t now) {
    // The holiday set alone.
    auto full = Demo::scenario(now);
    auto group = std::make_shared<SyntheticGroup>(full.group->name(), 5000000000);
    for (const auto& article : full.group->articles()) {
      const auto over = overOf(overviewText(article));
      // Keeps articles 0 to 16. Their numbers and message-ids stay the same, but all of them get
      // the date now - 7200 instead of the staggered ones.
      if (over.subject.rfind("Holiday", 0) != 0) continue;
      group->addRaw(asBytes(over.subject), asBytes(over.from), now - 7200, over.bytes, article.messageID, article.body,
                    article.number);
    }
    // Only the group is replaced; the originals still include the pictures, which are no longer
    // posted.
    full.group = group;
    return full;
  };
  const auto summary = runDemo(seams);
  EXPECT_FALSE(summary.ok);
  ASSERT_FALSE(summary.lines.empty());
  // Just the last line is compared, as this test is about how the run ends and not about the lines
  // before it.
  EXPECT_EQ(summary.lines.back(), "FAIL: expected sets not found");
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST(DemoRun, AServerWithoutTheDemoGroupEndsAtTheGroupSearch) {
  plimsa::test::ScratchFolder scratch;
  Demo::RunSeams seams;
  seams.temporaryFolder = scratch.path();
  seams.scenario = [](std::int64_t now) {
    auto other = Demo::scenario(now);
    // The server still has one group, so the listing works and only the search by name fails.
    other.group = std::make_shared<SyntheticGroup>("alt.binaries.elsewhere", 1);
    other.group->addRaw(asBytes("Something else"), asBytes(Demo::poster), now - 60, 100);
    return other;
  };
  const auto summary = runDemo(seams);
  EXPECT_FALSE(summary.ok);
  // Four lines mean that the run stopped there: door, door check, group count and the failure,
  // with no header line.
  ASSERT_EQ(summary.lines.size(), 4u);
  EXPECT_EQ(summary.lines[2], "groups listed: 1");
  EXPECT_EQ(summary.lines[3], "FAIL: group not found");
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST(DemoRun, AServerThatCannotStartLeavesNoFolderAndThrows) {
  // A port already taken on the loopback address.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  // Assertions, because without a socket that really holds a port the run would have nothing to
  // collide with.
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is still zero, so the system picks a free one, which getsockname then
  // reads back.
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);

  plimsa::test::ScratchFolder scratch;
  Demo::RunSeams seams;
  seams.temporaryFolder = scratch.path();
  // The port comes back in network byte order, while the seam takes a plain number.
  seams.port = ntohs(address.sin_port);
  // The error has to come out of runDemo itself, through the task, rather than end up as a FAIL
  // line in a summary.
  EXPECT_THROW(runDemo(seams), FakeNNTPServer::StartError);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
  ::close(taken);
}

}  // namespace
}  // namespace plimsa::testsupport::test
