/*
 * Pins down how a raw status line becomes a code and cleaned text, and which command lines are
 * refused. Both checks report bad input by throwing DoorError.
 */
#include "core/net/nntp/NNTPResponse.h"

#include <gtest/gtest.h>

#include "core/net/door/DoorError.h"

namespace plimsa {
namespace {

TEST(NNTPResponse, ParsesStatusLines) {
  struct Case { std::string line; int code; std::string text; };
  // Control characters are dropped, not replaced, so both spaces around 0x7F stay. A lone E9 is
  // read as Latin-1, while C2 85 is valid UTF-8 for a control character and vanishes.
  const std::vector<Case> good = {
      {"200 news ready", 200, "news ready"}, {"211", 211, ""}, {"211 ", 211, ""}, {"224\tfollows", 224, "follows"},
      {"500 bad\x01 \x7f text", 500, "bad  text"}, {"200 caf\xE9", 200, "caf\u00E9"}, {"281 \xC2\x85x", 281, "x"},
  };
  for (const auto& c : good) {
    const auto r = NNTPResponse::parse(asBytes(c.line));
    EXPECT_EQ(r.code, c.code) << c.line;
    EXPECT_EQ(r.text, c.text) << c.line;
  }
  for (const char* bad : {"20", "2000", "600 x", "099 x", "2x0 x", "20x x", "", "hello"}) {
    try {
      NNTPResponse::parse(asBytes(bad));
      ADD_FAILURE() << bad;
    } catch (const DoorError& e) {
      EXPECT_EQ(e, DoorError::protocolError("not a status line")) << bad;
    }
  }
}

TEST(NNTPResponse, CommandLineRule) {
  // 510 bytes plus CR LF make the 512 that NNTP allows for a command line.
  EXPECT_NO_THROW(checkCommandLine(std::string(510, 'a')));
  EXPECT_NO_THROW(checkCommandLine("GROUP alt.b\u00FCcher"));
  for (const std::string& bad : {std::string(511, 'a'), std::string("GROUP a\tb"), std::string("GROUP a\nb"),
                                 std::string("X\x7f"), std::string("X\r")})
    EXPECT_THROW(checkCommandLine(bad), DoorError);
}

}  // namespace
}  // namespace plimsa
