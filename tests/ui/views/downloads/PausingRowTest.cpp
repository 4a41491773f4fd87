// Pause on a download whose parts a slow server holds back, over a real engine and the
// built-in server: the row says "Pausing…" from the moment Pause is pressed, while the
// parts in flight are let finish, and "Paused" once the download has stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ui/model/LocaleScope.h"
#include "ui/model/PostedNZB.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/views/ViewTest.h"
#include "ui/views/downloads/DownloadRowView.h"

namespace plimsa::ui::test {
namespace {

class PausingRowTest : public ViewTest {
 protected:
  LocaleScope english{"en_US"};

  // The row's state word, as the Downloads list shows it.
  std::string stateWord(std::int64_t id) {
    auto& downloads = *model->downloads();
    const auto row = downloads.row(id);
    if (!row) return "(no row)";
    const auto counts = DownloadRowView::contentOf(*row, downloads.waitingPlaces(), downloads.speeds(),
                                                   downloads.failureLines(), downloads.removing().count(id) > 0,
                                                   downloads.pausing().count(id) > 0)
                            .counts;
    return counts.substr(0, counts.find(DownloadRowView::separator));
  }
};

TEST_F(PausingRowTest, ThePausedRowSaysAtOnceThatItIsPausing) {
  started();
  // The server holds every body back on its own clock, which only the test moves.
  news.setBodyDelay(60);
  const auto id = run(model->importNZB(postedNZB("slow.bin", 40000), false));
  ASSERT_TRUE(id) << model->alert.peek().value_or("");
  run(engine().resume(*id));
  auto& downloads = *model->downloads();
  ASSERT_TRUE(loop.until(
      [&] {
        const auto row = downloads.row(*id);
        return row && row->state == DownloadState::running && news.answersHeld() >= 1;
      },
      "parts in flight"));
  EXPECT_EQ(stateWord(*id), "Downloading");

  downloads.selection.set({*id});
  loop.start(downloads.perform(DownloadAction::pause, DownloadsPlace::downloads));
  ASSERT_TRUE(loop.until([&] { return downloads.pausing().count(*id) > 0; }, "the pause pressed"));
  EXPECT_EQ(downloads.row(*id)->state, DownloadState::running) << "the parts in flight are still out";
  EXPECT_EQ(stateWord(*id), DownloadWords::pausing);

  news.setBodyDelay(0);
  newsClock->advance(std::chrono::seconds(61));
  ASSERT_TRUE(loop.until([&] { return downloads.pausing().empty() && downloads.row(*id)->state == DownloadState::paused; },
                         "the download paused"));
  EXPECT_EQ(stateWord(*id), "Paused");
}

}  // namespace
}  // namespace plimsa::ui::test
