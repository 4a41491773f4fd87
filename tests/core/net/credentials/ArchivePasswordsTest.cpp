/*
 * Checks the list of archive passwords that is kept as a single login in a credential store. Text
 * goes through clean(), which splits, repairs, cuts and removes repeats, before it is stored;
 * list() reads it back and add() puts one password at the front. The store tests use an in-memory
 * store, and the last one a store whose reads can fail, to show that a failed read never costs the
 * saved list.
 */
#include "core/net/credentials/ArchivePasswords.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace plimsa {
namespace {

using List = std::vector<std::string>;

TEST(ArchivePasswordsClean, Cases) {
  struct Case {
    const char* name;
    std::string text;
    List expected;
  };
  // Some literals are split after a hex escape because a following "e" or "f" would be read as one
  // more hex digit. Of canonically equal spellings the first one is kept, and an invalid byte
  // becomes the three-byte replacement character.
  const Case cases[] = {
      {"blanks and repeats", "first\n\n  \nsecond\nfirst\nthird", {"first", "second", "third"}},
      {"CR LF pairs", "a\r\nb\r\nc", {"a", "b", "c"}},
      {"every line break", "a\vb\fc\rd\xC2\x85" "e\xE2\x80\xA8" "f\xE2\x80\xA9g", {"a", "b", "c", "d", "e", "f", "g"}},
      {"spaces are kept and make a difference", " pw\npw\npw ", {" pw", "pw", "pw "}},
      {"tab and no-break space are blank", "\t\xC2\xA0\nx", {"x"}},
      {"canonically equal spellings are one", "caf\xC3\xA9\ncafe\xCC\x81", {"caf\xC3\xA9"}},
      {"invalid bytes are repaired", "a\xFF", {"a\xEF\xBF\xBD"}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ArchivePasswords::clean(c.text), c.expected) << c.name;
}

// The limit is 1024 characters, not bytes, so a cut never parts a letter from its accent: 1500
// accented letters leave 1024 × 3 = 3072 bytes.
TEST(ArchivePasswordsClean, LongLinesAreCutToCharacters) {
  EXPECT_EQ(ArchivePasswords::clean(std::string(1500, 'x')), List{std::string(1024, 'x')});
  // "e" with a combining acute accent is one character of three bytes.
  std::string accented;
  for (int i = 0; i < 1500; ++i) accented += "e\xCC\x81";
  const auto cut = ArchivePasswords::clean(accented);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].size(), 1024u * 3);
}

TEST(ArchivePasswordsClean, KeepsTheFirstTwoHundred) {
  std::string text;
  for (int i = 0; i < 250; ++i) text += "p" + std::to_string(i) + "\n";
  const auto list = ArchivePasswords::clean(text);
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.back(), "p199");
}

struct ArchivePasswordsStore : testing::Test {
  InMemoryCredentialStore store;
};

TEST_F(ArchivePasswordsStore, SaveListAndAdd) {
  EXPECT_TRUE(ArchivePasswords::list(store).empty());
  // An entry that holds a line break becomes two, since the stored form separates passwords by
  // line breaks; the repeat and the blank are dropped.
  ArchivePasswords::save({"a", "b\nc", "a", " "}, store);
  EXPECT_EQ(ArchivePasswords::list(store), (List{"a", "b", "c"}));
  EXPECT_EQ(store.login(ArchivePasswords::account), (DoorLogin{"passwords", "a\nb\nc", std::nullopt}));
  // Adding a known password moves it to the front instead of storing it twice.
  ArchivePasswords::add("c", store);
  EXPECT_EQ(ArchivePasswords::list(store), (List{"c", "a", "b"}));
  ArchivePasswords::add("  ", store);
  EXPECT_EQ(ArchivePasswords::list(store), (List{"c", "a", "b"}));
  // An empty list removes the login rather than storing an empty one.
  ArchivePasswords::save({}, store);
  EXPECT_FALSE(store.hasLogin(ArchivePasswords::account));
  EXPECT_TRUE(ArchivePasswords::list(store).empty());
}

// The new password takes the first place, so p0 to p198 fill the other 199 and p199 falls out.
TEST_F(ArchivePasswordsStore, AddToAFullListDropsTheLast) {
  List full;
  for (int i = 0; i < 200; ++i) full.push_back("p" + std::to_string(i));
  ArchivePasswords::save(full, store);
  ArchivePasswords::add("new", store);
  const auto list = ArchivePasswords::list(store);
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front(), "new");
  EXPECT_EQ(list.back(), "p198");
}

// A store that can be made to fail on reading, as a locked keyring does.
class FlakyStore final : public CredentialStore {
 public:
  // Only reading fails; save() still reaches the inner store, so a wrong overwrite would show
  // afterwards.
  bool failReads = false;
  InMemoryCredentialStore inner;
  std::optional<DoorLogin> login(const std::string& account) override {
    if (failReads) throw std::runtime_error("locked");
    return inner.login(account);
  }
  void save(const DoorLogin& login, const std::string& account) override { inner.save(login, account); }
  void remove(const std::string& account) override { inner.remove(account); }
};

// list() turns a failed read into an empty list, but add() must let the error through: building on
// that empty list would save "three" alone and lose "one" and "two".
TEST(ArchivePasswordsFailingStore, AddNeverOverwritesAListItCouldNotRead) {
  FlakyStore store;
  ArchivePasswords::save({"one", "two"}, store);
  store.failReads = true;
  EXPECT_TRUE(ArchivePasswords::list(store).empty());
  EXPECT_THROW(ArchivePasswords::add("three", store), std::runtime_error);
  store.failReads = false;
  EXPECT_EQ(ArchivePasswords::list(store), (List{"one", "two"}));
}

}  // namespace
}  // namespace plimsa
