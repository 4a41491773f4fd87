// The reader's commands over a real engine and the built-in news server, on the test clock:
// an open reader follows the list's selection a moment after it moved, and a text post's
// attachment is saved under a free name in the download folder.
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <filesystem>
#include <fstream>

#include "ui/model/app/AppKit.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/observe/Watch.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/model/settings/AppSettings.h"

namespace plimsa::ui::test {
namespace {

class AppReadingTest : public AppModelTest {
 protected:
  std::int64_t group = 0;
  // The identity of every source the reader opened, in order.
  std::vector<std::string> opened;
  Watch readerWatch;

  AppModel& listShown() {
    auto& m = started();
    group = subscribedGroup("alt.binaries.reading");
    settings->setViewMode(GroupViewMode::list, "alt.binaries.reading");
    run(m.reloadGroups());
    run(m.select(SidebarItem::ofGroup(group), true));
    watchReader();
    return m;
  }

  void watchReader() {
    readerWatch = track([this] { (void)model->reader()->source(); },
                        [this] {
                          asio::post(loop.runtime().main, [this] {
                            if (const auto& source = model->reader()->source()) opened.push_back(source->identity());
                            watchReader();
                          });
                        });
  }

  static BrowserModel::Item item(std::int64_t id) {
    SetRow row;
    row.id = id;
    row.name = "set " + std::to_string(id);
    return BrowserModel::Item::ofSet(row, id);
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
