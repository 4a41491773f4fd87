/*
 * Checks the wording of connection failures and how they are sorted by kind. A DoorError gives a
 * general sentence through what() and one for a given server through sentence(), and both are
 * compared with full texts, so rewording a message means changing these tables. Words that come
 * from outside are cleaned and cut before they are quoted. The loops over allSamples() rely on
 * that list holding one error for each kind in order, which a test of its own checks.
 */
#include "core/net/door/DoorError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace plimsa {
namespace {

// The default server is encrypted, on port 563. That matters for answer 483, whose sentence
// depends on the server's encryption setting, so a test about a plain connection has to switch
// useTLS off itself.
ServerConfig server(std::string name, std::string host = "news.example.net", int port = 563) {
  return ServerConfig::direct(std::move(name), std::move(host), port, true, "", 4, "s1");
}

struct SentenceCase {
  DoorError error;
  std::string general;
  // Empty means that the error has no wording of its own for a server, and sentence() must then
  // return the general text unchanged.
  std::string named;  // for server "Fast News" on news.example.net:563
};

TEST(DoorError, GeneralAndServerSentences) {
  // The host in a server sentence comes from the configuration, not from the error:
  // tlsFailed("other.host") names other.host in general but news.example.net for Fast News. Login
  // refusals differ by code: 481 and 482 blame the user name or password and leave out the
  // server's words, while 502 may also mean a full server, so its code and words are shown. The
  // texts given to timeout and protocolError appear in neither sentence.
  const std::vector<SentenceCase> cases = {
      {DoorError::hostNotAllowed("localhost"), "This address cannot be used: localhost", ""},
      {DoorError::portNotAllowed(0), "The port must be a number from 1 to 65535.",
       "The port must be a number from 1 to 65535."},
      {DoorError::notRunning(), "The news server could not be reached. Check the host name and your internet connection.",
       "The news server Fast News is not reachable (news.example.net:563)."},
      {DoorError::closedWithoutGreeting(),
       "The news server closed the connection at once. You may be using more connections than your plan allows. "
       "Lower \u201CConnections at once\u201D in Settings.",
       "The news server Fast News closed the connection at once (too many connections at the same time). Wait a "
       "moment and try again."},
      {DoorError::refused(502, "busy"), "The news server said: 502 busy", "The news server Fast News said: 502 busy"},
      {DoorError::timeout("reading"), "The news server did not answer in time.",
       "The news server Fast News did not answer in time."},
      {DoorError::closed(), "The news server closed the connection.",
       "The connection to the news server Fast News was closed."},
      {DoorError::protocolError("x"), "The news server sent something Veldrian did not expect.",
       "The news server Fast News sent something Veldrian did not expect."},
      {DoorError::unexpected(500, "What?"), "The news server gave an answer Veldrian did not expect: 500 What?", ""},
      {DoorError::lineNotAllowed(),
       "Veldrian did not send a command because it was too long or held control characters.", ""},
      {DoorError::loginRequired(),
       "The news server asks for a login. Enter the user name and password in Settings, under Servers.",
       "The news server Fast News asks for a login. Enter the user name and password in Settings, under Servers."},
      {DoorError::loginRejected(481), "The news server refused the login (481).",
       "The news server Fast News did not accept the user name or password. Check them in Settings, under Servers."},
      {DoorError::loginRejected(482), "The news server refused the login (482).",
       "The news server Fast News did not accept the user name or password. Check them in Settings, under Servers."},
      {DoorError::loginRejected(502), "The news server refused the login (502).",
       "The news server Fast News refused the login (answer 502). Check the user name and password in Settings, "
       "under Servers; if they are right, the server may be full, so wait a moment and press Try again."},
      {DoorError::loginRejected(502, "Access denied"), "The news server refused the login (502: Access denied).",
       "The news server Fast News refused the login (answer 502: Access denied). Check the user name and password "
       "in Settings, under Servers; if they are right, the server may be full, so wait a moment and press Try "
       "again."},
      {DoorError::loginRejected(481, "Authentication failed"),
       "The news server refused the login (481: Authentication failed).",
       "The news server Fast News did not accept the user name or password. Check them in Settings, under Servers."},
      {DoorError::noSuchArticle(), "The article is no longer on the news server.", ""},
      {DoorError::noSuchGroup("nosuch"), "The news server has no group named nosuch.", ""},
      {DoorError::bodyTooLarge(), "The article is larger than the limit.", ""},
      {DoorError::directNotAllowed("Example"), "Veldrian did not connect to the news server Example.", ""},
      {DoorError::hostNameNotUsable("bad host"),
       "This is not a host name Veldrian can use: bad host. Use a name like news.example.com.", ""},
      {DoorError::tlsFailed("other.host"),
       "The encrypted connection to other.host could not be set up. Check the port (usually 563 for an encrypted "
       "connection) and the host name. Nothing was sent.",
       "The encrypted connection to the news server Fast News could not be set up. Check the port (usually 563 for "
       "an encrypted connection) and the host name news.example.net. Nothing was sent."},
      {DoorError::certificateNotAccepted("127.0.0.1"),
       "The encrypted connection to 127.0.0.1 could not be set up (its certificate was not accepted). Nothing was sent.",
       "The encrypted connection to the news server Fast News could not be set up (its certificate was not accepted "
       "for news.example.net). Nothing was sent."},
      {DoorError::hostNotFound("nowhere.invalid"),
       "The news server nowhere.invalid was not found. Check the host name in Settings, under Servers.",
       "The news server Fast News was not found (news.example.net). Check the host name in Settings, under Servers."},
      {DoorError::passwordNeededAgain(),
       "The address, the port or the encryption of this news server was changed after its password was saved. Enter "
       "the password again in Settings, under Servers. Nothing was sent.",
       "The address, the port or the encryption of the news server Fast News was changed after its password was "
       "saved. Enter the password again in Settings, under Servers. Nothing was sent."},
      {DoorError::passwordMissing(),
       "The password for this news server is missing from the keyring. Enter it in Settings, under Servers.",
       "The password for the news server Fast News is missing from the keyring. Enter it in Settings, under Servers."},
  };
  // Both sentences are checked for each row. The general one serves as the trace label because it
  // is filled in for all rows, while the server one may be empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.general);
    EXPECT_EQ(c.error.what(), c.general);
    EXPECT_EQ(c.error.sentence(server("Fast News")), c.named.empty() ? c.general : c.named);
  }
}

// A server that takes logins only over an encrypted connection answers 483 (as INN does on a
// plain one): the sentence names the box that switches encryption on, not the password.
TEST(DoorError, ALoginOnlyOverEncryptionNamesTheSettingThatSwitchesItOn) {
  // Without a server at hand, what() cannot tell whether the connection was encrypted, so it takes
  // 483 at its usual meaning and gives the advice to switch encryption on. With a server,
  // sentence() can look at the setting and choose.
  const auto error = DoorError::loginRejected(483, "Encryption required");
  // The std::string makes this a comparison of characters; two plain char pointers would be
  // compared by address.
  EXPECT_EQ(error.what(),
            std::string("The news server takes a login only over an encrypted connection (answer 483). Switch on "
                        "\u201CEncrypted (TLS)\u201D in Settings, under Servers."));
  auto plain = server("Plain News", "news.example.net", 119);
  // This flag is what makes the advice fit: the server sentence then adds "for it", since it
  // points at one server's own setting.
  plain.useTLS = false;
  EXPECT_EQ(error.sentence(plain),
            "The news server Plain News takes a login only over an encrypted connection (answer 483). Switch on "
            "\u201CEncrypted (TLS)\u201D for it in Settings, under Servers.");
  // Encrypted already: the code cannot mean that, and the server's own words are shown.
  EXPECT_EQ(error.sentence(server("Fast News")),
            "The news server Fast News refused the login (answer 483: Encryption required). Check the user name and "
            "password in Settings, under Servers; if they are right, the server may be full, so wait a moment and "
            "press Try again.");
}

// What a server says is outside text: whatever it holds, the sentences quoting it are one
// bounded line of plain text.
TEST(DoorError, TheServersOwnWordsAreOneBoundedLineOfPlainText) {
  // Holds an escape character, a tab, two invisible marks that change text direction and a Unicode
  // line separator, followed by enough letters to pass the length limit.
  const std::string hostile = "\x1b[2JNo\tway\u202E\u2066 in\u2028here " + std::string(400, 'x');
  // The escape character and the direction marks vanish, while the tab and the line separator each
  // become one space, so words stay apart. The harmless rest of the escape sequence, "[2J",
  // remains as ordinary text.
  const std::string start = "[2JNo way in here ";
  // The limit counts characters and includes the ellipsis. The start is 18 characters long, so
  // kOutsideTextCharacters - 19 letters follow and the ellipsis takes the last place. In bytes the
  // result is longer, as the ellipsis takes three in UTF-8.
  const std::string shown = start + std::string(kOutsideTextCharacters - 1 - start.size(), 'x') + "\u2026";
  const auto plain = server("Fast News");
  struct Case {
    DoorError error;
    std::string named;
  };
  // The three kinds that quote the server here must share the same cleaning. The row for
  // unexpected expects the general sentence, as that kind has none for a server.
  const std::vector<Case> cases = {
      {DoorError::refused(502, hostile), "The news server Fast News said: 502 " + shown},
      {DoorError::unexpected(500, hostile), "The news server gave an answer Veldrian did not expect: 500 " + shown},
      {DoorError::loginRejected(502, hostile),
       "The news server Fast News refused the login (answer 502: " + shown +
           "). Check the user name and password in Settings, under Servers; if they are right, the server may be "
           "full, so wait a moment and press Try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named.substr(0, 40));
    // text() already returns the cleaned and cut form, so code that shows it without building a
    // sentence gets the bounded line too.
    EXPECT_EQ(c.error.text(), shown);
    EXPECT_EQ(c.error.sentence(plain), c.named);
  }
}

// With an empty name put in as it is, "news server" would be followed by two spaces. The loop
// looks for that trace in the sentences of all kinds, and the two full sentences below then prove
// that the host takes the place of the name.
TEST(DoorError, EmptyNameUsesTheHostInEveryServerSentence) {
  const auto s = server("", "news.example.net");
  for (const auto& e : DoorError::allSamples()) {
    const auto text = e.sentence(s);
    EXPECT_EQ(text.find("news server  "), std::string::npos) << text;
  }
  EXPECT_EQ(DoorError::closed().sentence(s), "The connection to the news server news.example.net was closed.");
  EXPECT_EQ(DoorError::timeout("x").sentence(s), "The news server news.example.net did not answer in time.");
}

// The cut keeps the first 80 characters and adds no ellipsis, unlike the server's own words: a
// host of 100 letters shows 80 of them.
TEST(DoorError, LongAddressesAreCutToEightyCharacters) {
  const std::string longHost(100, 'a');
  EXPECT_EQ(DoorError::hostNotAllowed(longHost).what(), "This address cannot be used: " + std::string(80, 'a'));
  // Characters, not bytes: a two-byte letter counts once.
  std::string umlauts;
  // Ninety letters of two bytes make 180 bytes. The first 80 letters are 160 bytes, hence
  // substr(0, 160) below; a cut at 80 bytes would show just 40 letters.
  for (int i = 0; i < 90; ++i) umlauts += "\u00E4";
  EXPECT_EQ(DoorError::hostNameNotUsable(umlauts).what(),
            "This is not a host name Veldrian can use: " + umlauts.substr(0, 160) + ". Use a name like news.example.com.");
}

// Other tests walk allSamples() to reach all kinds, so a gap in it would quietly weaken them.
TEST(DoorError, SamplesCoverEveryCaseInOrderAndCompareByValue) {
  const auto samples = DoorError::allSamples();
  // The count is taken from the last kind's value plus one, so a kind added after passwordMissing
  // has to take its place here. This is an ASSERT because the order check below makes sense only
  // with the right count.
  ASSERT_EQ(samples.size(), static_cast<std::size_t>(DoorError::Kind::passwordMissing) + 1);
  for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(samples[i].kind()), i);
  EXPECT_EQ(DoorError::refused(502, "busy"), DoorError::refused(502, "busy"));
  // The first pair differs in the code alone, the second in the kind alone with equal text, so
  // each part is shown to count in the comparison.
  EXPECT_FALSE(DoorError::refused(502, "busy") == DoorError::refused(400, "busy"));
  EXPECT_FALSE(DoorError::tlsFailed("x") == DoorError::certificateNotAccepted("x"));
}

TEST(DoorError, TheCaseOfAFailureAndWhetherItBrokeOff) {
  using K = DoorError::Kind;
  // The complete list of kinds that count as a connection breaking off. A new kind is expected not
  // to, unless it is added here.
  const std::vector<K> brokeOff{K::closedWithoutGreeting, K::timeout, K::closed, K::protocolError};
  // Each sample is checked for both answers, so a kind wrongly counted as broken off fails just as
  // one wrongly left out does.
  for (const auto& sample : DoorError::allSamples()) {
    SCOPED_TRACE(static_cast<int>(sample.kind()));
    EXPECT_EQ(DoorError::kindOf(std::make_exception_ptr(sample)), sample.kind());
    EXPECT_EQ(DoorError::brokeOff(sample.kind()),
              std::find(brokeOff.begin(), brokeOff.end(), sample.kind()) != brokeOff.end());
  }
  // kindOf must give no kind, and let nothing escape, for another exception type, for a thrown
  // value that is no exception class at all, and for a null pointer, which holds nothing to
  // rethrow.
  EXPECT_EQ(DoorError::kindOf(std::make_exception_ptr(std::runtime_error("disk"))), std::nullopt);
  EXPECT_EQ(DoorError::kindOf(std::make_exception_ptr(42)), std::nullopt);
  EXPECT_EQ(DoorError::kindOf(nullptr), std::nullopt);
}

}  // namespace
}  // namespace plimsa
