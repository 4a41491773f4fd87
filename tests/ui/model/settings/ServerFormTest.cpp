// The server sheets' rules without a window: the port read from its text, connections held
// to 1...60, connections kept for headers, the pipeline switch, a saved login that no longer
// fits the typed address, and the setup sheet's port swap with the encryption switch.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ui/model/settings/ServerForm.h"

namespace plimsa::ui::test {
namespace {

constexpr const char* portSentence = "The port must be a number from 1 to 65535.";

// The tests start from an encrypted server with a user name. The user name matters: without one
// there is no login, and a changed address would not ask for the password.
ServerConfig stored(int port = 563, bool tls = true, std::string user = "reader") {
  return ServerConfig("A1", "Home", ServerKind::direct, "news.example.net", port, tls, std::move(user), 10, true);
}

TEST(ServerFormTest, PortTextsReadAsTheirNumberOrZero) {
  // 0 stands for a text that is no port. Spaces and tabs around the digits and leading zeros are
  // fine, a sign is not. "65536" still comes back as its number, so whoever uses portOf must check
  // the range as well.
  const struct {
    const char* text;
    int port;
  } cases[] = {{" 119 ", 119}, {"\t119\t", 119}, {"0563", 563}, {"+119", 0}, {"11a9", 0}, {"123456", 0},
               {"", 0},        {"   ", 0},      {"-1", 0},     {"65536", 65536}, {"1", 1}};
  for (const auto& c : cases) EXPECT_EQ(ServerForm::portOf(c.text), c.port) << "\"" << c.text << "\"";
}

TEST(ServerFormTest, AnUnreadablePortShowsThePortSentenceAndKeepsSaveOff) {
  // Four of these texts read as 0 and "65536" reads as itself; both ways must end in the same
  // sentence.
  for (const char* text : {"+119", "11a9", "123456", "", "65536"}) {
    ServerEdit edit(ServerDraft::of(stored()));
    edit.form.portText = text;
    // With no problem at all this compares an empty text, so the test fails with a message instead
    // of reading an empty optional.
    EXPECT_EQ(edit.problem().value_or(""), portSentence) << text;
    EXPECT_FALSE(edit.canSave()) << text;
    EXPECT_FALSE(edit.canTest(false)) << text;
  }
  ServerEdit edit(ServerDraft::of(stored()));
  edit.form.portText = " 119 ";
  EXPECT_EQ(edit.typedServer().port, 119);
  EXPECT_FALSE(edit.problem());
  EXPECT_TRUE(edit.canSave());
}

TEST(ServerFormTest, ConnectionsAreHeldBetweenOneAndSixty) {
  ServerEdit edit(ServerDraft::of(stored()));
  // A value outside the range goes to its nearer end: -5 becomes 1 and 99 becomes 60.
  for (const auto& [typed, held] : std::vector<std::pair<std::int64_t, int>>{{0, 1}, {-5, 1}, {99, 60}, {60, 60}, {7, 7}}) {
    edit.setConnections(typed);
    EXPECT_EQ(edit.form.connections, held) << typed;
  }
}

TEST(ServerFormTest, ConnectionsKeptForHeadersFollowTheDefaultUntilChosen) {
  ServerEdit edit(ServerDraft::of(stored()));
  edit.setConnections(10);
  // With 10 connections the default keeps 1, and at most 9 can be kept, one fewer than there are.
  EXPECT_EQ(edit.keptValue(), 1);
  EXPECT_EQ(edit.keptMost(), 9);
  EXPECT_FALSE(edit.typedServer().keptForHeaders);
  // 0 is a choice of its own and differs from no choice: the typed server then holds 0, where the
  // untouched default leaves the optional empty.
  edit.stepKept(0);
  EXPECT_EQ(edit.keptValue(), 0);
  EXPECT_EQ(edit.typedServer().keptForHeaders, 0) << "stepping to 0 saves 0";
  edit.stepKept(1);
  EXPECT_FALSE(edit.typedServer().keptForHeaders) << "back to the default saves none";

  // 8 is allowed under 10 connections. With 5 the most is 4, so both the shown and the typed value
  // come down to 4.
  edit.stepKept(8);
  edit.setConnections(5);
  EXPECT_EQ(edit.keptValue(), 4);
  EXPECT_EQ(edit.typedServer().keptForHeaders, 4) << "an override above the connections is held below them";

  // A single connection leaves none to keep, so the default of 1 gives way to 0 as well.
  edit.setConnections(1);
  EXPECT_EQ(edit.keptValue(), 0);
  EXPECT_EQ(edit.keptMost(), 0);
}

TEST(ServerFormTest, AskingForSeveralPartsSavesDepthTwoOrNone) {
  ServerConfig deep = stored();
  // The switch knows only on and off. A stored depth of 3 turns it on, and the typed server then
  // gets 2, not the 3 it came with.
  deep.pipelineDepth = 3;
  ServerEdit edit(ServerDraft::of(deep));
  EXPECT_TRUE(edit.severalAtOnce);
  EXPECT_EQ(edit.typedServer().pipelineDepth, 2);
  edit.severalAtOnce = false;
  EXPECT_FALSE(edit.typedServer().pipelineDepth);
  EXPECT_FALSE(ServerEdit(ServerDraft::of(stored())).severalAtOnce) << "no depth stored";
}

TEST(ServerFormTest, AChangedAddressAsksForThePasswordAgain) {
  ServerEdit edit(ServerDraft::of(stored()));
  EXPECT_EQ(edit.title(), "Edit \u201CHome\u201D");
  EXPECT_EQ(edit.passwordPrompt(), "Kept in the keyring only");
  // Set by hand, as no keyring is asked in this test. Without a saved password a changed address
  // has nothing to ask for again.
  edit.hasSavedPassword = true;
  EXPECT_EQ(edit.passwordPrompt(), "Saved in the keyring (type to replace it)");
  edit.form.host = "  NEWS.Example.NET ";
  EXPECT_FALSE(edit.destinationChanged()) << "case and spaces around the host are no change";

  // Only the port differs now, 443 for 563, and that is enough: the saved password belongs to
  // host, port and encryption together.
  edit.form.portText = "443";
  EXPECT_TRUE(edit.destinationChanged());
  EXPECT_EQ(edit.passwordPrompt(), "Enter the password again");
  EXPECT_EQ(edit.keyNote(),
            "The saved password was for news.example.net:563, encrypted. Veldrian does not send it to a changed "
            "address or over a changed kind of connection: enter it again.");
  EXPECT_FALSE(edit.canSave()) << "a login goes nowhere new without its password";
  edit.form.password = "secret";
  EXPECT_TRUE(edit.canSave());
  edit.form.password.clear();
  // A user name of spaces counts as none. The address is still changed and the password empty, yet
  // Save is allowed.
  edit.form.user = "  ";
  EXPECT_TRUE(edit.canSave()) << "without a user name no login is sent";

  ServerEdit switched(ServerDraft::of(stored()));
  switched.hasSavedPassword = true;
  // The port text stays at 563 here, so the switch alone makes the change; this form does not swap
  // ports.
  switched.form.useTLS = false;
  EXPECT_TRUE(switched.destinationChanged()) << "a switched encryption is a change";

  ServerEdit fresh(ServerDraft::fresh());
  // The flag is set on purpose, to show that a new draft is never taken as changed even then.
  fresh.hasSavedPassword = true;
  fresh.form.portText = "119";
  EXPECT_FALSE(fresh.destinationChanged()) << "a new server has no saved login to protect";
  EXPECT_EQ(fresh.title(), "Add a news server");
}

TEST(ServerFormTest, FreshDraftsHaveTheirOwnIdsAndTheUsualSettings) {
  const auto first = ServerDraft::fresh();
  const auto second = ServerDraft::fresh();
  EXPECT_NE(first.server.id, second.server.id);
  EXPECT_EQ(first.server.id.size(), 36u);
  for (const auto& draft : {first, second}) {
    EXPECT_TRUE(draft.isNew);
    EXPECT_EQ(draft.server.port, 563);
    EXPECT_TRUE(draft.server.useTLS);
    EXPECT_EQ(draft.server.connections, 8);
    EXPECT_TRUE(draft.server.enabled);
  }
}

TEST(ServerFormTest, SetupSheetSwapsOnlyTheUsualPortsWithEncryption) {
  ServerSetup setup;
  EXPECT_EQ(setup.form.portText, "563");
  EXPECT_TRUE(setup.form.useTLS);
  EXPECT_EQ(setup.form.connections, 8);
  // Saving and showing a problem are separate: an empty host turns Save off without a sentence,
  // while a bad port does both.
  EXPECT_FALSE(setup.canSave()) << "no host yet";
  EXPECT_FALSE(setup.problem()) << "an empty host shows no problem line";
  setup.setTLS(false);
  EXPECT_EQ(setup.form.portText, "119");
  setup.setTLS(true);
  EXPECT_EQ(setup.form.portText, "563");
  // The swap compares the text and not the number. " 563" and "0563" both read as port 563 but are
  // not exactly "563", so they stay as typed, and so does 8119.
  for (const char* kept : {" 563", "8119", "0563"}) {
    setup.form.portText = kept;
    setup.setTLS(false);
    EXPECT_EQ(setup.form.portText, kept);
    setup.setTLS(true);
    EXPECT_EQ(setup.form.portText, kept);
  }
  // The typed server gets the host without its spaces and the port as a number, so "0563" is good
  // enough to save although the switch leaves it alone.
  setup.form.host = " news.example.net ";
  setup.form.portText = "0563";
  EXPECT_EQ(setup.typedServer().port, 563);
  EXPECT_EQ(setup.typedServer().host, "news.example.net");
  EXPECT_TRUE(setup.canSave());
  setup.form.portText = "+563";
  EXPECT_EQ(setup.problem().value_or(""), portSentence);
  EXPECT_FALSE(setup.canSave());
}

}  // namespace
}  // namespace plimsa::ui::test
