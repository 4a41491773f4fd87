/*
 * Runs KeychainCredentialStore against a real Secret Service session and checks what it stores,
 * both through its own methods and through the separate secret-tool program. One session serves
 * the whole suite, while each test has its own service name and so its own items. The last test
 * needs the opposite, a process with no session bus, and runs in a child process.
 */
#include "core/net/credentials/KeychainCredentialStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "core/net/credentials/ArchivePasswords.h"
#include "support/SecretSession.h"

namespace plimsa {
namespace {

class SecretServiceStore : public testing::Test {
 protected:
  static void SetUpTestSuite() { session = new test::SecretSession(); }
  static void TearDownTestSuite() {
    delete session;
    session = nullptr;
  }
  // A fatal failure here keeps the test body from running without a session.
  void SetUp() override { ASSERT_TRUE(session->ready()) << session->problem(); }

  static test::SecretSession* session;
  // A service of its own for each test, so that tests never see each other's items.
  KeychainCredentialStore store{std::string("org.veldrian.test.") +
                                testing::UnitTest::GetInstance()->current_test_info()->name()};
  // The capitals and the trailing space are there to show that the stored destination is
  // normalised.
  ServerConfig server = ServerConfig::direct("News", "News.Example.com ", 563, true, "alice", 4, "srv-1");

  // Reads the item from outside the store, so a mistake that saving and loading share would still
  // show.
  std::string lookup(const std::string& account) {
    return test::SecretSession::output("secret-tool lookup service '" + store.service() + "' account '" + account + "'");
  }
};

test::SecretSession* SecretServiceStore::session = nullptr;

// The password comes last in the stored text, after the form's tag, the destination and the user,
// so a line break inside it can be read back.
TEST_F(SecretServiceStore, SavedLoginReadsBackAndShowsItsText) {
  store.save("pa\nss", server);
  EXPECT_EQ(lookup("srv-1"), "plimsa-login-2\nnews.example.com:563:tls\nalice\npa\nss");
  const auto login = store.login("srv-1");
  ASSERT_TRUE(login);
  EXPECT_EQ(*login, (DoorLogin{"alice", "pa\nss", "news.example.com:563:tls"}));
  EXPECT_TRUE(store.hasLogin("srv-1"));
}

TEST_F(SecretServiceStore, SavingAgainUpdatesTheOneItemAndChangesTheStamp) {
  EXPECT_EQ(store.stamp("srv-1"), std::nullopt);
  store.save("one", server);
  const auto first = store.stamp("srv-1");
  ASSERT_TRUE(first);
  store.save("two", server);
  const auto second = store.stamp("srv-1");
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(store.login("srv-1")->password, "two");
  // One item: removing it leaves nothing behind.
  store.remove("srv-1");
  EXPECT_EQ(store.login("srv-1"), std::nullopt);
  EXPECT_FALSE(store.hasLogin("srv-1"));
  EXPECT_EQ(lookup("srv-1"), "");
}

TEST_F(SecretServiceStore, RemovingNothingSucceeds) {
  EXPECT_NO_THROW(store.remove("nobody"));
  EXPECT_EQ(store.login("nobody"), std::nullopt);
}

// Without a destination the text is just user and password, with no tag line. A login with both
// empty is still found, unlike an account never saved.
TEST_F(SecretServiceStore, PlainFormWithoutDestination) {
  store.save(DoorLogin{"", "", std::nullopt}, "empty");
  EXPECT_EQ(store.login("empty"), (DoorLogin{"", "", std::nullopt}));
  store.save(DoorLogin{"u", "p", std::nullopt}, "plain");
  EXPECT_EQ(lookup("plain"), "u\np");
}

TEST_F(SecretServiceStore, ArchivePasswordsKeepTheNewestTwoHundred) {
  std::vector<std::string> many;
  for (int i = 0; i < 200; ++i) many.push_back("pw" + std::to_string(i));
  ArchivePasswords::save(many, store);
  ArchivePasswords::add("newest", store);
  const auto list = ArchivePasswords::list(store);
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front(), "newest");
  EXPECT_EQ(list[1], "pw0");
  EXPECT_EQ(list.back(), "pw198");
  const auto text = lookup(ArchivePasswords::account);
  // 17 is the length of "passwords", "newest" and their two line breaks: 9 + 1 + 6 + 1.
  EXPECT_EQ(text.substr(0, 17), "passwords\nnewest\n");
  ArchivePasswords::save({}, store);
  EXPECT_TRUE(ArchivePasswords::list(store).empty());
  EXPECT_FALSE(store.hasLogin(ArchivePasswords::account));
}

// Without a session bus the store fails with a sentence and writes nothing anywhere.
[[noreturn]] void useStoreWithoutBus() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plimsa-bus", 1);
  ::unsetenv("DISPLAY");
  // Built outside the try blocks: the constructor must succeed without a bus, and the error comes
  // with the first use.
  KeychainCredentialStore store("org.veldrian.test.missing");
  bool readFailed = false;
  bool saveFailed = false;
  try {
    store.login("a");
  } catch (const KeychainCredentialStore::KeychainError& e) {
    readFailed = std::string(e.what()).find("secret store") != std::string::npos;
  }
  try {
    store.save(DoorLogin{"u", "p", std::nullopt}, "a");
  } catch (const KeychainCredentialStore::KeychainError& e) {
    // EXPECT_EXIT matches its pattern against what the child writes to stderr, so the message has
    // to be printed there.
    std::fprintf(stderr, "%s\n", e.what());
    saveFailed = true;
  }
  // Unlike login() and save(), these two answer "nothing there" instead of throwing.
  const bool quiet = !store.hasLogin("a") && !store.stamp("a");
  std::exit(readFailed && saveFailed && quiet ? 0 : 1);
}

// Run in a fresh process, so that no Secret Service connection of another test is reused.
TEST(SecretServiceStoreMissing, FailsWithAClearSentence) {
  // This style starts the test program anew for the child, where the fast style would only fork
  // and inherit the state of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(useStoreWithoutBus(), testing::ExitedWithCode(0), "Veldrian cannot use the desktop's secret store");
}

}  // namespace
}  // namespace plimsa
