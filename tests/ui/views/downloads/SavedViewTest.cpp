// The Saved list: its three faces (nothing saved, the rows, no match), the search by words
// in any order and case, the rows' detail lines, notes and buttons by where their files are,
// the menu, the Space key, and Remove from Saved, which asks nothing and touches no file.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <filesystem>
#include <memory>

#include "core/base/Brand.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/views/text/SymbolLabel.h"
#include "ui/views/downloads/EmptyPage.h"
#include "ui/views/downloads/RowList.h"
#include "ui/views/downloads/SavedListModel.h"
#include "ui/views/downloads/SavedMenu.h"
#include "ui/views/downloads/SavedRowView.h"
#include "ui/views/downloads/SavedView.h"
#include "ui/views/downloads/DownloadsViewKit.h"
#include "ui/views/downloads/ShownPageKit.h"

namespace plimsa::ui::test {
namespace {

using Face = SavedView::Face;
using SavedButton = SavedRowView::Button;

// 2024-03-05 15:07 UTC.
constexpr std::int64_t savedNoon = 1709651220;

// Fixes the clock, the language and the home folder that the row's text depends on, so a test's
// words do not change with the day or the machine.
SavedRowView::Reading readingAt(std::int64_t now, std::string home = "/home/someone") {
  return SavedRowView::Reading{now, DateCalendar{}, "en_US", std::move(home)};
}

TEST(SavedRowContentTest, TheDetailLineSaysWhenHowLargeHowManyAndWhere) {
  LocaleScope english("en_US");
  SavedRow row = savedRow(1, "Holiday", "/home/someone/Downloads/Holiday");
  row.bytes = 2048;
  row.fileCount = 3;
  const std::string sep = "  \u00B7  ";
  // One hour before the fixed clock of 15:07 UTC is 14:07 on the same UTC day. Only the word at
  // the front is checked, because the time after it depends on how the clock is written.
  row.finishedAt = savedNoon - 3600;
  const auto today = SavedRowView::contentOf(row, std::nullopt, readingAt(savedNoon)).detail;
  EXPECT_EQ(today.rfind("Today ", 0), 0u) << today;
  // Pins the order of the pieces, size, count and place, and that the home folder at the front of
  // the path is shortened to a tilde.
  EXPECT_NE(today.find(sep + byteCountText(2048) + sep + "3 files" + sep + "~/Downloads/Holiday"), std::string::npos)
      << today;
  // 86,400 seconds are one whole day, so this is the same time of day on the day before.
  row.finishedAt = savedNoon - 86400;
  const auto yesterday = SavedRowView::contentOf(row, std::nullopt, readingAt(savedNoon)).detail;
  EXPECT_EQ(yesterday.rfind("Yesterday ", 0), 0u) << yesterday;
  // No finish time, one file, no place: two pieces.
  row.finishedAt = 0;
  // One file takes the singular. With the finish time at 0 the date piece is gone together with
  // its separator, so the line begins with the size.
  row.fileCount = 1;
  row.place = std::nullopt;
  EXPECT_EQ(SavedRowView::contentOf(row, std::nullopt, readingAt(savedNoon)).detail, byteCountText(2048) + sep + "1 file");
  // A place that is the home folder itself becomes a bare tilde, with no slash after it.
  row.place = "/home/someone";
  EXPECT_EQ(SavedRowView::contentOf(row, std::nullopt, readingAt(savedNoon)).detail,
            byteCountText(2048) + sep + "1 file" + sep + "~");
}

TEST(SavedRowContentTest, WhereTheFilesAreDecidesTheButtonsAndTheNote) {
  SavedRow row = savedRow(1, "Holiday", "/media/someone/Stick/Holiday");
  // No missing kind means that the files are where the row says.
  const auto present = SavedRowView::contentOf(row, std::nullopt, readingAt(savedNoon));
  EXPECT_EQ(present.buttons, (std::vector{SavedButton::open, SavedButton::quickLook, SavedButton::show}));
  EXPECT_FALSE(present.note);
  // A disk that is away leaves no button at all, not even Find or Remove from Saved, which a moved
  // folder still offers.
  const auto away = SavedRowView::contentOf(row, MissingKind::diskAway("Stick"), readingAt(savedNoon));
  EXPECT_TRUE(away.buttons.empty());
  EXPECT_EQ(away.note, "The disk \u201CStick\u201D is not connected.");
  const auto moved = SavedRowView::contentOf(row, MissingKind::moved(), readingAt(savedNoon));
  EXPECT_EQ(moved.buttons, (std::vector{SavedButton::find, SavedButton::removeFromSaved}));
  EXPECT_EQ(moved.note, std::string("Not found. The folder was moved or deleted outside ") + Brand::appName + ".");
  // A problem of the last step shows when the files are there and it has words.
  row.stage = PostStage::finishedWithProblem;
  // An empty message must give no note, rather than a note without words, although the stage
  // reports a problem.
  row.stageMessage = "";
  EXPECT_FALSE(SavedRowView::contentOf(row, std::nullopt, readingAt(savedNoon)).note);
  row.stageMessage = "2 files could not be repaired.";
  EXPECT_EQ(SavedRowView::contentOf(row, std::nullopt, readingAt(savedNoon)).note, "2 files could not be repaired.");
  EXPECT_EQ(SavedRowView::title(SavedButton::show), "Show in File Manager");
  EXPECT_EQ(SavedRowView::help(SavedButton::removeFromSaved),
            std::string(Brand::appName) + " forgets this download. No file is touched.");
}

// The page comes from the kit, and rows reach it by way of the model through savedArrive. Whether
// a row counts as present depends on the disk: its folder must really exist in the scratch folder,
// so tests choose between place and a path that nobody creates.
class SavedViewTest : public ShownPageKit<SavedView> {
 protected:
  // Puts the fixed reading in place of the page's own, so that the dates in its rows do not follow
  // the real clock.
  void prepare(SavedView& page) override {
    page.reading = [] { return readingAt(savedNoon); };
  }

  // Reads the rows the page lists now, after the search, in their shown order.
  std::vector<std::string> shownTitles() const {
    std::vector<std::string> titles;
    for (int i = 0; i < view->rows()->rowCount(); ++i) titles.push_back(view->rows()->rowAt(i).title);
    return titles;
  }

  // Setting the text from code does not raise textEdited, which Qt sends for a user's typing, so
  // the signal is sent by hand. Without it a page listening for edits would not search.
  void type(const std::string& text) {
    view->search()->setText(QString::fromStdString(text));
    emit view->search()->textEdited(view->search()->text());
    settle();
  }

  // Fills a new menu for the ids given, whatever the selection is at that moment. The caller must
  // keep it alive while it uses the items.
  std::unique_ptr<QMenu> menuFor(const std::set<std::int64_t>& ids) {
    auto menu = std::make_unique<QMenu>();
    SavedMenu::fill(*menu, model, ids);
    return menu;
  }

  // A folder that exists, so its row counts as present.
  std::string place(const std::string& name) {
    const std::string path = scratch.file("Downloads/" + name);
    // Without this folder the row would count as missing and lose its Open, Quick Look and Show
    // buttons.
    std::filesystem::create_directories(path);
    return path;
  }
};

// No engine is attached and no row arrives, so this is the page as it first stands.
TEST_F(SavedViewTest, NothingSavedShowsOnlyThePlaceholderAndTheBar) {
  EXPECT_EQ(view->face(), Face::empty);
  EXPECT_EQ(view->emptyPage()->title()->text(), "Nothing saved yet");
  EXPECT_EQ(view->emptyPage()->description()->text(), "Finished downloads are listed here, newest first.");
  EXPECT_EQ(view->emptyPage()->symbol()->symbol(), "tray.full");
  EXPECT_FALSE(view->clearSaved()->isEnabled());
  EXPECT_EQ(view->clearSaved()->toolTip().toStdString(),
            std::string(Brand::appName) + " forgets the downloads listed here. The files stay where they are.");
  EXPECT_EQ(view->windowTitle(), "Saved");
}

TEST_F(SavedViewTest, TheSearchMatchesEveryWordInAnyOrderAndCase) {
  attachFake();
  savedArrive({savedRow(1, "Mountain Holiday 2023", place("a")), savedRow(2, "Holiday at the sea", place("b")),
               savedRow(3, "Mountain bikes", place("c"))});
  EXPECT_EQ(view->face(), Face::list);
  EXPECT_EQ(shownTitles().size(), 3u);
  // Spaces hold no word to match, so they must act like an empty field and not like a search for a
  // space.
  type("   ");
  EXPECT_EQ(shownTitles().size(), 3u) << "spaces alone show everything";
  // Both words must occur: the second row lacks mountain and the third lacks holiday, so the first
  // alone remains, though its words stand in the other order and case.
  type("holiday MOUNTAIN");
  EXPECT_EQ(shownTitles(), (std::vector<std::string>{"Mountain Holiday 2023"}));
  type("holiday nothing");
  // The no-match face differs from the empty one: three downloads are still saved, which is why
  // clearing the list stays possible below.
  EXPECT_EQ(view->face(), Face::noMatch);
  EXPECT_EQ(view->noMatch()->text(), "No saved download has that in its name.");
  EXPECT_TRUE(view->search()->isVisibleTo(view.get())) << "the field stays to edit";
  EXPECT_TRUE(view->clearSaved()->isEnabled());
}

TEST_F(SavedViewTest, ADiskThatIsAwayLeavesTheRowWithoutButtons) {
  attachFake();
  // The folder that stands for the place of mounted disks is created, but Stick inside it is not.
  // The row is then taken as lying on an absent disk, named after that first folder, instead of as
  // moved.
  downloads().volumesRoots = {scratch.file("media")};
  std::filesystem::create_directories(scratch.file("media"));
  savedArrive({savedRow(1, "On the stick", scratch.file("media/Stick/Holiday")), savedRow(2, "Here", place("here"))});
  ASSERT_EQ(view->rows()->rowCount(), 2);
  // Finds a row by its id, so the checks do not lean on the order of the list. The id must be
  // listed, since the lookup is dereferenced unchecked.
  const auto rowOf = [&](std::int64_t id) { return view->rows()->contentAt(*view->rows()->rowOf(id)); };
  EXPECT_TRUE(rowOf(1).buttons.empty());
  EXPECT_EQ(rowOf(1).note, DownloadWords::diskAway("Stick"));
  // Open, Quick Look and Show: the row beside it keeps its buttons, so the absent disk affects its
  // own row alone.
  EXPECT_EQ(rowOf(2).buttons.size(), 3u);
}

TEST_F(SavedViewTest, RemoveFromSavedAsksNothingAndTouchesNoFile) {
  attachFake();
  const std::string folder = place("gone");
  // This path is never created and does not lie under a disk's root, so the row counts as moved
  // and offers Remove from Saved.
  SavedRow row = savedRow(1, "Moved away", scratch.file("Downloads/elsewhere"));
  row.stage = PostStage::checking;  // the row's own button does not look at the stage
  savedArrive({row, savedRow(2, "Kept", folder)});
  ASSERT_EQ(view->rows()->contentAt(*view->rows()->rowOf(1)).buttons.back(), SavedButton::removeFromSaved);
  SavedRowView::act(model, row, SavedButton::removeFromSaved);
  // The action returns before the engine has been called, so the test waits for the first recorded
  // call.
  ASSERT_TRUE(loop.until([&] { return !fake->calls.empty(); }, "the engine asked"));
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"removeKeep 1"}));
  // Both pending questions are empty, so the removal went to the engine without waiting for an
  // answer.
  EXPECT_FALSE(downloads().pendingTrash.peek());
  EXPECT_FALSE(downloads().pendingRemove.peek());
  EXPECT_TRUE(std::filesystem::exists(folder));
}

TEST_F(SavedViewTest, TheMenuListsTheSavedActionsOpenOnlyForOne) {
  attachFake();
  SavedRow busy = savedRow(3, "Busy", place("busy"));
  busy.stage = PostStage::repairing;
  savedArrive({savedRow(1, "One", place("one")), savedRow(2, "Two", place("two")), busy});
  const auto one = menuFor({1});
  // The menu for a single row is compared whole, with separators as dashes, so an item added,
  // dropped or moved in it shows up here.
  EXPECT_EQ(menuTitles(*one),
            (std::vector<std::string>{"Open", "Quick Look", "Show in File Manager", "-", "Combine into One Folder\u2026",
                                      "Check and Repair", "Unpack", "Join Split Files", "-", "Remove from Saved",
                                      "Move Files to Trash\u2026"}));
  // Row 1 is idle and row 3 is being repaired. Open goes because there are two rows. Combine needs
  // all of them idle and is off, while Check and Repair needs just one idle row and stays on.
  const auto two = menuFor({1, 3});
  EXPECT_EQ(menuItem(*two, "Open"), nullptr);
  EXPECT_FALSE(menuItem(*two, "Combine into One Folder\u2026")->isEnabled()) << "one busy row";
  EXPECT_TRUE(menuItem(*two, "Check and Repair")->isEnabled()) << "another row is idle";
  // With no ids the row actions vanish, and what remains concerns the whole list.
  const auto empty = menuFor({});
  EXPECT_EQ(menuTitles(*empty), (std::vector<std::string>{"Clear Saved List\u2026"}));
  EXPECT_TRUE(empty->actions().front()->isEnabled());
  // A chosen item makes its rows the selection.
  downloads().savedSelection.set({2});
  menuItem(*one, "Unpack")->trigger();
  EXPECT_EQ(downloads().savedSelection.peek(), (std::set<std::int64_t>{1}));
}

TEST_F(SavedViewTest, SpaceIsTakenOnlyForAPresentSelectedRow) {
  attachFake();
  // The second folder is never created, so that row can be selected but has no files to look at.
  savedArrive({savedRow(1, "Here", place("here")), savedRow(2, "Gone", scratch.file("Downloads/gone"))});
  EXPECT_FALSE(view->list()->onSpace()) << "nothing selected";
  downloads().savedSelection.set({2});
  // The list takes over the model's selection while the loop runs; asked before that, it would
  // answer for the old selection.
  settle();
  EXPECT_FALSE(view->list()->onSpace()) << "only a missing row";
  downloads().savedSelection.set({1});
  settle();
  EXPECT_EQ(view->list()->selectedIds(), (std::set<std::int64_t>{1}));
  EXPECT_TRUE(view->list()->onSpace());
  // Lets whatever Space has started run its course before the fixture is taken down.
  settle();
}

TEST_F(SavedViewTest, ARowThatLeavesTheListLeavesTheSelection) {
  attachFake();
  savedArrive({savedRow(1, "One", place("one")), savedRow(2, "Two", place("two"))});
  // Selects through the list itself, the opposite direction to the test above. The model's
  // selection follows at once, without a turn of the loop.
  view->list()->selectionModel()->select(view->rows()->index(*view->rows()->rowOf(2)), QItemSelectionModel::Select);
  EXPECT_EQ(downloads().savedSelection.peek(), (std::set<std::int64_t>{2}));
  // The new list replaces the old one and no longer holds row 2. Its id must leave both the
  // model's and the list's selection, or a later action could name a download that is gone.
  savedArrive({savedRow(1, "One", place("one"))});
  EXPECT_TRUE(downloads().savedSelection.peek().empty());
  EXPECT_TRUE(view->list()->selectedIds().empty());
}

}  // namespace
}  // namespace plimsa::ui::test
