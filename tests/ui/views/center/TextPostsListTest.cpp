// The text-post list: its count line, the placeholder of a group without posts, the table's
// columns and cells, paging from the last 200 rows, and reading: a click reads only while
// the reader is open, "Read Article" selects its row first, and the model's moves are
// followed while a reload alone keeps the table still.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "core/article/ArticleWords.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/reader/ArticleStandIn.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/model/reader/TextPostSource.h"
#include "ui/model/reader/TextPostsModel.h"
#include "ui/views/ViewTest.h"
#include "ui/views/center/CenterScreenView.h"
#include "ui/views/center/TextPostsList.h"

namespace plimsa::ui::test {
namespace {

// Posts numbered down from the group's count, newest first.
class CenterPostsSource final : public TextPostSource {
 public:
  // Both the number of posts and the newest article number: 2500 stands for the posts 2500 down to
  // 1, and 0 gives an empty first page.
  std::int64_t count = 0;
  // Counts the page requests, so that a test can tell whether reading a cell asked for more.
  int pages = 0;

  // The page starts one number below `after`, the last post already held, so that consecutive
  // pages neither overlap nor leave a gap. With a count of 2500 and a limit of 1000 the pages are
  // 2500 to 1501, 1500 to 501 and 500 to 1.
  Task<std::vector<TextPost>> textPostPage(std::int64_t, std::optional<TextPost> after, std::int64_t limit) override {
    ++pages;
    std::vector<TextPost> page;
    // Ends at number 1 or at the limit, whichever comes first, so the last page may be short or
    // empty.
    for (std::int64_t n = after ? after->artnum - 1 : count; n >= 1 && std::ssize(page) < limit; --n) {
      TextPost post;
      post.artnum = n;
      // The date grows with the number, so the order by number is the order by date too.
      post.date = 1'700'000'000 + n;
      post.messageID = "t" + std::to_string(n) + "@test";
      post.subject = "Post " + std::to_string(n);
      post.poster = "Bo Poster <bo@example.com>";
      post.lines = n % 3;
      page.push_back(post);
    }
    co_return page;
  }
  Task<std::int64_t> textPostCount(std::int64_t) override { co_return count; }
};

TEST(TextPostsCountTest, OneIsSingularAndEveryOtherCountPlural) {
  // The comma in "1,500" belongs to this locale, so the test sets it instead of taking the
  // machine's.
  LocaleScope english("en_US");
  EXPECT_EQ(TextPostsList::countLine(1), "1 text post, newest first");
  EXPECT_EQ(TextPostsList::countLine(0), "0 text posts, newest first");
  EXPECT_EQ(TextPostsList::countLine(2), "2 text posts, newest first");
  EXPECT_EQ(TextPostsList::countLine(1500), "1,500 text posts, newest first");
}

class TextPostsListTest : public ViewTest {
 protected:
  // Shared with the model by open(), while the fixture keeps its hold to change the count and read
  // the page counter.
  std::shared_ptr<CenterPostsSource> source = std::make_shared<CenterPostsSource>();

  // The count is set before the open, because the first page and the total are both read from it.
  // Calling this again opens the same source anew with another count.
  void openPosts(std::int64_t count) {
    source->count = count;
    run(model->textPosts()->open(source, 1));
    settle();
  }
};

TEST_F(TextPostsListTest, AGroupWithoutPostsShowsThePlaceholder) {
  make();
  TextPostsList list;
  list.bind(model);
  settle();
  EXPECT_EQ(list.shown(), list.table()) << "the first page still loads: an empty table";
  openPosts(0);
  EXPECT_EQ(list.shown(), list.placeholder());
  // The cast is unchecked: it relies on the list's placeholder being a CenterScreenView, so a
  // change of that widget's type has to be made here too.
  auto* placeholder = static_cast<CenterScreenView*>(list.placeholder());
  EXPECT_EQ(placeholder->title()->text(), "No text posts in this group yet. Update the group to fetch them.");
  EXPECT_EQ(list.count()->text(), "0 text posts, newest first");

  // The same list goes back from the placeholder to the table, and its count line to the singular.
  openPosts(1);
  EXPECT_EQ(list.shown(), list.table());
  EXPECT_EQ(list.count()->text(), "1 text post, newest first");
}

TEST_F(TextPostsListTest, CellsShowThePostAndTheLastRowsPageInTheNextThousand) {
  LocaleScope english("en_US");
  make();
  TextPostsList list;
  list.bind(model);
  openPosts(2500);
  settle();
  TextPostsTableModel& rows = *list.rows();
  ASSERT_EQ(rows.rowCount(), 1000);
  ASSERT_EQ(rows.columnCount(), 4);
  EXPECT_EQ(rows.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Subject");
  EXPECT_EQ(rows.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), "Lines");
  EXPECT_EQ(rows.cellText(0, TextPostsTableModel::subject), "Post 2500");
  // The sender's address is left out of the cell; the name before it is what shows.
  EXPECT_EQ(rows.cellText(0, TextPostsTableModel::from), "Bo Poster");
  // Row 0 is post 2500, and 2500 % 3 is 1 line. Row 1 is post 2499, which divides evenly and has
  // 0.
  EXPECT_EQ(rows.cellText(0, TextPostsTableModel::lines), "1");
  EXPECT_EQ(rows.cellText(1, TextPostsTableModel::lines), "") << "0 lines: an empty cell";
  EXPECT_FALSE(rows.cellText(0, TextPostsTableModel::date).isEmpty());
  // Row 1000 is one past the loaded rows 0 to 999. The group has 2500 posts, but cells come from
  // the posts loaded so far.
  EXPECT_EQ(rows.cellText(1000, 0), "") << "a row beyond the posts has no cell";

  // Taken after the open's own requests, so that the comparison sees just what reading row 700
  // adds.
  const int pages = source->pages;
  // Paging hangs on data(), which a view calls for the rows it paints, so reading a cell stands in
  // for scrolling there.
  rows.data(rows.index(700, 0), Qt::DisplayRole);
  settle();
  EXPECT_EQ(source->pages, pages) << "300 rows from the end: nothing more yet";
  // Row 850 is among the last 200 of 1000 rows, 800 to 999, so the next page is fetched: posts
  // 1500 to 501, which makes 2000 rows.
  rows.data(rows.index(850, 0), Qt::DisplayRole);
  settle();
  EXPECT_EQ(model->textPosts()->posts().size(), 2000u);
  EXPECT_EQ(list.rows()->rowCount(), 2000) << "the new revision reloaded the table";
  // The count line gives the group's total, not the 2000 rows loaded.
  EXPECT_EQ(list.count()->text(), "2,500 text posts, newest first");
}

TEST_F(TextPostsListTest, AClickReadsOnlyWhileTheReaderIsOpen) {
  make();
  TextPostsList list;
  list.bind(model);
  openPosts(10);
  int reads = 0;
  list.onRead = [&] { ++reads; };
  // Goes through the table's selection model, as a click does. ClearAndSelect with Rows leaves
  // exactly one whole row selected.
  auto select = [&](int row) {
    list.table()->selectionModel()->select(list.rows()->index(row, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  };
  select(2);
  EXPECT_EQ(model->textPosts()->selected(), 2);
  EXPECT_EQ(reads, 0) << "with the reader closed a click only selects";

  auto standIn = std::make_shared<ArticleStandIn>();
  TextPost post;
  post.artnum = 9;
  post.messageID = "t9@test";
  standIn->articles["t9@test"] = article({"Subject: Post 9"}, "Body\r\n");
  run(model->reader()->open(ReaderModel::Source::ofText(post, 1), standIn));
  ASSERT_TRUE(model->reader()->isOpen());
  select(3);
  EXPECT_EQ(model->textPosts()->selected(), 3);
  EXPECT_EQ(reads, 1) << "the open reader follows the selection";

  // The selection moves from row 3 to row 5 while the reader is open, which reads once, and
  // readRow() reads once itself: 1 + 2 = 3.
  list.readRow(5);
  EXPECT_EQ(model->textPosts()->selected(), 5) << "Read Article selects its row first";
  EXPECT_EQ(reads, 3) << "the selection followed, then the read itself";

  // Space moves no selection, so it adds a single read. sendEvent() delivers before it returns,
  // and no settle() is needed.
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  QCoreApplication::sendEvent(list.table(), &space);
  EXPECT_EQ(reads, 4);
}

TEST_F(TextPostsListTest, TheModelsSelectionIsFollowedWithoutEcho) {
  make();
  TextPostsList list;
  list.bind(model);
  openPosts(10);
  auto& posts = *model->textPosts();
  int reads = 0;
  list.onRead = [&] { ++reads; };
  // The new index is set before the move is announced, so that whoever hears the announcement
  // finds it in place.
  posts.setSelected(4);
  posts.noteSelectionMoved();
  settle();
  const auto rows = list.table()->selectionModel()->selectedRows();
  // Has to end the test on failure, since front() below needs an element.
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.front().row(), 4);
  EXPECT_EQ(reads, 0) << "the model's own move is not sent back";

  // Ten posts fill rows 0 to 9. For index 50 the table has to drop its selection of row 4, not
  // keep it.
  posts.setSelected(50);
  posts.noteSelectionMoved();
  settle();
  EXPECT_TRUE(list.table()->selectionModel()->selectedRows().isEmpty()) << "a row beyond the posts selects none";
}

}  // namespace
}  // namespace plimsa::ui::test
