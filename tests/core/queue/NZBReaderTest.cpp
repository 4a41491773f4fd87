#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "NZBTestFiles.h"
#include "core/queue/NZBError.h"
#include "core/queue/NZBReader.h"

namespace plimsa {
namespace {

using test::engineLimits;
using test::nzbDocument;
using test::writeFile;

// Both lists keep what was delivered in the order it came, so a test can tell a head given twice
// from one given once.
struct Read {
  std::vector<NZBHead> heads;
  std::vector<NZBFileEntry> files;
};

class NZBReaderTest : public ::testing::Test {
 protected:
  // Declared before path, whose initialiser calls folder.file(). Members are built in declaration
  // order, so swapping the two would use folder before it exists.
  test::ScratchFolder folder;
  std::string path = folder.file("test.nzb");

  // Overwrites the same path on each call, so one test can read several documents in a row.
  Read read(const std::string& document, NZBLimits limits = engineLimits()) {
    writeFile(path, document);
    return readFile(limits);
  }
  // Reads whatever is at path already, for tests that prepare the file themselves or pass a stop
  // check. An exception from the reader leaves before out is returned, so entries gathered up to a
  // refusal are lost to the test.
  Read readFile(NZBLimits limits = engineLimits(), NZBReader::StopCheck stop = {}) {
    Read out;
    NZBReader reader(path, limits, std::move(stop));
    reader.read([&](const NZBHead& head) { out.heads.push_back(head); },
                [&](NZBFileEntry entry) { out.files.push_back(std::move(entry)); });
    return out;
  }
  // The sentence the reader refuses the document with.
  std::string refusal(const std::string& document, NZBLimits limits = engineLimits()) {
    try {
      // The result is dropped, since only the throw matters here. An exception that is not an
      // NZBError is not turned into text and fails the test.
      read(document, limits);
    } catch (const NZBError& e) {
      return e.what();
    }
    // Reached when the document was accepted. A comparison with an expected sentence then fails
    // and prints this marker.
    return "(read)";
  }
};

// The form without a line number. The tests expect it for an entity declaration near the start of
// the file and for a stretch of more than 65536 bytes without "<"; faults found while parsing get
// the form from notAtLine().
const std::string kNotAnNZB = "This is not an NZB file Veldrian can read. Nothing was added.";
// Lines count from 1 over the whole document, declaration included, so a fault in the first body
// line of an nzbDocument is notAtLine(3).
std::string notAtLine(int line) {
  return "This is not an NZB file Veldrian can read: it stops making sense at line " + std::to_string(line) +
         ". Nothing was added.";
}

// Text in meta, group and segment is trimmed, and entities such as &lt; are decoded in attributes
// and text alike. The meta of type "other" leaves no trace in the head.
TEST_F(NZBReaderTest, ReadsTheElementsOfTheFormat) {
  const auto r = read(nzbDocument(
      " <head>\n  <meta type=\"title\"> My Title </meta>\n  <meta type=\"password\">pw</meta>\n"
      "  <meta type=\"category\">TV</meta>\n  <meta type=\"other\">x</meta>\n </head>\n"
      " <file poster=\"Ann &lt;ann@example.com&gt;\" date=\"1700000000\" subject=\"&quot;a.rar&quot; yEnc (1/2)\">\n"
      "  <groups><group> alt.binaries.a </group><group>alt.binaries.b</group></groups>\n"
      "  <segments>\n   <segment bytes=\"700\" number=\"2\"> &lt;id2@example.com&gt; </segment>\n"
      "   <segment bytes=\"600\" number=\"1\">id1@example.com</segment>\n  </segments>\n </file>\n"
      " <file subject=\"second\"><segments><segment>only@x</segment></segments></file>\n"));
  ASSERT_EQ(r.heads.size(), 1u);
  EXPECT_EQ(r.heads[0], (NZBHead{"My Title", "pw", "TV"}));
  ASSERT_EQ(r.files.size(), 2u);
  const auto& a = r.files[0];
  EXPECT_EQ(a.subject, "\"a.rar\" yEnc (1/2)");
  EXPECT_EQ(a.poster, "Ann <ann@example.com>");
  EXPECT_EQ(a.date, 1700000000);
  EXPECT_EQ(a.groups, (std::vector<std::string>{"alt.binaries.a", "alt.binaries.b"}));
  // The braces hold number, bytes and message-id. Segments stay in document order, so part 2 comes
  // before part 1, and a message-id keeps its angle brackets when the text has them.
  EXPECT_EQ(a.segments, (std::vector<NZBSegment>{{2, 700, "<id2@example.com>"}, {1, 600, "id1@example.com"}}));
  // Missing attributes and groups do not refuse a file: numbers fall back to 0, texts and lists to
  // empty.
  const auto& b = r.files[1];
  EXPECT_EQ(b.poster, "");
  EXPECT_EQ(b.date, 0);
  EXPECT_TRUE(b.groups.empty());
  EXPECT_EQ(b.segments, (std::vector<NZBSegment>{{0, 0, "only@x"}}));
}

// Elements are recognised by their local name, whatever the prefix or namespace, and without
// regard to letter case. The type value "TITLE" counts as title too.
TEST_F(NZBReaderTest, NamespacesPrefixesAndLetterCase) {
  const auto prefixed = read(
      "<?xml version=\"1.0\"?>\n<n:nzb xmlns:n=\"urn:some\"><n:head><n:meta type=\"TITLE\">T</n:meta></n:head>"
      "<n:file subject=\"s\"><n:groups><n:group>g</n:group></n:groups><n:segments><n:segment bytes=\"1\" "
      "number=\"1\">a@b</n:segment></n:segments></n:file></n:nzb>");
  ASSERT_EQ(prefixed.files.size(), 1u);
  EXPECT_EQ(prefixed.heads[0].title, "T");
  EXPECT_EQ(prefixed.files[0].segments.size(), 1u);

  const auto upper = read("<NZB><FILE Subject=\"ignored\" poster=\"p\"><Segments><SEGMENT bytes=\"5\" "
                          "number=\"1\">m@x</SEGMENT></Segments></FILE></NZB>");
  ASSERT_EQ(upper.files.size(), 1u);
  EXPECT_EQ(upper.files[0].subject, "");  // attribute names are matched exactly
  EXPECT_EQ(upper.files[0].poster, "p");
  EXPECT_EQ(upper.files[0].segments, (std::vector<NZBSegment>{{1, 5, "m@x"}}));
}

TEST_F(NZBReaderTest, HeadFieldsAndGroups) {
  std::string groups;
  for (int i = 1; i <= 70; ++i) groups += "<group>g" + std::to_string(i) + "</group>";
  const std::string longPassword(2000, 'p');
  const auto r = read(nzbDocument("<head><meta type=\"title\">  </meta><meta type=\"title\">first</meta>"
                                  "<meta type=\"Title\">second</meta><meta type=\"password\">" +
                                  longPassword + "</meta><meta>no type</meta></head>"
                                  "<file><groups><group>  </group>" +
                                  groups + "</groups></file>"));
  // The blank title does not count, so "first" is taken, and the later "second" does not replace
  // it.
  EXPECT_EQ(r.heads[0].title, "first");
  // A password of 2000 characters is cut to 1024, not refused, unlike an overlong subject or
  // poster.
  EXPECT_EQ(r.heads[0].password, std::string(1024, 'p'));
  EXPECT_FALSE(r.heads[0].category);
  ASSERT_EQ(r.files.size(), 1u);
  // The blank group takes no place in the list. Of g1 to g70 the first 64 stay, and g65 to g70 are
  // dropped without an error.
  EXPECT_EQ(r.files[0].groups.size(), 64u);
  EXPECT_EQ(r.files[0].groups.front(), "g1");
  EXPECT_EQ(r.files[0].groups.back(), "g64");
}

// A number counts only if the whole text is an integer that fits: "1.5e9", "12a", " 2" with its
// leading space, the empty text and the 20-digit value all give 0. A sign is accepted, so "+40"
// gives 40. Negative values pass through unchanged, so code using the entries must be ready for
// them.
TEST_F(NZBReaderTest, NumbersInAttributes) {
  const auto r = read(nzbDocument(
      "<file date=\"1.5e9\"><segments>"
      "<segment bytes=\"12a\" number=\"-3\">a@b</segment>"
      "<segment bytes=\"+40\" number=\"99999999999999999999\">c@d</segment>"
      "<segment bytes=\"\" number=\" 2\">e@f</segment></segments></file>"
      "<file date=\"-20\"/>"));
  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files[0].date, 0);
  EXPECT_EQ(r.files[0].segments,
            (std::vector<NZBSegment>{{-3, 0, "a@b"}, {0, 40, "c@d"}, {0, 0, "e@f"}}));
  EXPECT_EQ(r.files[1].date, -20);
}

// A child element ends the collecting, so "tail" is lost and the message-id stays "a@b". CDATA is
// not collected either, yet its segment is still delivered, with an empty message-id.
TEST_F(NZBReaderTest, OnlyTheTextBeforeAChildIsCollected) {
  const auto r = read(nzbDocument("<file><segments>"
                                  "<segment number=\"1\">a@b<x/>tail</segment>"
                                  "<segment number=\"2\"><![CDATA[c@d]]></segment>"
                                  "</segments></file>"));
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0].segments, (std::vector<NZBSegment>{{1, 0, "a@b"}, {2, 0, ""}}));
}

// No file element follows the head here, so the end of the document has to bring it out.
TEST_F(NZBReaderTest, AHeadWithoutFilesIsGivenOnceAtTheEnd) {
  const auto r = read(nzbDocument("<head><meta type=\"title\">t</meta></head>"));
  EXPECT_EQ(r.heads.size(), 1u);
  EXPECT_TRUE(r.files.empty());
}

TEST_F(NZBReaderTest, HostileAndBrokenFiles) {
  struct Case {
    // Printed when a comparison fails, to tell the cases of the one loop apart.
    const char* what;
    std::string document;
    std::string sentence;
  };
  // One byte shorter than the refused text in the table. It is read after the loop to pin the
  // limit from the allowed side.
  const std::string segment4096 =
      nzbDocument("<file><segments><segment>" + std::string(4096, 'x') + "</segment></segments></file>");
  const std::vector<Case> cases = {
      {"an entity declaration", "<?xml version=\"1.0\"?>\n<!DOCTYPE nzb [<!ENTITY e \"x\">]>\n<nzb></nzb>", kNotAnNZB},
      {"a billion laughs",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
       "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\"><!ENTITY lol3 "
       "\"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>\n<nzb>&lol3;</nzb>",
       kNotAnNZB},
      {"a 4097-byte segment text",
       nzbDocument("<file><segments><segment>" + std::string(4097, 'x') + "</segment></segments></file>"),
       "This NZB is too large for Veldrian (a text of more than 4096 characters). Nothing was added."},
      {"a 4097-byte subject", nzbDocument("<file subject=\"" + std::string(4097, 's') + "\"/>"),
       "This NZB is too large for Veldrian (a subject of more than 4096 characters). Nothing was added."},
      {"a 4097-byte poster", nzbDocument("<file poster=\"" + std::string(4097, 'p') + "\"/>"),
       "This NZB is too large for Veldrian (a poster name of more than 4096 characters). Nothing was added."},
      {"another root", "<?xml version=\"1.0\"?>\n\n<html><body/></html>", notAtLine(3)},
      {"not XML at all", "hello\nworld", notAtLine(1)},
      {"an empty document", "\n", notAtLine(2)},
      {"broken XML", nzbDocument("<file>\n<segments>\n</file>"), notAtLine(5)},
      {"an undefined entity", nzbDocument("<file subject=\"&nope;\"/>"), notAtLine(3)},
      {"a stretch of 65537 bytes without a tag", "<nzb>" + std::string(65533, ' ') + "</nzb>", kNotAnNZB},
      {"33 attributes",
       [] {
         std::string attributes;
         // The names a0 to a32 all differ, because a repeated attribute name is an XML error of
         // its own and would hide the count check.
         for (int i = 0; i < 33; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
         return nzbDocument("<file" + attributes + "/>");
       }(),
       notAtLine(3)},
      {"200000 levels", nzbDocument([] {
         std::string deep;
         for (int i = 0; i < 200000; ++i) deep += "<a>";
         return deep;
       }()),
       notAtLine(3)},
      // Well-formed, so only the depth rule refuses it, at the line where the 17th level opens.
      {"17 levels", nzbDocument(std::string("<a><b><c><d><e><f><g><h><i><j><k><l><m><n><o>\n<p></p>\n") +
                                "</o></n></m></l></k></j></i></h></g></f></e></d></c></b></a>"),
       notAtLine(4)},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.document), c.sentence) << c.what;

  // The limits at their edges are allowed.
  EXPECT_EQ(read(segment4096).files.at(0).segments.at(0).messageID.size(), 4096u);
  EXPECT_NO_THROW(read("<nzb>" + std::string(65532, ' ') + "</nzb>"));  // "nzb>" and the spaces: 65536 bytes
  std::string attributes;
  for (int i = 0; i < 32; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
  EXPECT_NO_THROW(read(nzbDocument("<file" + attributes + "/>")));
  // Sixteen levels: the root and fifteen more.
  EXPECT_NO_THROW(read(nzbDocument(std::string("<a><b><c><d><e><f><g><h><i><j><k><l><m><n><o>") +
                                   "</o></n></m></l></k></j></i></h></g></f></e></d></c></b></a>")));
}

TEST_F(NZBReaderTest, CountLimitsName) {
  NZBLimits small = engineLimits();
  small.files = 2;
  small.segments = 5;
  small.segmentsPerFile = 3;
  small.otherElements = 3;
  // Three parts just fit the per-file limit, so two such files, six parts together, can only break
  // the total of 5.
  const std::string file3 = "<file><segments><segment>a@b</segment><segment>a@b</segment><segment>a@b</segment>"
                            "</segments></file>";
  EXPECT_EQ(refusal(nzbDocument("<file/><file/><file/>"), small),
            "This NZB is too large for Veldrian (more than 2 files). Nothing was added.");
  EXPECT_EQ(refusal(nzbDocument(file3 + file3), small),
            "This NZB is too large for Veldrian (more than 5 parts). Nothing was added.");
  // Four parts stay under the total of 5 but pass the 3 allowed in one file.
  EXPECT_EQ(refusal(nzbDocument("<file><segments>"
                                "<segment>a</segment><segment>a</segment><segment>a</segment><segment>a</segment>"
                                "</segments></file>"),
                    small),
            "This NZB is too large for Veldrian (a file of more than 3 parts). Nothing was added.");
  EXPECT_EQ(refusal(nzbDocument("<x/><y/><z/>\n<w/>"), small), notAtLine(4));
  EXPECT_NO_THROW(read(nzbDocument("<x/><y/><z/>"), small));
  EXPECT_NO_THROW(read(nzbDocument("<file/><file/>"), small));
}

TEST_F(NZBReaderTest, EntitiesBeyondTheFirstMebibyteAreRefusedByTheParser) {
  const std::string padding(1100000, '\n');  // line breaks only: no stretch without "<" matters here
  std::string doc = "<?xml version=\"1.0\"?>" + padding + "<!DOCTYPE nzb [<!ENTITY e \"x\">]>\n<nzb/>";
  // Keep every stretch within the tag limit.
  std::string spaced;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    spaced += doc[i];
    // An instruction every 60000 bytes keeps the stretches below 65536. The XML declaration is 21
    // bytes long, so the bound on i keeps the instructions inside the padding and out of the
    // DOCTYPE. They hold no line break, so the expected line number does not move.
    if (i > 0 && i % 60000 == 0 && i < 21 + padding.size()) spaced += "<?p?>";
  }
  EXPECT_EQ(refusal(spaced), notAtLine(1 + static_cast<int>(padding.size())));
}

TEST_F(NZBReaderTest, AHundredMegabyteTagIsRefusedQuicklyWithoutReadingItAll) {
  writeFile(path, "<?xml version=\"1.0\"?>\n<nzb><file subject=\"");
  // Lengthens the short file to 100000000 bytes without writing them one by one.
  ASSERT_EQ(::truncate(path.c_str(), 100 * 1000 * 1000), 0);  // zero bytes, never a "<"
  const auto start = std::chrono::steady_clock::now();
  try {
    readFile();
    FAIL() << "read";
  } catch (const NZBError& e) {
    EXPECT_EQ(std::string(e.what()), kNotAnNZB);
  }
  // Only the first MiB or two are scanned: far below a full read's time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(NZBReaderTest, TheParsersMemoryIsBounded) {
  // A comment is one token the parser holds whole; "<" inside it keeps every stretch short.
  std::string doc = "<?xml version=\"1.0\"?>\n<nzb><!--";
  const std::string piece = std::string(999, 'c') + "<";
  // 3000 pieces of 1000 bytes make one comment of about 3 MB, which fits the engine's parserBytes
  // but not the 1 MiB (1 << 20) set further down.
  for (int i = 0; i < 3000; ++i) doc += piece;
  doc += "--></nzb>";
  NZBLimits limits = engineLimits();
  EXPECT_NO_THROW(read(doc, limits));
  limits.parserBytes = 1 << 20;
  const auto sentence = refusal(doc, limits);
  // rfind with position 0 tests only the beginning, so the sentence may come with or without a
  // line number.
  EXPECT_EQ(sentence.rfind("This is not an NZB file Veldrian can read", 0), 0u) << sentence;
}

TEST_F(NZBReaderTest, StoppingEndsTheReaderWithCancelled) {
  writeFile(path, nzbDocument("<file/><file/>"));
  EXPECT_THROW(readFile(engineLimits(), [] { return true; }), Cancelled);
  int asked = 0;
  // Stopped after the scans: while parsing the second file element.
  bool stopNow = false;
  // The lambda captures by reference, so changing stopNow between two calls of next() changes the
  // answer the reader gets.
  NZBReader reader(path, engineLimits(), [&] {
    ++asked;
    return stopNow;
  });
  EXPECT_TRUE(reader.next());  // the head
  EXPECT_TRUE(reader.next());  // the first file
  stopNow = true;
  EXPECT_THROW(reader.next(), Cancelled);
  EXPECT_THROW(reader.next(), Cancelled);  // and ever after
  EXPECT_GT(asked, 0);
}

TEST_F(NZBReaderTest, UnreadableFiles) {
  try {
    // Construction and next() are both inside the try, so the test does not fix which of the two
    // reports the missing file.
    NZBReader(folder.file("missing.nzb"), engineLimits()).next();
    FAIL() << "read";
  } catch (const NZBError& e) {
    EXPECT_STREQ(e.what(), "The NZB file could not be opened.");
    EXPECT_EQ(e.kind(), NZBError::Kind::unreadable);
  }
}

TEST_F(NZBReaderTest, OneFileEntryAtATime) {
  std::string files;
  for (int i = 0; i < 5; ++i) files += "<file subject=\"f" + std::to_string(i) + "\"/>";
  writeFile(path, nzbDocument(files));
  NZBReader reader(path, engineLimits());
  std::vector<std::string> order;
  // Each item is either a head or a file entry, and an empty optional marks the end.
  while (auto item = reader.next()) {
    if (auto* f = std::get_if<NZBFileEntry>(&*item)) {
      order.push_back(f->subject);
    } else {
      order.push_back("head");
    }
  }
  // The head comes first even though this document has no head element.
  EXPECT_EQ(order, (std::vector<std::string>{"head", "f0", "f1", "f2", "f3", "f4"}));
  // Asking again after the end gives another empty result, not an error.
  EXPECT_FALSE(reader.next());
}

}  // namespace
}  // namespace plimsa
