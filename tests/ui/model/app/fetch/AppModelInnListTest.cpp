// A group's list against INN on loopback, through the application model with a real engine,
// on both roads (headers kept in the library, and in the group's own archive): every number
// the window gives about the sets of posts in the common subject forms counts the list's rows
// after each Update, and a download leaves the group list's number as it was; Load Older From
// Here and Load Older after Fetch Dates ask INN for the numbers below their anchor, as a
// relay in front of INN sees the commands; a large fetch is grouped by title without a click.
// One INN serves every case of a test program, its groups posted once in one batch.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/CommandRelay.h"
#include "support/InnServer.h"
#include "ui/model/app/FormPosts.h"
#include "ui/model/app/OverviewAsked.h"
#include "ui/model/app/ShownList.h"
#include "ui/model/browser/IndexRanges.h"
#include "ui/model/downloads/DownloadsModel.h"

namespace plimsa::ui::test {
namespace {

using plimsa::test::InnServer;

// The groups of the subject forms, one for each road, since each case posts more into its own.
constexpr const char* kFormsArchive = "alt.binaries.veldrian.forms.archive";
constexpr const char* kFormsLibrary = "alt.binaries.veldrian.forms.library";
// 3,000 one-post sets whose dates rise with their numbers, ten seconds apart: 1 to 1,499
// from kFirstDate on, and 1,500 to 3,000 forty days later. The date search ends at a bracket
// of at most 2,000 numbers, here the halving's first point, 1,500: Fetch Dates of the older
// days fetches exactly the older posts.
constexpr const char* kDated = "alt.binaries.veldrian.dated";
constexpr std::int64_t kDatedPosts = 3'000, kEarlyPosts = 1'499;
constexpr std::int64_t kFirstDate = 1'709'294'400;  // 1 March 2024, 12:00 UTC

// A Date header's value for seconds since 1970.
std::string dateHeader(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return text;
}

// The posts of a forms group, from one poster, an hour ago less their days and a second
// apart; `first` is the article number the first of them gets.
std::vector<InnServer::Article> formArticles(const std::string& group, const std::vector<CountedPost>& posts,
                                             std::int64_t first, std::int64_t postedAt) {
  std::vector<InnServer::Article> articles;
  for (std::size_t i = 0; i < posts.size(); ++i) {
    const std::int64_t n = first + static_cast<std::int64_t>(i);
    articles.push_back({"<" + std::to_string(n) + "@" + group + ".invalid>", group, posts[i].subject,
                        "Ann <ann@posts.invalid>", "post " + std::to_string(n) + "\r\n", "",
                        dateHeader(postedAt - posts[i].daysAgo * 86400 + n)});
  }
  return articles;
}

std::vector<InnServer::Article> datedArticles() {
  std::vector<InnServer::Article> articles;
  for (std::int64_t n = 1; n <= kDatedPosts; ++n) {
    const std::int64_t date = kFirstDate + 10 * n + (n > kEarlyPosts ? 40 * 86'400 : 0);
    articles.push_back({"<d" + std::to_string(n) + "@dated.invalid>", kDated,
                        "Post " + std::to_string(n) + " - \"post" + std::to_string(n) + ".jpg\" yEnc (1/1)",
                        "Ann <ann@dated.invalid>", "post " + std::to_string(n) + "\r\n", "", dateHeader(date)});
  }
  return articles;
}

// What a run of the model asked INN for by overview commands, what is stored after it and
// its note.
struct Step {
  Numbers asked;
  Numbers stored;
  std::string note;
  bool operator==(const Step&) const = default;
};

void PrintTo(const Step& s, std::ostream* out) {
  const auto numbers = [&](const Numbers& ranges) {
    *out << "{";
    for (const auto& [lo, hi] : ranges) *out << " " << lo << "-" << hi;
    *out << " }";
  };
  *out << "asked ";
  numbers(s.asked);
  *out << ", stored ";
  numbers(s.stored);
  *out << ", \"" << s.note << "\"";
}

class AppInnListTest : public AppBothRoadsTest {
 protected:
  static std::unique_ptr<InnServer>& inn() {
    static std::unique_ptr<InnServer> server;
    return server;
  }
  static std::string& whyNot() {
    static std::string why;
    return why;
  }
  static std::int64_t& postedAt() {
    static std::int64_t at = 0;
    return at;
  }

  static void SetUpTestSuite() {
    // Every connection of 127.0.0.1 goes to nnrpd at once.
    inn() = InnServer::start({kFormsArchive, kFormsLibrary, kDated}, whyNot(), InnServer::Readers::direct);
    if (!inn()) return;
    postedAt() = static_cast<std::int64_t>(std::time(nullptr)) - 3600;
    std::vector<InnServer::Article> all = datedArticles();
    for (const char* group : {kFormsArchive, kFormsLibrary}) {
      const auto forms = formArticles(group, firstFormPosts(), 1, postedAt());
      all.insert(all.end(), forms.begin(), forms.end());
    }
    inn()->postAll(all);
  }
  static void TearDownTestSuite() { inn().reset(); }

  void SetUp() override {
    AppBothRoadsTest::SetUp();
    if (!inn()) GTEST_SKIP() << "INN could not be started: " << whyNot();
    relay.emplace(inn()->port());
    settings->servers.set({loopbackServer("inn", relay->port())});
    started();
  }

  // An Update of the shown group, with its new posts taken into the list.
  void update(AppModel& m) {
    m.update();
    run(m.waitForAllRefreshes());
    if (m.newPostsLine()) run(m.showNew());
  }

  // Starts a run, and gives what it asked INN for, stored and noted once it ended.
  template <typename Start>
  Step step(Start start) {
    relay->clear();
    start();
    run(model->waitForAllRefreshes());
    return {overviewAsked(relay->commands()), stored(), note()};
  }

  std::optional<plimsa::test::CommandRelay> relay;
};

// After each Update the note's new sets, the group list's number and tip, the status bar's
// count and a download of the whole list's "and N more" all count the rows the list shows;
// the finished download leaves the group list's number as it was.
TEST_P(AppInnListTest, EveryNumberAboutSetsCountsTheRowsOfTheList) {
  const char* name = GetParam() ? kFormsArchive : kFormsLibrary;
  auto& m = groupShown(name);
  ASSERT_TRUE(m.browser()->byTitle());
  const std::string what = GetParam() ? " titles" : " sets";

  update(m);
  EXPECT_EQ(SetNumbers::of(m, group),
            (SetNumbers{"12 new headers, 3 new sets.", 3, 3, "3" + what + " in its list", "3" + what}));

  const auto first = firstFormPosts();
  inn()->postAll(formArticles(name, laterFormPosts(), static_cast<std::int64_t>(first.size()) + 1, postedAt()));
  update(m);
  EXPECT_EQ(SetNumbers::of(m, group),
            (SetNumbers{"9 new headers, 3 new sets.", 6, 6, "6" + what + " in its list", "6" + what}));

  m.browser()->select(IndexRanges::range(0, 6), false);
  ASSERT_EQ(m.browser()->selectedRowCount(), 6);
  ASSERT_TRUE(run(m.downloadSelection()));
  // The first set chosen names the download (each road orders its newest posts its own way).
  const std::string lead = GetParam() ? "(Collection.Vol.1995)" : "Sunrise";
  EXPECT_EQ(m.flash(), "Added to Downloads: " + lead + " and 5 more.");
  run(m.downloads()->refreshNow());
  ASSERT_EQ(m.downloads()->rows().size(), 1u);
  const auto id = m.downloads()->rows().front().id;
  EXPECT_EQ(m.downloads()->rows().front().title, lead + " (+5 more)");
  // The bodies are no yEnc: the download ends, damaged, once every article was fetched.
  ASSERT_TRUE(loop.until(
      [&] {
        const auto row = m.downloads()->row(id);
        return row && (row->state == DownloadState::done || row->state == DownloadState::doneDamaged ||
                       row->state == DownloadState::failed);
      },
      "the download to end"));

  run(m.reloadGroups());
  EXPECT_EQ(m.listedCount(sidebarRow(m, group)), (AppModel::ListedCount{6, GetParam()})) << "after the download";
  EXPECT_EQ(m.browser()->listCount(), 6);
}

// The oldest row of a list of the newest 100 posts (2,901 to 3,000), clicked: its post is
// article 2,901, so the 60 below it are asked and stored.
TEST_P(AppInnListTest, LoadOlderFromHereAsksForTheNumbersBelowTheHighlightedRow) {
  auto& m = groupShown(kDated);
  m.update(FetchAmount::newest(100));
  run(m.waitForAllRefreshes());
  fetchAmount(60);
  run(m.browser()->rebuildList(false, false));
  ASSERT_EQ(stored(), (Numbers{{2'901, 3'000}}));
  ASSERT_EQ(m.browser()->rowCount(), 100);

  const std::int64_t oldest = m.browser()->rowCount() - 1;
  m.browser()->select({BrowserModel::Item::ofSet(setAt(oldest), oldest)});
  loop.poll();
  ASSERT_TRUE(m.canLoadOlderFromHere());
  EXPECT_EQ(step([&] { run(m.loadOlderFromHere()); }),
            (Step{{{2'841, 2'900}}, {{2'841, 3'000}}, "60 new headers, 60 new sets."}));
}

// After an Update of the newest 750 (2,251 to 3,000) and Fetch Dates of the older days (1 to
// 1,499), each Load Older goes down the gap below the newest block from its top by the group's
// amount until it is closed, then says there is nothing older and asks for no headers.
TEST_P(AppInnListTest, LoadOlderAfterFetchDatesGoesDownTheGapBelowTheNewestBlock) {
  auto& m = groupShown(kDated);
  m.update(FetchAmount::newest(750));
  run(m.waitForAllRefreshes());
  // Whatever the local zone, the days from three before the first post to three after it
  // hold the older posts and none of the others.
  m.fetchDates(kFirstDate + 3 * 86'400, kFirstDate - 3 * 86'400);
  run(m.waitForAllRefreshes());
  ASSERT_EQ(stored(), (Numbers{{1, kEarlyPosts}, {2'251, kDatedPosts}}));
  fetchAmount(400);
  const std::vector<Step> expected = {
      {{{1'851, 2'250}}, {{1, 1'499}, {1'851, 3'000}}, "400 new headers, 400 new sets."},
      {{{1'500, 1'850}}, {{1, 3'000}}, "351 new headers, 351 new sets."},
      {{}, {{1, 3'000}}, "The news server has nothing older in this group."},
  };
  std::vector<Step> steps;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(m.canLoadOlder());
    steps.push_back(step([&] { m.loadOlder(); }));
  }
  EXPECT_EQ(steps, expected);
}

INSTANTIATE_TEST_SUITE_P(BothRoads, AppInnListTest, ::testing::Values(false, true), roadName);

// A fetch of everything after the newest 100: the list takes the engine's grouping of all
// 3,000 posts by title as soon as it is ready, with no click on the new-posts line. Only a
// group's own archive has its titles grouped that way, so only that road runs it.
class AppInnArchiveListTest : public AppInnListTest {};

TEST_P(AppInnArchiveListTest, AfterALargeFetchTheListIsGroupedWithoutAClick) {
  groupShown(kDated);
  expectGroupedAfterFetchingEverything(kDatedPosts);
}

INSTANTIATE_TEST_SUITE_P(ArchiveRoad, AppInnArchiveListTest, ::testing::Values(true), roadName);

}  // namespace
}  // namespace plimsa::ui::test
