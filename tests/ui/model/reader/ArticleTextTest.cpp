// The article's styled text: each kind of block in its role, the header lines above the
// body, the raw source alone, and the quote colours going round.
#include <gtest/gtest.h>

#include "ui/model/reader/ArticleText.h"

namespace plimsa::ui {
namespace {

using Font = StyledText::Font;
using Colour = StyledText::Colour;
using Mode = ArticleText::Mode;

// Flattens a styled text into a list of pieces, one per run with its characters, font and colour,
// so a test can compare a whole rendering with a literal table. pieces() also checks the run
// layout on the way, so each test that goes through it checks that too. blocks() supplies one
// article body of text, binary, note and signature blocks; the body test renders it, and the raw
// source test passes it in to show that it is ignored.
struct Piece {
  std::string text;
  Font font;
  Colour colour;
  bool operator==(const Piece&) const = default;
};

std::vector<Piece> pieces(const StyledText& styled) {
  std::vector<Piece> out;
  std::size_t at = 0;
  for (const auto& run : styled.runs) {
    // at is where the last run ended, so a gap, an overlap or a run out of order fails here: after
    // "Hello,\n" (7 characters) the next run must begin at 7.
    EXPECT_EQ(run.begin, at) << "runs follow one another";
    at += run.length;
    out.push_back({std::string(styled.of(run)), run.font, run.colour});
  }
  EXPECT_EQ(at, styled.text.size()) << "runs cover the whole text";
  return out;
}

std::vector<ArticleBlock> blocks() {
  ArticleBinary binary;
  binary.name = "beach.jpg";
  binary.size = 2'000;
  return {ArticleBlock::textBlock("Hello,", 0), ArticleBlock::textBlock("> one", 1),
          ArticleBlock::textBlock(">> two", 2),  ArticleBlock::textBlock(">>>> four", 4),
          ArticleBlock::binaryBlock(binary),     ArticleBlock::noteBlock("Shown as plain text."),
          ArticleBlock::signatureBlock("-- \nRobin")};
}

TEST(ArticleText, EachBlockTakesItsRole) {
  const auto text = ArticleText::make({}, {"From: Robin"}, blocks(), Mode::body);
  EXPECT_EQ(pieces(text), (std::vector<Piece>{
                              {"Hello,\n", Font::body, Colour::label},
                              {"> one\n", Font::body, Colour::quote0},
                              {">> two\n", Font::body, Colour::quote1},
                              {">>>> four\n", Font::body, Colour::quote0},
                              {"Binary file: beach.jpg, 2 KB\n", Font::bold, Colour::secondary},
                              {"Shown as plain text.\n", Font::small, Colour::secondary},
                              {"-- \nRobin", Font::body, Colour::tertiary},
                          }));
  // Three colours serve all depths: 1, 2 and 3 take quote0, quote1 and quote2.
  EXPECT_EQ(ArticleText::quoteColour(3), Colour::quote2);
  EXPECT_EQ(ArticleText::quoteColour(4), Colour::quote0) << "depth 4 takes the first colour again";
}

TEST(ArticleText, AllHeadersStandAboveTheBody) {
  const auto text = ArticleText::make({}, {"From: Robin", "Subject: Hi"},
                                      {ArticleBlock::textBlock("a", 0), ArticleBlock::textBlock("b", 0)},
                                      Mode::allHeaders);
  // Neighbouring blocks of equal style come out as one run, and the blank line under the headers
  // belongs to the header run.
  EXPECT_EQ(pieces(text), (std::vector<Piece>{{"From: Robin\nSubject: Hi\n\n", Font::monospaced, Colour::secondary},
                                              {"a\nb", Font::body, Colour::label}}));
  EXPECT_EQ(ArticleText::make({}, {}, {}, Mode::body), StyledText{});
}

TEST(ArticleText, TheRawSourceIsTheWholeArticleAlone) {
  const std::string raw = "Subject: <b>bold?</b>\r\n\r\n<html>not markup</html>\r\n";
  const auto text = ArticleText::make(asBytes(raw), {"Subject: x"}, blocks(), Mode::rawSource);
  EXPECT_EQ(pieces(text), (std::vector<Piece>{{raw, Font::monospaced, Colour::label}}));
}

}  // namespace
}  // namespace plimsa::ui
