// Which of the twenty download actions each kind of row allows, and when an action is
// enabled for a selection of the Downloads or the Saved list.
#include <gtest/gtest.h>

#include "DownloadsKit.h"

namespace plimsa::ui::test {
namespace {

// The kinds of Downloads rows the table's columns stand for, in this order.
std::vector<std::pair<std::string, DownloadRow>> downloadKinds() {
  // One finished file is what lets a running row show its files: the third column allows
  // showInFinder, the second does not.
  auto written = download(3, DownloadState::running);
  written.filesDone = 1;
  // An unpack folder has the same effect on a paused row with no finished file set.
  auto unpacked = download(4, DownloadState::paused);
  unpacked.unpackFolder = "/downloads/Show";
  // Its steps can be run again, but it cannot be combined: column 15 allows checkAndRepair, unpack
  // and join, not combine.
  auto folderJob = finished(15, PostStage::finished);
  folderJob.isFolderJob = true;
  // Differs from the plain cancelled row in column 5: its folder can be shown, while it has no
  // place in the queue and cannot finish with what arrived.
  auto folderJobCancelled = download(16, DownloadState::cancelled);
  folderJobCancelled.isFolderJob = true;
  // A failed download can be retried, but its damaged file does not open the failed files sheet;
  // that needs a download that is done.
  auto failedDamaged = download(7, DownloadState::failed);
  failedDamaged.filesDamaged = 1;
  // The ids run from 1 to 16 in this order, so a row's id is also its column number in the table.
  // The tests further down pick rows by these ids, so a new kind belongs at the end.
  return {
      {"queued", download(1, DownloadState::queued)},
      {"running", download(2, DownloadState::running)},
      {"running, one file written", written},
      {"paused, unpack folder", unpacked},
      {"cancelled", download(5, DownloadState::cancelled)},
      {"waiting for the door", download(6, DownloadState::waitingForDoor)},
      {"failed, one damaged", failedDamaged},
      {"done", finished(8, PostStage::finished)},
      {"done damaged, idle", finished(9, PostStage::none, 1)},
      {"done damaged, fetching repair files", finished(10, PostStage::fetchingRepairFiles, 1)},
      {"done, unpacking", finished(11, PostStage::unpacking)},
      {"done, needs a password", finished(12, PostStage::needsPassword)},
      {"done, finished with a problem", finished(13, PostStage::finishedWithProblem)},
      {"done damaged, stopped", finished(14, PostStage::stopped, 2)},
      {"folder job, done", folderJob},
      {"folder job, cancelled", folderJobCancelled},
  };
}

// One column per kind above: "x" allows the action.
const std::pair<DownloadAction, const char*> kDownloadsTable[] = {
    {DownloadAction::pause, "xxx..x.........."},
    {DownloadAction::resume, "...xxx.........x"},
    {DownloadAction::retry, "......x.x....x.."},
    {DownloadAction::downloadNext, "xxxxxxx........."},
    {DownloadAction::downloadLast, "xxxxxxx........."},
    {DownloadAction::showInFinder, "..xx..xxxxxxxxxx"},
    {DownloadAction::quickLook, "..xx..xxxxxxxxxx"},
    {DownloadAction::combine, ".......xx..xxx.."},
    {DownloadAction::checkAndRepair, ".......xx..xxxx."},
    {DownloadAction::unpack, ".......xx..xxxx."},
    {DownloadAction::join, ".......xx..xxxx."},
    {DownloadAction::failedFiles, "........xx...x.."},
    {DownloadAction::findRepairFiles, "........x....x.."},
    {DownloadAction::enterPassword, "...........x...."},
    {DownloadAction::checkAgain, "............xx.."},
    {DownloadAction::finishWithWhatArrived, "....x.x........."},
    {DownloadAction::remove, "xxxxxxxxxxxxxxxx"},
    {DownloadAction::open, "................"},
    {DownloadAction::removeFromSaved, "................"},
    {DownloadAction::moveToTrash, "................"},
};

struct SavedKind {
  std::string name;
  SavedRow row;
  // Empty for a download whose files are where they should be.
  std::optional<MissingKind> missing;
};

// As with the Downloads rows, ids 1 to 7 are also the column numbers of the saved table.
std::vector<SavedKind> savedKinds() {
  auto damaged = savedRow(2, "Damaged");
  damaged.state = DownloadState::doneDamaged;
  auto busy = savedRow(3, "Busy");
  busy.stage = PostStage::repairing;
  // Damaged like row 2, but a step is running, so retry and the tools are off. Its files can still
  // be opened and shown.
  auto fetching = savedRow(4, "Fetching");
  fetching.state = DownloadState::doneDamaged;
  fetching.stage = PostStage::fetchingRepairFiles;
  // Missing and busy at once: the running step takes away even removeFromSaved, which row 5 keeps.
  auto awayBusy = savedRow(6, "Away and busy");
  awayBusy.stage = PostStage::checking;
  // Retry stays off although the download is damaged, because its files are not in place.
  auto movedDamaged = savedRow(7, "Moved and damaged");
  movedDamaged.state = DownloadState::doneDamaged;
  return {
      {"done", savedRow(1, "Done"), std::nullopt},
      {"done damaged", damaged, std::nullopt},
      {"repairing", busy, std::nullopt},
      {"fetching repair files", fetching, std::nullopt},
      {"disk away", savedRow(5, "Away"), MissingKind::diskAway("Photos")},
      {"disk away, checking", awayBusy, MissingKind::diskAway("Photos")},
      {"moved, damaged", movedDamaged, MissingKind::moved()},
  };
}

// One character for each saved kind, read like the table above. The test compares this table's
// length with the number of actions but not its order, so a new action needs a row of its own
// here.
const std::pair<DownloadAction, const char*> kSavedTable[] = {
    {DownloadAction::pause, "......."},          {DownloadAction::resume, "......."},
    {DownloadAction::retry, ".x....."},          {DownloadAction::downloadNext, "......."},
    {DownloadAction::downloadLast, "......."},   {DownloadAction::showInFinder, "xxxx..."},
    {DownloadAction::quickLook, "xxxx..."},      {DownloadAction::combine, "xx....."},
    {DownloadAction::checkAndRepair, "xx....."}, {DownloadAction::unpack, "xx....."},
    {DownloadAction::join, "xx....."},           {DownloadAction::failedFiles, "......."},
    {DownloadAction::findRepairFiles, "......."}, {DownloadAction::enterPassword, "......."},
    {DownloadAction::checkAgain, "......."},     {DownloadAction::finishWithWhatArrived, "......."},
    {DownloadAction::remove, "......."},         {DownloadAction::open, "xxxx..."},
    {DownloadAction::removeFromSaved, "xx..x.x"}, {DownloadAction::moveToTrash, "xx....."},
};

TEST(DownloadRulesTable, EveryActionForEveryKindOfRow) {
  // Has to stop the test on a mismatch, because the loop below indexes the table by the number of
  // actions.
  ASSERT_EQ(std::size(kDownloadsTable), DownloadActions::allCases.size());
  ASSERT_EQ(std::size(kSavedTable), DownloadActions::allCases.size());
  const auto kinds = downloadKinds();
  for (std::size_t a = 0; a < DownloadActions::allCases.size(); ++a) {
    const auto [action, expected] = kDownloadsTable[a];
    ASSERT_EQ(action, DownloadActions::allCases[a]) << "the table follows the declaration order";
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      // Each pattern needs as many characters as there are kinds. For pause, "xxx..x" means that
      // kinds 0, 1, 2 and 5 allow it: queued, both running rows and the one waiting for the door.
      EXPECT_EQ(DownloadsModel::allows(action, kinds[k].second), expected[k] == 'x')
          << DownloadActions::title(action) << " on a row " << kinds[k].first;
    }
  }
  const auto saved = savedKinds();
  for (const auto& [action, expected] : kSavedTable) {
    for (std::size_t k = 0; k < saved.size(); ++k) {
      // The missing kind is passed in beside the row, so this rule is tested without looking at a
      // disk.
      EXPECT_EQ(DownloadsModel::allows(action, saved[k].row, saved[k].missing), expected[k] == 'x')
          << DownloadActions::title(action) << " on a saved row " << saved[k].name;
    }
  }
}

TEST(DownloadRulesTable, TitlesAndTheOneDownloadActions) {
  std::vector<std::string> titles;
  std::vector<std::string> forOne;
  // Collected in declaration order, so the expected lists below fix the order of the actions as
  // well as their titles.
  for (const auto action : DownloadActions::allCases) {
    titles.emplace_back(DownloadActions::title(action));
    if (DownloadActions::isForOneDownload(action)) forOne.emplace_back(DownloadActions::title(action));
  }
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "Pause", "Resume", "Retry", "Download Next", "Download Last", "Show in File Manager",
                        "Quick Look", "Combine into One Folder\u2026", "Check and Repair", "Unpack",
                        "Join Split Files", "Failed Files\u2026", "Find Repair Files", "Enter Password\u2026",
                        "Check Again", "Finish With What Arrived", "Remove\u2026", "Open", "Remove from Saved",
                        "Move Files to Trash\u2026"}));
  EXPECT_EQ(forOne, (std::vector<std::string>{"Failed Files\u2026", "Find Repair Files", "Enter Password\u2026",
                                              "Check Again", "Finish With What Arrived"}));
}

// Feeds the rows of both tables to a model so that selections can be tested. SetUp does not attach
// the engine: one test needs the model without it, and the others attach it first and then load
// the saved rows.
class DownloadRulesTest : public DownloadsModelTest {
 protected:
  void SetUp() override {
    DownloadsModelTest::SetUp();
    std::vector<DownloadRow> rows;
    for (const auto& [name, row] : downloadKinds()) rows.push_back(row);
    arrive(rows);
    std::vector<SavedRow> saved;
    for (const auto& kind : savedKinds()) {
      auto row = kind.row;
      // Present rows lie in a folder that exists; the others under a removable root that does not.
      row.place = kind.missing ? std::optional<std::string>("/mnt/No Such Disk/" + row.title) : "/";
      saved.push_back(row);
    }
    engine->savedRows = saved;
    // With this root, the places given to rows 5, 6 and 7 lie on a disk that is not there, which
    // is how the model finds them missing.
    model->volumesRoots = {"/mnt"};
  }

  bool on(DownloadAction action, DownloadsPlace place, DownloadsModel::Ids ids) {
    return model->isEnabled(action, place, ids);
  }
};

TEST_F(DownloadRulesTest, WithoutAnEngineEveryActionIsOffInBothLists) {
  // With an engine these rows would allow plenty, such as pause for 1 or retry for 9, so it is the
  // lack of an engine that turns the actions off.
  model->selection.set({1, 2, 3, 8, 9, 12});
  for (const auto action : DownloadActions::allCases) {
    EXPECT_FALSE(model->isEnabled(action, DownloadsPlace::downloads)) << DownloadActions::title(action);
    EXPECT_FALSE(model->isEnabled(action, DownloadsPlace::saved, DownloadsModel::Ids{1, 2}))
        << DownloadActions::title(action);
  }
}

TEST_F(DownloadRulesTest, ASelectionEnablesWhatOneOfItsRowsAllowsAndCombineWhatAllAllow) {
  model->attach(engine);
  std::vector<DownloadRow> rows;
  for (const auto& [name, row] : downloadKinds()) rows.push_back(row);
  // A second row that needs a password. Without it, the refusal for {12, 20} could be put down to
  // the other row and not to the number.
  auto secondPassword = finished(20, PostStage::needsPassword);
  rows.push_back(secondPassword);
  arrive(rows);
  loadSaved();
  const auto downloads = DownloadsPlace::downloads;
  EXPECT_FALSE(on(DownloadAction::enterPassword, downloads, {12, 20})) << "one download at a time";
  EXPECT_TRUE(on(DownloadAction::enterPassword, downloads, {12}));
  // Row 8 is done and row 2 is running. Combine needs both to allow it and fails on 2, while pause
  // is on because of 2 and checkAndRepair because of 8.
  EXPECT_FALSE(on(DownloadAction::combine, downloads, {8, 2})) << "the running one cannot be combined";
  EXPECT_TRUE(on(DownloadAction::pause, downloads, {8, 2}));
  EXPECT_TRUE(on(DownloadAction::checkAndRepair, downloads, {8, 2}));
  EXPECT_TRUE(on(DownloadAction::combine, downloads, {8})) << "one is enough to combine";
  EXPECT_FALSE(on(DownloadAction::remove, downloads, {404, 405})) << "ids that match no row";
  EXPECT_FALSE(on(DownloadAction::remove, downloads, {}));
  EXPECT_TRUE(on(DownloadAction::retry, downloads, {9, 1})) << "one of them allows it";
  // For actions on one download the chosen ids are counted, not the rows that allow it: 10 alone
  // would do, 10 with 1 does not.
  EXPECT_FALSE(on(DownloadAction::failedFiles, downloads, {10, 1})) << "even when only one of them has failures";
  EXPECT_TRUE(on(DownloadAction::failedFiles, downloads, {10}));

  model->selection.set({12});
  EXPECT_TRUE(model->isEnabled(DownloadAction::enterPassword, downloads)) << "the selection when no ids are given";
  model->selection.set({12, 20});
  EXPECT_FALSE(model->isEnabled(DownloadAction::enterPassword, downloads));

  const auto saved = DownloadsPlace::saved;
  // Rows 5, 6 and 7. Checked first, since the expectations below would mean little if the model
  // took these files for present.
  ASSERT_EQ(model->missing().size(), 3u);
  EXPECT_TRUE(on(DownloadAction::removeFromSaved, saved, {5}));
  for (const auto action : DownloadActions::allCases) {
    if (action != DownloadAction::removeFromSaved) {
      EXPECT_FALSE(on(action, saved, {5})) << "a row whose disk is away: " << DownloadActions::title(action);
    }
  }
  // The same pair gives two answers: row 5 is missing and blocks combine, but open further down is
  // on because row 1 is there.
  EXPECT_FALSE(on(DownloadAction::combine, saved, {1, 5}));
  EXPECT_TRUE(on(DownloadAction::combine, saved, {1, 2}));
  EXPECT_TRUE(on(DownloadAction::open, saved, {1, 5}));
  EXPECT_FALSE(on(DownloadAction::retry, saved, {1})) << "retry needs a damaged download";
  EXPECT_TRUE(on(DownloadAction::retry, saved, {2}));
  // Goes through the saved list's own selection, which is separate from the Downloads one.
  model->savedSelection.set({3});
  EXPECT_FALSE(model->isEnabled(DownloadAction::removeFromSaved, saved)) << "not while it is repaired";
}

TEST_F(DownloadRulesTest, TargetsAreTheSelectedRowsThatAllowTheActionInShownOrder) {
  model->attach(engine);
  std::vector<DownloadRow> rows;
  for (const auto& [name, row] : downloadKinds()) rows.push_back(row);
  arrive(rows);
  loadSaved();
  // Sets the order explicitly, so the ids expected below do not rest on the model's default sort.
  model->setSort(DownloadSort::dateAdded, false);
  model->selection.set({1, 2, 4, 6});
  std::vector<std::int64_t> ids;
  for (const auto& row : model->targets(DownloadAction::pause)) ids.push_back(row.id);
  // Rows 1, 2, 4 and 6 are selected; 4 is paused and drops out, and the rest come in descending
  // order.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{6, 2, 1})) << "newest first, the paused one left out";
  model->savedSelection.set({5, 2, 1});
  ids.clear();
  for (const auto& row : model->savedTargets(DownloadAction::open)) ids.push_back(row.id);
  // Selected as {5, 2, 1}, returned as 1, 2: the selection decides which rows, never their order.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2})) << "stored order, the missing one left out";
}

}  // namespace
}  // namespace plimsa::ui::test
