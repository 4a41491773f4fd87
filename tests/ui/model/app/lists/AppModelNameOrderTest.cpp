// The list sorted by name, through the application model with a real engine on the built-in
// server, on both roads: the rows stand in the order of the names they show, compared byte by
// byte with A to Z taken as a to z (a parenthesis before every letter, "alpha 10" before
// "alpha 9"), in both directions; the list of titles of an archived group as well as the
// library's list of sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/FakeNNTPServer.h"
#include "testsupport/Synthetic.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/app/ShownList.h"

namespace plimsa::ui::test {
namespace {

constexpr const char* kNamedGroup = "alt.binaries.named";

struct NamedPost {
  std::string subject;
  std::int64_t daysAgo = 0;
};

// Subjects whose names start with punctuation, capitals, digits and words, each a title of
// its own, and one title of two sets posted ten days apart.
const std::vector<NamedPost>& namedPosts() {
  static const std::vector<NamedPost> posts = {
      {"(Collection.Linux.2019) - \"linux.iso\" yEnc (1/1)"},
      {"(Collection.Vol.1995) - \"vol.rar\" yEnc (1/1)"},
      {"(Alpha.Remastered.1996) - \"alpha.mkv\" yEnc (1/1)"},
      {"Alpha (1995) - \"alpha1995.mkv\" yEnc (1/1)"},
      {"ALPHA 10 - \"a10.jpg\" yEnc (1/1)"},
      {"alpha 9 - \"a9.jpg\" yEnc (1/1)"},
      {"Beta.Release.2001 - \"beta.rar\" yEnc (1/1)"},
      {"\"zulu.jpg\" yEnc (1/1)"},
      {"[Poster] Gamma - \"gamma.rar\" yEnc (1/1)"},
      {"_underscore_ - \"under.jpg\" yEnc (1/1)"},
      {"(Delta.Holiday) [1/1] - \"delta.rar\" yEnc (1/1)", 10},
      {"(Delta.Holiday) [1/1] - \"delta.rar\" yEnc (1/1)", 0},
  };
  return posts;
}

// The order defined for names: bytes compared unsigned, A to Z as a to z.
std::string folded(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

class AppNameOrderTest : public AppBothRoadsTest {
 protected:

  static testsupport::FakeNNTPServer::Group namedGroup() {
    const auto posts = namedPosts();
    const auto count = static_cast<std::int64_t>(posts.size());
    const std::int64_t postedAt = static_cast<std::int64_t>(std::time(nullptr)) - 3600;
    testsupport::FakeNNTPServer::Group served;
    served.name = kNamedGroup;
    served.low = 1;
    served.high = count;
    served.overview = [posts, count, postedAt](std::int64_t n) -> std::optional<Bytes> {
      if (n < 1 || n > count) return std::nullopt;
      const NamedPost& post = posts.at(static_cast<std::size_t>(n - 1));
      return testsupport::Synthetic::overviewLine(n, asBytes(post.subject), asBytes("Ann <ann@named.invalid>"),
                                                  postedAt - post.daysAgo * 86'400 + n,
                                                  "n" + std::to_string(n) + "@named.invalid", 250000, "");
    };
    return served;
  }

  std::vector<std::string> shownNames() {
    std::vector<std::string> names;
    for (std::int64_t row = 0; row < model->browser()->rowCount(); ++row) names.push_back(setAt(row).name);
    return names;
  }
};

TEST_P(AppNameOrderTest, TheListSortedByNameFollowsTheNamesItShowsBothWays) {
  auto& m = servedShown(namedGroup());
  m.update();
  run(m.waitForAllRefreshes());
  ASSERT_TRUE(m.browser()->byTitle());
  // An archived group lists its titles once they are prepared; a rebuild now takes them.
  run(m.browser()->rebuildList(false, false));
  ASSERT_EQ(m.browser()->listsTitles(), GetParam());
  // Twelve sets; eleven titles when grouped, the two sets of one title being one row.
  ASSERT_EQ(m.browser()->rowCount(), GetParam() ? 11 : 12);

  for (const bool ascending : {true, false}) {
    SCOPED_TRACE(ascending ? "ascending" : "descending");
    run(m.browser()->setSort(SetSort::name, ascending));
    const auto names = shownNames();
    auto reference = names;
    std::stable_sort(reference.begin(), reference.end(), [&](const std::string& a, const std::string& b) {
      return ascending ? folded(a) < folded(b) : folded(b) < folded(a);
    });
    EXPECT_EQ(names, reference);
  }
}

INSTANTIATE_TEST_SUITE_P(BothRoads, AppNameOrderTest, ::testing::Values(false, true), roadName);

}  // namespace
}  // namespace plimsa::ui::test
