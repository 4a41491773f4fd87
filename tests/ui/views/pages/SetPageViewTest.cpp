// The set page: its header lines, the grid's column count, the table, the arrow keys'
// moves, Space, Return and Escape through the application model, and a page refilled for
// another set showing what a page made for it shows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTextDocument>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/model/reader/PreviewModel.h"
#include "ui/views/cards/FileCard.h"
#include "ui/views/look/Palette.h"
#include "ui/views/pages/PagesViewTest.h"
#include "ui/views/pages/SetBanner.h"
#include "ui/views/pages/SetPageView.h"

namespace plimsa::ui::test {
namespace {

// Everything a page says, one line each: its title, every label (the text of those on show),
// the banners' facts, looks and buttons, every card on show (by place) and every cell of the
// table with its help text, the selection and where the files are scrolled to.
// The page's widgets of a kind (one without its own meta-object, so found by its C++ type).
template <typename Kind>
std::vector<const Kind*> partsOf(const SetPageView& page) {
  std::vector<const Kind*> parts;
  // Takes in children at every depth, hidden ones too; callers that want those on show filter the
  // result themselves.
  for (const QWidget* widget : page.findChildren<QWidget*>()) {
    if (const auto* part = dynamic_cast<const Kind*>(widget)) parts.push_back(part);
  }
  return parts;
}

// Two pages are compared by these lines with ==, so order counts as much as content. Labels and
// banners come in the order findChildren meets them in the widget tree; cards are sorted by place.
std::vector<std::string> pageSays(SetPageView& page) {
  std::vector<std::string> says{"title " + page.windowTitle().toStdString(),
                                std::string("as ") + (page.asList() ? "list" : "cards")};
  for (const QLabel* label : page.findChildren<QLabel*>()) {
    // isVisibleTo(&page) leaves the page's own visibility out of the answer. A hidden label gives
    // its name without its text, so old text behind it does not show up in this list.
    says.push_back("label " + label->objectName().toStdString() +
                   (label->isVisibleTo(&page) ? " shown " + label->text().toStdString() : std::string(" hidden")));
  }
  // Hidden banners are listed as well, with their set's name, so one that is off show still has to
  // follow the page to another set.
  for (const SetBanner* banner : partsOf<SetBanner>(page)) {
    says.push_back(std::string("banner ") + (banner->compact() ? "compact " : "full ") + banner->set().name +
                   (banner->onPicture() ? " on its picture" : " on the placeholder") +
                   (banner->isVisibleTo(&page) ? " shown" : " hidden"));
    if (banner->factRow()) {
      for (const auto& fact : banner->factRow()->texts()) says.push_back("fact " + fact);
    }
    for (const auto* button : banner->buttons()->shown()) says.push_back("button " + button->text().toStdString());
  }
  std::vector<const FileCard*> cards;
  for (const FileCard* card : partsOf<FileCard>(page)) {
    if (card->isVisibleTo(&page)) cards.push_back(card);
  }
  // Cards are made as they come into view, so their order in the tree can depend on what was
  // scrolled past. Sorting by y, then x gives the reading order whatever came first.
  std::sort(cards.begin(), cards.end(), [](const FileCard* a, const FileCard* b) {
    return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
  });
  for (const FileCard* card : cards) {
    says.push_back("card " + card->file().name + " at " + std::to_string(card->x()) + "," + std::to_string(card->y()) +
                   (card->selected() ? " selected " : " ") + card->toolTip().toStdString() + " " +
                   card->accessibleName().toStdString());
  }
  // The cells are read from the table's model and not from the view, so they count even while the
  // page shows cards.
  const SetFilesTable& table = *page.tableModel();
  for (int row = 0; row < table.rowCount(); ++row) {
    std::string line = "row";
    for (int column = 0; column < table.columnCount(); ++column) {
      line += " | " + table.data(table.index(row, column), Qt::DisplayRole).toString().toStdString();
    }
    says.push_back(line + " | " + table.data(table.index(row, SetFilesTable::name), Qt::ToolTipRole).toString().toStdString());
  }
  // With no current index the row is -1, which makes a leftover selection show up as a difference.
  says.push_back("current row " + std::to_string(page.table()->currentIndex().row()));
  says.push_back("scrolled " + std::to_string(page.cardsScroll()->verticalScrollBar()->value()) + " " +
                 std::to_string(page.table()->verticalScrollBar()->value()));
  return says;
}

// Each test opens a set in the model and lays a page over it through openWith(). The checks go
// both ways: keys and clicks on the page must reach the model, and values set in the model must
// reach the page.
class SetPageViewTest : public PagesViewTest {
 protected:
  std::unique_ptr<SetPageView> page;

  void TearDown() override {
    page.reset();
    settle();
    PagesViewTest::TearDown();
  }

  // The set open in a started model with these files.
  SetPageView& openWith(const SetRow& set, std::vector<FileRow> files) {
    // A second call in one test keeps the model, with its settings and pictures, and puts a new
    // page over it.
    if (!model) ready();
    // The order matters: the files have to be in place before the model opens the set, and the
    // wait ends their loading before the page is built, so the page starts with the whole list.
    filesOf[set.id] = std::move(files);
    model->open(set);
    run(model->waitForSetFiles());
    page = std::make_unique<SetPageView>(model, set);
    page->resize(900, 700);
    page->show();
    settle();
    return *page;
  }
};

TEST_F(SetPageViewTest, ColumnsFollowTheGridsWidth) {
  struct Case {
    int width;
    int columns;
  };
  // Each further column needs 150 points and a gap of 12: two take 2 x 150 + 12 = 312, three take
  // 3 x 150 + 24 = 474. One point less stays at the smaller count, and a width too small for one
  // column, even 0, still gives 1.
  for (const Case c : {Case{0, 1}, Case{149, 1}, Case{150, 1}, Case{311, 1}, Case{312, 2}, Case{473, 2}, Case{474, 3}}) {
    EXPECT_EQ(FileCardGrid::columnsFor(c.width), c.columns) << c.width;
  }
  openWith(pageSet(1), pageFiles(10));
  // The grid's width less its 20-point sides is the width the rule takes.
  page->resize(312 + 2 * FileCardGrid::sides + page->cardsScroll()->verticalScrollBar()->sizeHint().width() + 40, 700);
  settle();
  EXPECT_EQ(page->columns(), page->grid()->columns());
  // Sizing the grid directly leaves the scroll bar and the page's layout out of the sum, so the
  // limit can be met to the point.
  page->grid()->resize(311 + 2 * FileCardGrid::sides, page->grid()->height());
  EXPECT_EQ(page->columns(), 1);
  page->grid()->resize(312 + 2 * FileCardGrid::sides, page->grid()->height());
  EXPECT_EQ(page->columns(), 2);
  // The cards of one row share a top edge and keep at least 150 points each.
  const auto* first = page->grid()->cardAt(0);
  const auto* second = page->grid()->cardAt(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->y(), second->y());
  EXPECT_GE(first->width(), FileCardGrid::leastColumn);
}

TEST_F(SetPageViewTest, ArrowsMoveTheSelectionAndHoldAtTheEnds) {
  const auto files = pageFiles(10);
  EXPECT_EQ(SetPageView::stepped({}, std::nullopt, 1), std::nullopt) << "an empty list does nothing";
  struct Case {
    std::optional<std::int64_t> from;
    int step;
    std::int64_t to;
  };
  // With no selection, or one that is not in the list such as 99, the step is ignored and the
  // first file is taken: 99 with step 4 gives 1. Otherwise the place is clamped: 8 with step 4
  // would pass the end and gives 10, 2 with step -4 gives 1.
  for (const Case c : {Case{std::nullopt, 1, 1}, Case{99, -1, 1}, Case{99, 4, 1}, Case{1, -1, 1}, Case{10, 1, 10},
                       Case{2, -4, 1}, Case{8, 4, 10}, Case{5, 4, 9}, Case{5, 1, 6}}) {
    EXPECT_EQ(SetPageView::stepped(files, c.from, c.step), c.to);
  }
  openWith(pageSet(1), files);
  // Two columns make Up and Down steps of two files, and Left and Right steps of one.
  page->grid()->resize(312 + 2 * FileCardGrid::sides, page->grid()->height());
  ASSERT_EQ(page->columns(), 2);
  EXPECT_TRUE(pressKey(page.get(), Qt::Key_Down));
  EXPECT_EQ(model->selectedFileID.get(), 1) << "nothing selected: the first file";
  pressKey(page.get(), Qt::Key_Down);
  EXPECT_EQ(model->selectedFileID.get(), 3) << "a grid row down";
  pressKey(page.get(), Qt::Key_Right);
  EXPECT_EQ(model->selectedFileID.get(), 4);
  // Two presses from file 4: the first goes to 2, the second would pass the start and is held at
  // 1, one column to the left.
  pressKey(page.get(), Qt::Key_Up);
  pressKey(page.get(), Qt::Key_Up);
  EXPECT_EQ(model->selectedFileID.get(), 1) << "up from the first row: the first file";
  pressKey(page.get(), Qt::Key_Left);
  EXPECT_EQ(model->selectedFileID.get(), 1);
  // A selection that left the list comes back to the first file.
  model->selectedFileID.set(77);
  pressKey(page.get(), Qt::Key_Right);
  EXPECT_EQ(model->selectedFileID.get(), 1);
  settle();
  ASSERT_NE(page->grid()->cardAt(0), nullptr);
  EXPECT_TRUE(page->grid()->cardAt(0)->selected());
}

TEST_F(SetPageViewTest, ReturnDownloadsTheSetOrTheFileAndSpacePreviews) {
  auto files = pageFiles(3);
  // The first file is no picture, so the preview asked for without a selection has to pass over it
  // to file 2.
  files[0].kind = FileKind::archive;
  files[0].name = "part.rar";
  openWith(pageSet(5), files);
  EXPECT_TRUE(pressKey(page.get(), Qt::Key_Return));
  // Each entry of `enqueued` pairs set ids with file ids. It fills some time after the key press,
  // hence the wait.
  loop.until([this] { return enqueued.size() >= 1; }, "the set's download");
  ASSERT_EQ(enqueued.size(), 1u);
  EXPECT_EQ(enqueued[0].first, std::vector<std::int64_t>{5}) << "nothing selected: the whole set";
  EXPECT_TRUE(enqueued[0].second.empty());
  model->selectedFileID.set(3);
  pressKey(page.get(), Qt::Key_Enter);
  loop.until([this] { return enqueued.size() >= 2; }, "the file's download");
  ASSERT_EQ(enqueued.size(), 2u);
  EXPECT_EQ(enqueued[1].second, std::vector<std::int64_t>{3}) << "the selected file";

  model->selectedFileID.set(std::nullopt);
  EXPECT_TRUE(pressKey(page.get(), Qt::Key_Space));
  loop.until([this] { return model->showPreviewSheet.peek(); }, "the preview sheet");
  EXPECT_TRUE(model->showPreviewSheet.get());
  EXPECT_EQ(model->preview()->fileID(), 2) << "the set's first picture";
  EXPECT_TRUE(pressKey(page.get(), Qt::Key_Escape));
  EXPECT_FALSE(model->openSet().has_value());
}

TEST_F(SetPageViewTest, TheHeaderTellsOfMissingPartsAndTheCount) {
  SetRow set = pageSet(2);
  // Fewer files complete than the set has makes the line about missing parts appear; the repair
  // files decide its wording.
  set.filesComplete = 3;
  set.par2Files = 2;
  openWith(set, pageFiles(2001));
  auto* header = page->header();
  EXPECT_EQ(header->count()->text(), "2,000") << "the model's cap";
  EXPECT_TRUE(header->count()->isVisible());
  EXPECT_FALSE(header->spinner()->isVisible());
  EXPECT_TRUE(header->truncation()->isVisible());
  EXPECT_EQ(header->truncation()->text(), QStringLiteral("Only the first 2,000 files of \u201CHoliday pictures\u201D are "
                                                         "listed. Downloading the set fetches all of them."));
  EXPECT_EQ(header->missing()->text(), SetPageHeader::repairable);
  EXPECT_TRUE(header->missing()->isVisible());
  EXPECT_LT(page->grid()->cardsMade(), 200u) << "cards are made as they come into view";
  set.par2Files = 0;
  EXPECT_EQ(SetPageHeader::missingLine(set), "Some parts are missing and the set has no repair files.");
  set.filesComplete = 4;
  EXPECT_EQ(SetPageHeader::missingLine(set), "");
  EXPECT_EQ(page->windowTitle(), "Holiday pictures");
}

TEST_F(SetPageViewTest, TheListShowsTheFilesInATableBoundToTheSelection) {
  auto files = pageFiles(3);
  files[1].partsBad = 1;
  files[2].partsSeen = 2;
  files[0].bytes = 1000;
  openWith(pageSet(4), files);
  page->header()->listButton()->click();
  settle();
  EXPECT_TRUE(model->setPageAsList.get());
  EXPECT_TRUE(page->asList());
  EXPECT_TRUE(page->table()->isVisible());
  EXPECT_TRUE(page->banner()->compact());
  auto* table = page->tableModel();
  ASSERT_EQ(table->rowCount(), 3);
  EXPECT_EQ(table->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Name");
  EXPECT_EQ(table->data(table->index(0, SetFilesTable::size), Qt::DisplayRole).toString(), "970 B");
  EXPECT_EQ(table->data(table->index(2, SetFilesTable::parts), Qt::DisplayRole).toString(), "2/3");
  // The help text is HTML. Laying it out in a document gives back what a reader sees, so the
  // comparison holds whatever tags wrap the subject.
  const auto shownTip = [](const SetFilesTable& from, int row) {
    QTextDocument document;
    document.setHtml(from.data(from.index(row, SetFilesTable::name), Qt::ToolTipRole).toString());
    return document.toPlainText().trimmed().toStdString();
  };
  EXPECT_EQ(shownTip(*table, 0), files[0].subject);
  // Markup in a subject shows as the text it is.
  FileRow marked = files[0];
  marked.subject = "<b>bold</b> & <img src=x>";
  SetFilesTable alone;
  alone.setFiles({marked});
  EXPECT_EQ(shownTip(alone, 0), marked.subject);
  const auto colourOf = [&](int row) {
    return table->data(table->index(row, SetFilesTable::parts), Qt::ForegroundRole).value<QColor>();
  };
  EXPECT_EQ(colourOf(0), Palette::secondaryText());
  EXPECT_EQ(colourOf(1), Palette::red()) << "a bad part reads red though every part was seen";
  EXPECT_EQ(colourOf(2), Palette::red());
  // Rows count from 0 and file ids from 1: row 1 is file 2 on the way to the model, and file 3 is
  // row 2 on the way back.
  page->table()->selectRow(1);
  settle();
  EXPECT_EQ(model->selectedFileID.get(), 2);
  model->selectedFileID.set(3);
  settle();
  EXPECT_EQ(page->table()->currentIndex().row(), 2);
  EXPECT_TRUE(pressKey(page->table(), Qt::Key_Return));
  loop.until([this] { return enqueued.size() >= 1; }, "the file's download");
  ASSERT_EQ(enqueued.size(), 1u);
  EXPECT_EQ(enqueued[0].second, std::vector<std::int64_t>{3});
  page->header()->cardsButton()->click();
  settle();
  EXPECT_FALSE(model->setPageAsList.get());
}

TEST_F(SetPageViewTest, AnotherSetOpenedIntoTheKeptPageShowsWhatItsOwnPageShowsAndNothingOfTheFirst) {
  struct Case {
    bool asList;
    // Hidden while the other set opens (the window's way between two sets), or refilled on show.
    bool hiddenBetween;
  };
  for (const Case c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
    SCOPED_TRACE(std::string(c.asList ? "list" : "cards") + (c.hiddenBetween ? ", hidden between" : ", on show"));
    // The first set: incomplete with repair files, more files than the cap, its picture
    // arrived, a file selected, scrolled down.
    SetRow first = pageSet(21, "Harbour at dusk");
    first.poster = "Bob Former <bob@example.invalid>";
    first.filesComplete = 3;
    first.bytes = 5'000'000;
    first.dateMax = 1'500'000'000;
    std::vector<FileRow> firstFiles;
    for (std::int64_t i = 1; i <= AppModel::setFilesCap + 1; ++i) firstFiles.push_back(pageFile(i, "harbour-" + std::to_string(i) + ".jpg"));
    openWith(first, firstFiles);
    // Set in each round, because the model outlives the page and still has the value of the round
    // before.
    model->setPageAsList.set(c.asList);
    model->thumbnails()->entry(first.id)->setImage(pageBitmap(40, 30));
    model->selectedFileID.set(2);
    settle();
    // Both views are left at their foot, so a scroll position carried over would change the
    // "scrolled" line.
    page->cardsScroll()->verticalScrollBar()->setValue(page->cardsScroll()->verticalScrollBar()->maximum());
    page->table()->scrollToBottom();
    settle();
    // The first page must really carry the state that the second is to clear; without these two
    // checks the comparison could pass with nothing to clear.
    ASSERT_TRUE(page->banner()->onPicture());
    ASSERT_TRUE(page->header()->truncation()->isVisible());

    // The second: complete, three files of its own.
    SetRow second = pageSet(22, "Orchard in spring");
    second.fileTotal = 3;
    second.filesSeen = 3;
    second.filesComplete = 3;
    // Ids from 5001 lie clear of the first set's 1 to 2,001, so a selection or row left over
    // cannot match by chance.
    filesOf[second.id] = {pageFile(5001, "orchard-a.jpg"), pageFile(5002, "orchard-b.png", FileKind::picture),
                          pageFile(5003, "orchard-c.txt", FileKind::text)};
    if (c.hiddenBetween) page->hide();
    // The page is told of the set before the wait for its files, so they can reach a page that is
    // already open on it.
    model->open(second);
    page->open(second);
    run(model->waitForSetFiles());
    page->show();
    settle();
    const auto kept = pageSays(*page);
    const QImage keptPicture = page->grab().toImage();

    SetPageView made(model, second);
    // Same size as the kept page, since columns, card places and the drawn picture all depend on
    // it.
    made.resize(page->size());
    made.show();
    settle();
    EXPECT_EQ(kept, pageSays(made));
    EXPECT_TRUE(keptPicture == made.grab().toImage()) << "the kept page draws as a page made for the set";
    // Nor does any label the page holds, on show or not, speak of the first set.
    auto held = kept;
    for (const QLabel* label : page->findChildren<QLabel*>()) held.push_back(label->text().toStdString());
    for (const auto& line : held) {
      // Both spellings are looked for: the first set's files begin with a small h, its title with
      // a capital.
      EXPECT_EQ(line.find("harbour"), std::string::npos) << line;
      EXPECT_EQ(line.find("Harbour"), std::string::npos) << line;
      EXPECT_EQ(line.find("Bob"), std::string::npos) << line;
    }
    EXPECT_FALSE(page->banner()->onPicture()) << "the second set's picture has not come";
    EXPECT_EQ(page->header()->count()->text(), "3");
    EXPECT_FALSE(page->header()->truncation()->isVisible());
    EXPECT_FALSE(page->header()->missing()->isVisible());
    page.reset();
    settle();
  }
}

TEST_F(SetPageViewTest, AnEmptyListShowsZeroAndTheArrowsDoNothing) {
  openWith(pageSet(6), {});
  EXPECT_EQ(page->header()->count()->text(), "0");
  pressKey(page.get(), Qt::Key_Down);
  EXPECT_EQ(model->selectedFileID.get(), std::nullopt);
  EXPECT_EQ(page->grid()->cardsMade(), 0u);
}

}  // namespace
}  // namespace plimsa::ui::test
