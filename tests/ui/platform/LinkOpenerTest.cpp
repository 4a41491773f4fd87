// The link opener: which links open, what an e-mail link keeps, and the one log line and
// list entry of each refused link.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/SystemLog.h"
#include "ui/platform/LinkOpener.h"

namespace plimsa::ui {
namespace {

// The log lines that mention `text`.
std::vector<std::string> logLinesWith(const std::string& text) {
  // The search covers whatever the log holds, so the tests below look for hosts and paths that are
  // peculiar to them; a shared host would count lines that another test caused.
  std::vector<std::string> found;
  for (const auto& line : plimsa::test::systemLogLines()) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

// Records what it is asked to open and says it was opened; the desktop is never asked.
class LinkOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder captures this fixture, so TearDown has to replace it before the fixture is
    // destroyed; otherwise a later open would write into a vector that is gone.
    LinkOpener::setOpener([this](const std::string& link) {
      opened.push_back(link);
      return answer;
    });
  }
  void TearDown() override { LinkOpener::setOpener(nullptr); }

  // A link is recorded before the answer is returned, so a link the opener fails on is listed here
  // too.
  std::vector<std::string> opened;
  bool answer = true;
};

TEST_F(LinkOpenerTest, WhichLinksOpen) {
  struct Case {
    const char* text;
    // The link in the form to be handed on, or nullopt when it is refused.
    std::optional<std::string> opened;
  };
  for (const auto& c : {
           Case{"https://veldrian.example.org/help", "https://veldrian.example.org/help"},
           Case{"HTTPS://veldrian.example.org/", "https://veldrian.example.org/"},
           Case{"mailto:support@veldrian.example.org", "mailto:support@veldrian.example.org"},
           Case{"MailTo:support@veldrian.example.org?subject=Hello%20there",
                "mailto:support@veldrian.example.org?subject=Hello%20there"},
           Case{"https:/path/only", std::nullopt},
           Case{"https:", std::nullopt},
           Case{"https:///nothing", std::nullopt},
           Case{"http://veldrian.example.org/", std::nullopt},
           Case{"ftp://files.example.org/", std::nullopt},
           Case{"x-apple.systempreferences:com.apple.preference.security", std::nullopt},
           Case{"file:///etc/passwd", std::nullopt},
           Case{"javascript:alert(1)", std::nullopt},
           Case{"veldrian.example.org", std::nullopt},
           Case{"", std::nullopt},
           Case{"https://exa mple.org/", std::nullopt},
       }) {
    EXPECT_EQ(LinkOpener::checked(c.text), c.opened) << c.text;
  }
}

TEST_F(LinkOpenerTest, AnAllowedLinkGoesToTheOpener) {
  EXPECT_TRUE(LinkOpener::open("HTTPS://veldrian.example.org/go/news-1"));
  EXPECT_EQ(opened, std::vector<std::string>{"https://veldrian.example.org/go/news-1"});
  answer = false;
  EXPECT_FALSE(LinkOpener::open("mailto:someone@example.org")) << "the opener's answer is passed on";
  // Both links reached the opener, the second although it answered false, so a false result alone
  // does not mean that a link was refused.
  EXPECT_EQ(opened.size(), 2u);
  // A failure to open an allowed link must not write the mail address to the log.
  EXPECT_TRUE(logLinesWith("someone@example.org").empty());
}

TEST_F(LinkOpenerTest, ARefusedLinkIsLoggedAndListedOnce) {
  const std::string plain = "http://refused-once.example.org/";
  EXPECT_FALSE(LinkOpener::open(plain));
  EXPECT_FALSE(LinkOpener::open(plain));
  const std::string hostless = "https:/refused-hostless";
  EXPECT_FALSE(LinkOpener::open(hostless));
  EXPECT_TRUE(opened.empty());
  // Two refusals of the same link leave one line.
  EXPECT_EQ(logLinesWith(plain), std::vector<std::string>{"Link not opened (only https and mailto are): " + plain});
  EXPECT_EQ(logLinesWith(hostless).size(), 1u);
  const auto refused = LinkOpener::refused();
  EXPECT_EQ(std::count(refused.begin(), refused.end(), plain), 1);
  const auto first = std::find(refused.begin(), refused.end(), plain);
  // These two checks must stop the test, in this order: stepping past or reading the end of the
  // list is undefined.
  ASSERT_NE(first, refused.end());
  ASSERT_NE(first + 1, refused.end());
  EXPECT_EQ(*(first + 1), hostless) << "in the order first refused";

  // A line break in a refused link cannot start a line of its own in the log.
  EXPECT_FALSE(LinkOpener::open("http://forged.example.org/\nLink opened: all is well"));
  // The line break arrives as a question mark, so the text after it stays part of the one refusal
  // line.
  EXPECT_EQ(logLinesWith("forged.example.org"),
            std::vector<std::string>{"Link not opened (only https and mailto are): "
                                     "http://forged.example.org/?Link opened: all is well"});
}

TEST_F(LinkOpenerTest, AnEmailLinkKeepsOnlyTheFieldsOfTheMail) {
  struct Case {
    const char* text;
    const char* opened;
  };
  // Field names are compared without regard to case and after percent-decoding, so "%61ttach" is
  // dropped as "attach" is. Kept fields retain their order and spelling. A semicolon inside a
  // value becomes %3B, which leaves "attach=" as plain text of the subject instead of a possible
  // field of its own.
  for (const auto& c : {
           Case{"mailto:a@example.org?attach=/home/me/.ssh/id_ed25519", "mailto:a@example.org"},
           Case{"mailto:a@example.org?subject=Hi&attach=/etc/passwd&body=Text",
                "mailto:a@example.org?subject=Hi&body=Text"},
           Case{"mailto:a@example.org?Attachment=x&ATTACH=y&%61ttach=z&cc=b@example.org",
                "mailto:a@example.org?cc=b@example.org"},
           Case{"mailto:?To=a@example.org&BCC=c@example.org&in-reply-to=x", "mailto:?To=a@example.org&BCC=c@example.org"},
           Case{"mailto:a@example.org?subject=a;attach=/etc/passwd", "mailto:a@example.org?subject=a%3Battach=/etc/passwd"},
       }) {
    EXPECT_EQ(LinkOpener::checked(c.text), c.opened) << c.text;
  }
  // The opener must receive the filtered link, not the text that was passed in.
  EXPECT_TRUE(LinkOpener::open("mailto:a@example.org?subject=Files&attach=/etc/shadow"));
  EXPECT_EQ(opened, std::vector<std::string>{"mailto:a@example.org?subject=Files"});
}

}  // namespace
}  // namespace plimsa::ui
