// The reader's commands over a real engine and the built-in news server, on the test clock:
// an open reader follows the list's selection a moment after it moved, steps row by row
// through a fetched group's list, and a text post's attachment is saved under a free name in
// the download folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ui/model/app/ShownList.h"
#include "ui/model/reader/TextPostsModel.h"

namespace plimsa::ui::test {
namespace {

class AppReadingTest : public AppListTest {
 protected:
  AppModel& listShown() { return AppListTest::listShown("alt.binaries.reading"); }

  // Steps the reader, letting the follow's delay pass on the test clock. While a page of the
  // list loads on the engine's threads the clock stands still: the step waits for that page
  // a bounded number of clock ticks, and a slow machine must not use them up before it lands.
  void step(std::int64_t by) {
    const auto done = loop.start(model->stepArticle(by));
    loop.until(
        [&] {
          if (!*done && model->browser()->loading().empty()) loop.clock->advance(std::chrono::milliseconds(50));
          return *done && !model->following();
        },
        "the step never ended");
    loop.poll();
  }

  std::vector<std::int64_t> selectedRows() const {
    std::vector<std::int64_t> rows;
    for (const auto& [from, to] : model->browser()->selectedDisplayRows().ranges()) {
      for (auto row = from; row < to; ++row) rows.push_back(row);
    }
    return rows;
  }
};

TEST_F(AppReadingTest, TwoSelectionsWithinTheDelayOpenOnlyTheSecond) {
  auto& m = listShown();
  m.browser()->select({item(1)});
  loop.poll();
  EXPECT_TRUE(m.canReadArticle());
  run(m.readArticle());
  loop.poll();
  ASSERT_EQ(opened, std::vector<std::string>{"s1"});

  m.browser()->select({item(2)});
  loop.poll();
  ASSERT_TRUE(m.following()) << "the reader follows the new selection";
  loop.clock->advance(std::chrono::milliseconds(100));
  loop.poll();
  m.browser()->select({item(3)});
  loop.poll();
  loop.clock->advance(std::chrono::milliseconds(200));
  loop.poll();
  EXPECT_EQ(opened, std::vector<std::string>{"s1"}) << "the second target waits its own delay";
  loop.clock->advance(std::chrono::milliseconds(100));
  loop.until([&] { return opened.size() == 2; }, "the reader never followed the selection");
  loop.until([&] { return !m.following(); }, "the follow never ended after its open");
  EXPECT_EQ(opened, (std::vector<std::string>{"s1", "s3"}));

  // Selecting what the reader shows starts no follow; nor does a closed reader.
  m.browser()->select({item(3)});
  loop.poll();
  EXPECT_FALSE(m.following());
  m.reader()->close();
  m.browser()->select({item(4)});
  loop.poll();
  EXPECT_FALSE(m.following());
  // Two selected items leave nothing to read.
  m.browser()->select({item(5), item(6)});
  loop.poll();
  EXPECT_FALSE(m.canReadArticle());
}

TEST_F(AppReadingTest, SteppingMovesTheReaderRowByRowAndStopsAtEitherEnd) {
  // Three pages of rows, so that the last one is not loaded when the list opens.
  auto& m = AppListTest::listShown("alt.binaries.stepping", 450, true);
  const auto rows = m.browser()->rowCount();
  ASSERT_EQ(rows, 450);
  // A fetched list first shows in the order it was stored while the engine builds its sort
  // order; the list is rebuilt when that is ready, which drops a selection. On a slow machine
  // that came in the middle of the steps, so it is waited for first.
  loop.until(
      [&] {
        const auto& band = m.browser()->band();
        const bool settled = band && !band->naturalOrder && !band->titlesPending && m.browser()->loading().empty();
        if (!settled) loop.clock->advance(std::chrono::milliseconds(100));
        return settled;
      },
      "the list's sort order never arrived");
  ASSERT_EQ(m.browser()->rowCount(), rows);
  const auto identityAt = [&](std::int64_t row) { return "s" + std::to_string(setAt(row).id); };

  step(1);
  EXPECT_TRUE(opened.empty()) << "a closed reader is not stepped";
  EXPECT_TRUE(selectedRows().empty());

  // The reader shows a text post and the list has no selection: forward starts at row 0.
  TextPost post;
  post.artnum = 1;
  post.subject = "notes";
  run(m.readTextPost(post));
  loop.poll();
  ASSERT_EQ(opened.size(), 1u);
  step(1);
  EXPECT_EQ(selectedRows(), std::vector<std::int64_t>{0});
  EXPECT_EQ(opened.back(), identityAt(0));
  step(1);
  EXPECT_EQ(selectedRows(), std::vector<std::int64_t>{1});
  EXPECT_EQ(opened.back(), identityAt(1));
  step(-1);
  EXPECT_EQ(selectedRows(), std::vector<std::int64_t>{0});
  EXPECT_EQ(opened.back(), identityAt(0));
  auto count = opened.size();
  step(-1);
  EXPECT_EQ(opened.size(), count) << "nothing lies before the first row";
  EXPECT_EQ(selectedRows(), std::vector<std::int64_t>{0});

  // Back with nothing selected: the last row, loaded first; forward from there: nothing.
  m.browser()->select(std::vector<BrowserModel::Item>{});
  loop.poll();
  ASSERT_FALSE(m.browser()->knownSetRow(rows - 1)) << "the last page is loaded already";
  step(-1);
  EXPECT_EQ(selectedRows(), std::vector<std::int64_t>{rows - 1});
  EXPECT_EQ(opened.back(), identityAt(rows - 1));
  count = opened.size();
  step(1);
  EXPECT_EQ(opened.size(), count) << "nothing lies after the last row";
  EXPECT_EQ(selectedRows(), std::vector<std::int64_t>{rows - 1});
  // Two rows on from the first of two selected rows going back, from the last going on.
  m.browser()->select(IndexRanges{3, 5}, false);
  loop.poll();
  step(-2);
  EXPECT_EQ(selectedRows(), std::vector<std::int64_t>{1});
  m.browser()->select(IndexRanges{3, 5}, false);
  loop.poll();
  step(2);
  EXPECT_EQ(selectedRows(), std::vector<std::int64_t>{7});
  EXPECT_EQ(opened.back(), identityAt(7));
}

TEST_F(AppReadingTest, AnAttachmentWhoseNameIsTakenIsSavedUnderANumberedName) {
  auto& m = listShown();
  TextPost post;
  post.artnum = 1;
  post.subject = "notes";
  run(m.readTextPost(post));
  ASSERT_TRUE(m.reader()->source());
  std::ofstream(downloadsFolder + "/notes.txt") << "already here";
  ArticleBinary binary;
  binary.name = "notes.txt";
  binary.form = ArticleBinary::Form::mime;
  binary.bytes = {'h', 'e', 'l', 'l', 'o'};
  binary.size = 5;
  run(m.downloadFromArticle(binary));
  ASSERT_TRUE(m.flash()) << m.alert.peek().value_or("");
  const std::string prefix = "Saved ";
  const std::string suffix = " in the download folder.";
  const auto& flash = *m.flash();
  ASSERT_EQ(flash.rfind(prefix, 0), 0u) << flash;
  ASSERT_GT(flash.size(), prefix.size() + suffix.size());
  const auto name = flash.substr(prefix.size(), flash.size() - prefix.size() - suffix.size());
  EXPECT_NE(name, "notes.txt");
  EXPECT_TRUE(std::filesystem::exists(downloadsFolder + "/" + name)) << name;
  std::ifstream kept(downloadsFolder + "/notes.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "already here");

  // Without a download folder nothing is written.
  settings->downloadFolder.set(std::nullopt);
  run(m.downloadFromArticle(binary));
  EXPECT_EQ(m.alert.peek(), "Choose a download folder in Settings first.");
}

}  // namespace
}  // namespace plimsa::ui::test
