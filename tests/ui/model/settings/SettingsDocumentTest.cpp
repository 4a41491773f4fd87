// The settings as a JSON text: the kinds of value a key may hold, what reads and what does
// not, and what is written back.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ui/model/settings/SettingsDocument.h"

namespace plimsa::ui {
namespace {

using Dictionary = SettingsValue::Dictionary;

TEST(SettingsDocumentTest, NumbersAndFlagsAreNumbersAlike) {
  const auto read = SettingsDocument::read(
      R"({"flagAsOne": 1, "flagAsZero": 0, "true": true, "false": false, "real": 2.75, "negative": -3.5,
          "huge": 18446744073709551615, "text": "7"})");
  ASSERT_TRUE(read);
  // Gives a copy of the value. A key that was not read throws here and fails the test.
  const auto at = [&](const char* key) { return read->at(key); };
  EXPECT_EQ(at("flagAsOne").flag(), true) << "a flag written by hand as 1";
  EXPECT_EQ(at("flagAsZero").flag(), false);
  EXPECT_EQ(at("true").integer(), 1) << "a number read from true";
  EXPECT_EQ(at("false").integer(), 0);
  // Fractions are cut towards zero, not rounded down: 2.75 gives 2 and -3.5 gives -3, not -4.
  EXPECT_EQ(at("real").integer(), 2) << "the fraction goes";
  EXPECT_EQ(at("negative").integer(), -3);
  // Any number other than 0 is a true flag, fractions too.
  EXPECT_EQ(at("real").flag(), true);
  // The number is the largest of 64 bits without a sign, about twice what the signed result can
  // hold, so it stops at the maximum instead of wrapping to -1.
  EXPECT_EQ(at("huge").integer(), std::numeric_limits<std::int64_t>::max()) << "past the range stops at its end";
  EXPECT_FALSE(at("text").isNumber());
  EXPECT_EQ(at("text").integer(), std::nullopt);
  EXPECT_EQ(at("text").flag(), std::nullopt);
  EXPECT_EQ(SettingsValue(-1e300).integer(), std::numeric_limits<std::int64_t>::min());
}

TEST(SettingsDocumentTest, EveryKindComesBackAsWritten) {
  // The number is 2^61 - 1, which a double cannot hold exactly, so it comes back only if integers
  // stay integers. The data gives its length of 6 because its first byte is zero and would end a
  // plain C string. The inner dictionary has "$data" beside another member and so must not turn
  // into data.
  const Dictionary values = {
      {"flag", true},
      {"number", std::int64_t{2305843009213693951}},
      {"real", 0.5},
      {"text", "caf\u00E9"},
      {"data", SettingsValue::Data{std::string("\0\x01\xFF{}\"", 6)}},
      {"empty data", SettingsValue::Data{}},
      {"array", SettingsValue::Array{"a", 1, SettingsValue::Array{}}},
      {"dictionary", Dictionary{{"inner", Dictionary{{"x", false}}}, {"$data", "not alone"}}},
  };
  const std::string text = SettingsDocument::write(values);
  EXPECT_NE(text.find(R"("$data": "AAH/e30i")"), std::string::npos) << text;
  // A text that does not read gives an empty optional, which is unequal to the values, so this
  // checks both reading and content.
  EXPECT_EQ(SettingsDocument::read(text), values) << text;
}

TEST(SettingsDocumentTest, WhatDoesNotReadAsAWhole) {
  // The outer object is a level too. This text opens as many arrays as there are levels allowed
  // and is one too deep; deepEnough starts its loops at 1 and so lands exactly on the limit.
  std::string deep = R"({"a":)";
  for (std::size_t i = 0; i < SettingsDocument::deepest; ++i) deep += "[";
  std::string deepEnough = R"({"a":)";
  for (std::size_t i = 1; i < SettingsDocument::deepest; ++i) deepEnough += "[";
  for (std::size_t i = 1; i < SettingsDocument::deepest; ++i) deepEnough += "]";
  deepEnough += "}";
  // Brackets inside texts are no nesting, and an escaped quote does not end a text.
  const std::string brackets(2 * SettingsDocument::deepest, '[');
  const std::string closers(2 * SettingsDocument::deepest, ']');
  // The same depth as deep but properly closed, so that only the nesting can be the reason it does
  // not read.
  std::string deepClosed = R"({"a":)";
  for (std::size_t i = 0; i < SettingsDocument::deepest; ++i) deepClosed += "[";
  for (std::size_t i = 0; i < SettingsDocument::deepest; ++i) deepClosed += "]";
  deepClosed += "}";
  // substr(5) drops the leading {"a": so that the deep arrays can follow the text under "b". If
  // the closers in that text were counted, they would lower the depth and let the arrays after
  // them pass.
  const std::string closersThenDeep = R"({"b": "\")" + closers + R"(", "a":)" + deepClosed.substr(5);
  struct Case {
    const char* what;
    std::string text;
    bool reads;
  };
  for (const auto& c : {
           Case{"an empty object", "{}", true},
           Case{"the deepest nesting allowed", deepEnough, true},
           Case{"an empty text", "", false},
           Case{"an array", "[1]", false},
           Case{"a text", R"("settings")", false},
           Case{"cut short", R"({"a": 1)", false},
           Case{"two objects", "{} {}", false},
           Case{"nested one level too deep", deep, false},
           Case{"nested one level too deep and closed", deepClosed, false},
           Case{"closers in a text before nesting too deep", closersThenDeep, false},
           Case{"brackets in a text", R"({"a": ")" + brackets + R"("})", true},
           Case{"brackets after an escaped quote in a text", R"({"a": "\")" + brackets + R"(\\"})", true},
           Case{"a text that is not UTF-8", "{\"a\": \"\xFF\"}", false},
       }) {
    // Names the case in a failure, since all of them share the one check below.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SettingsDocument::read(c.text).has_value(), c.reads);
  }
}

TEST(SettingsDocumentTest, NullIsNothingAndDataNeedsItsOwnForm) {
  const auto read = SettingsDocument::read(
      R"({"gone": null, "list": [1, null, 2], "bad data": {"$data": "no Base64!"},
          "two members": {"$data": "AA==", "more": 1}, "data": {"$data": "AA=="}})");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->contains("gone"));
  // A null in a list is dropped and the values after it move up: [1, null, 2] has two elements.
  EXPECT_EQ(read->at("list"), (SettingsValue::Array{1, 2}));
  EXPECT_EQ(read->at("bad data"), (Dictionary{{"$data", "no Base64!"}})) << "kept as it was, not data";
  EXPECT_TRUE(read->at("two members").dictionary());
  // The data is read through this pointer on the next line, so the test has to stop here if the
  // value is no data.
  ASSERT_TRUE(read->at("data").data());
  EXPECT_EQ(read->at("data").data()->bytes, std::string(1, '\0'));
}

TEST(SettingsDocumentTest, ADictionaryIsNeverWrittenInTheFormOfData) {
  // Once its null is gone this dictionary has the one member "$data", with a text that is
  // Base64; written as it is, it would come back as data.
  const auto read = SettingsDocument::read(R"({"later": {"$data": "nobase64", "x": null}, "$own": 1, "$$more": 2})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->at("later"), (Dictionary{{"$data", "nobase64"}}));
  const std::string text = SettingsDocument::write(*read);
  // Writing puts one more "$" before the key, and reading takes it off again. That is why "$$more"
  // above reads as "$more", while "$own" with its single "$" is left as it is.
  EXPECT_NE(text.find(R"("$$data": "nobase64")"), std::string::npos) << text;
  EXPECT_EQ(SettingsDocument::read(text), read) << text;
  EXPECT_EQ(read->at("$own"), SettingsValue(1)) << "a key written by hand with one \"$\" keeps it";
  EXPECT_EQ(read->at("$more"), SettingsValue(2));
}

// A key written twice in one object, as a hand may: the last member counts, a null one too,
// and a null member still makes an object of "$data" more than data.
TEST(SettingsDocumentTest, AKeyWrittenTwiceCountsAsItsLastMember) {
  struct Case {
    const char* text;
    Dictionary read;
  };
  // "$a" and "$$a" both read as "$a", and there the one written with a single "$" wins in either
  // order, not the last. The outermost object stays a dictionary even in the form of data, as the
  // settings themselves are one. A list that held only null stays as an empty list.
  for (const auto& c : {
           Case{R"({"a": 1, "a": 2})", {{"a", 2}}},
           Case{R"({"a": 1, "a": null})", {}},
           Case{R"({"a": null, "a": 1})", {{"a", 1}}},
           Case{R"({"a": {"$data": "AA==", "$data": "AQ=="}})", {{"a", SettingsValue::Data{"\x01"}}}},
           Case{R"({"a": {"$data": "AA==", "b": null}})", {{"a", Dictionary{{"$data", "AA=="}}}}},
           Case{R"({"a": {"b": null, "b": 1, "$data": "AA=="}})", {{"a", Dictionary{{"$data", "AA=="}, {"b", 1}}}}},
           Case{R"({"a": {"$$data": "AA=="}})", {{"a", Dictionary{{"$data", "AA=="}}}}},
           Case{R"({"$a": 1, "$$a": 2})", {{"$a", 1}}},
           Case{R"({"$$a": 2, "$a": 1})", {{"$a", 1}}},
           Case{R"({"$data": "AA=="})", {{"$data", "AA=="}}},
           Case{R"({"a": [null, {"$data": "AA=="}, [null]]})",
                {{"a", SettingsValue::Array{SettingsValue::Data{std::string(1, '\0')}, SettingsValue::Array{}}}}},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SettingsDocument::read(c.text), c.read);
  }
}

TEST(SettingsDocumentTest, BrokenTextIsRepairedNotRefused) {
  // The repair has to happen in writing, because a text that is not UTF-8 does not read at all.
  // The stray byte in the value and the cut-off character in the key each become one U+FFFD.
  const std::string text = SettingsDocument::write({{"folder", "/home/me/\xFF"}, {"\xC3", 1}});
  const auto read = SettingsDocument::read(text);
  ASSERT_TRUE(read) << text;
  EXPECT_EQ(read->at("folder"), SettingsValue("/home/me/\uFFFD"));
  EXPECT_EQ(read->at("\uFFFD"), SettingsValue(1));
}

}  // namespace
}  // namespace plimsa::ui
