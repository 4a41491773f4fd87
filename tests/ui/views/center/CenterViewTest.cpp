// The centre area bound to a model: the screen and title follow the model, buttons call the
// model, the table stand-in is made and bound through its hook, the banners, coverage line
// and notes stand above the table only and in their order, and the reader opens a split
// below the list and closes it again.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/model/LocaleScope.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/reader/ArticleStandIn.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/views/sheets/CoverageLine.h"
#include "ui/views/status/StatusBar.h"
#include "ui/views/ViewTest.h"
#include "ui/views/center/ArticlePane.h"
#include "ui/views/center/CenterScreenView.h"
#include "ui/views/center/CenterView.h"
#include "ui/views/center/ListNoteBar.h"
#include "ui/views/center/NewPostsLine.h"
#include "ui/views/center/NoteRow.h"
#include "ui/views/center/NoticeBanners.h"
#include "ui/views/center/ReaderSplit.h"

namespace plimsa::ui::test {
namespace {

// Tests here follow one order: make or start the model, show a group if needed, build the view,
// act, then call settle() before looking at widgets. The view follows the model's changes, so a
// check made without settle() may still see the old screen.
class CenterViewTest : public ViewTest {
 protected:
  // The view goes first, while the model it is bound to still exists, and settle() runs once more
  // before the base class takes its own parts down.
  void TearDown() override {
    view.reset();
    settle();
    ViewTest::TearDown();
  }

  CenterView& build(CenterView::Table table = {}) {
    view = std::make_unique<CenterView>(std::move(table));
    view->resize(900, 700);
    view->bind(model);
    settle();
    return *view;
  }

  // A group with fetched headers, shown as a list.
  std::int64_t fetchedGroup(const std::string& name) {
    // Set before the group is shown, so that the group opens as a list and not in another view
    // mode.
    settings->firstView.set(GroupViewMode::list);
    const auto id = shownGroup(name);
    model->update();
    // update() only starts the fetch. Without this wait the centre could still be showing a
    // fetching screen when the test looks.
    run(model->waitForAllRefreshes());
    settle();
    return id;
  }

  // Asks whether the part would be visible if the view were, which works although most tests never
  // show the view. Plain isVisible() would be false for every part then.
  bool shows(QWidget* part) const { return part->isVisibleTo(view.get()); }

  std::unique_ptr<CenterView> view;
};

TEST_F(CenterViewTest, WithoutFoldersItWelcomesAndChoosingOpensTheFirstRunSheet) {
  make();
  int bound = 0;
  QWidget* made = nullptr;
  auto& v = build(CenterView::Table{[&](QWidget* parent) {
                                      // The new table gets the view's widget as its parent, so Qt
                                      // deletes it along with that parent. The pointer is kept
                                      // only to compare it later.
                                      made = new QWidget(parent);
                                      return made;
                                    },
                                    [&](QWidget* table, const std::shared_ptr<AppModel>& m) {
                                      EXPECT_EQ(table, made);
                                      EXPECT_EQ(m, model);
                                      ++bound;
                                    }});
  EXPECT_EQ(v.table(), made) << "the factory's table stands in the centre";
  EXPECT_EQ(bound, 1) << "binding the centre binds the table";
  EXPECT_EQ(v.frame().screen.kind, CenterState::Kind::firstRun);
  EXPECT_EQ(v.frame().title, "Veldrian");
  ASSERT_NE(v.screenView(), nullptr);
  EXPECT_EQ(v.screenView()->title()->text(), "Welcome to Veldrian");
  EXPECT_FALSE(shows(v.banners())) << "no banners off the table";
  EXPECT_FALSE(shows(v.coverage()));
  EXPECT_TRUE(shows(v.status())) << "the status bar stands at the foot of every screen";

  v.screenView()->button(QStringLiteral("Choose folders\u2026"))->click();
  // The click is checked by the flag it sets in the model. No sheet has to be opened for this.
  EXPECT_TRUE(model->showFirstRun.peek());
}

TEST_F(CenterViewTest, WithoutGroupsItOffersToAddOne) {
  started();
  auto& v = build();
  ASSERT_EQ(v.frame().screen.kind, CenterState::Kind::noGroups);
  // Kept to compare identity later. The click changes the model and settle() lets the view follow,
  // yet the kind of screen is still noGroups, so the very same widget must remain.
  QWidget* before = v.screenView();
  ASSERT_NE(before, nullptr);
  v.screenView()->button(QStringLiteral("Add group\u2026"))->click();
  EXPECT_TRUE(model->showAddGroup.peek());
  settle();
  EXPECT_EQ(v.screenView(), before) << "the same screen is not built again";

  run(model->select(SidebarItem::home(), false));
  settle();
  EXPECT_EQ(v.frame().title, "Home");
}

TEST_F(CenterViewTest, TheTableStandsBelowTheBannersAndTheListErrorIsDismissed) {
  // Fixes the language, since texts are compared in English below.
  LocaleScope english("en_US");
  started();
  fetchedGroup("alt.binaries.centre");
  auto& v = build();
  ASSERT_EQ(v.frame().screen.kind, CenterState::Kind::table);
  EXPECT_EQ(v.frame().title, "alt.binaries.centre");
  EXPECT_EQ(v.screen(), v.table());
  EXPECT_TRUE(shows(v.banners()));
  EXPECT_FALSE(shows(v.coverage())) << "one range without gaps has nothing to say";
  EXPECT_FALSE(shows(v.banners()->errorBanner()));
  EXPECT_FALSE(shows(v.cappedNote()));
  EXPECT_FALSE(shows(v.newPosts())) << "nothing new waits";

  // With sets already listed, an error goes to the banner and the table stays. This is why the
  // kind is asserted again before the banner is read.
  model->browser()->setErrorText("The list could not be read.");
  settle();
  ASSERT_EQ(v.frame().screen.kind, CenterState::Kind::table) << "listed sets keep the table";
  ASSERT_TRUE(shows(v.banners()->errorBanner()));
  EXPECT_EQ(v.banners()->errorBanner()->text(), "The list could not be read.");
  v.banners()->errorBanner()->button()->click();
  settle();
  // Dismissing must clear the text in the model as well. If only the banner were hidden, the next
  // update from the model could bring it back.
  EXPECT_EQ(model->browser()->errorText(), std::nullopt);
  EXPECT_FALSE(shows(v.banners()->errorBanner()));
}

// The new-posts line stands in a strip of its own above the list, covering none of its
// header and rows; when it goes, the list takes the whole area again.
TEST_F(CenterViewTest, TheNewPostsLineCoversNoPartOfTheList) {
  LocaleScope english("en_US");
  started();
  fetchedGroup("alt.binaries.new.posts.line");
  auto& v = build();
  ASSERT_EQ(v.screen(), v.table());
  // Shown, so that the centre is laid out at its size.
  view->show();
  settle();
  // The line and the table may have different parents, so their own positions cannot be compared.
  // Mapping both into the view's coordinates makes the rectangles comparable.
  const auto inView = [&](QWidget* part) { return QRect(part->mapTo(view.get(), QPoint(0, 0)), part->size()); };
  // Measured before the line appears, as the reference for both halves of the test.
  const QRect whole = inView(v.table());
  v.newPosts()->present(NewPostsLine::countText(12));
  settle();
  ASSERT_TRUE(shows(v.newPosts()));
  const QRect line = inView(v.newPosts());
  const QRect table = inView(v.table());
  EXPECT_FALSE(line.intersects(table)) << "the line lies over the list";
  // bottom() of a QRect is its last pixel row, so a greater top means the table starts below the
  // line without sharing a row.
  EXPECT_GT(table.top(), line.bottom());
  // Only the top edge may move. The bottom and both sides must match the earlier rectangle, so the
  // line takes its height from the list alone.
  EXPECT_EQ(table.bottom(), whole.bottom());
  EXPECT_EQ(table.left(), whole.left());
  EXPECT_EQ(table.right(), whole.right());

  v.newPosts()->present(std::nullopt);
  settle();
  EXPECT_FALSE(shows(v.newPosts()));
  // The whole rectangle is compared, so a strip left empty after the line goes would fail here.
  EXPECT_EQ(inView(v.table()), whole);
}

// The coverage line stands over the list only while it has something to say: after a fetch
// that left a gap, with its sentence and the gap menu; never as an empty strip.
TEST_F(CenterViewTest, TheCoverageLineStandsOverTheListOnlyWithASentence) {
  LocaleScope english("en_US");
  auto& m = started();
  settings->firstView.set(GroupViewMode::list);
  const auto id = shownGroup("alt.binaries.gapped");
  // A first fetch of 21 to 40 gives one unbroken range, which needs no sentence.
  m.fetchArticles(21, 40);
  run(m.waitForAllRefreshes());
  auto& v = build();
  ASSERT_EQ(v.frame().screen.kind, CenterState::Kind::table);
  EXPECT_TRUE(v.frame().banners);
  EXPECT_FALSE(shows(v.coverage())) << "one range without gaps";

  // Fetching 1 to 5 as well leaves 6 to 20 unfetched between two ranges. That is the gap the line
  // has to report.
  m.fetchArticles(1, 5);
  run(m.waitForAllRefreshes());
  // The coverage is loaded again before it is read below, where at() would throw if the group had
  // no entry.
  run(m.reloadCoverage(id));
  settle();
  const auto line = AppModel::coverageLine(m.coverage().at(id));
  ASSERT_TRUE(line.has_value());
  EXPECT_TRUE(shows(v.coverage()));
  // Compared with the model's own sentence, so this checks that the line shows it and leaves the
  // wording aside.
  EXPECT_EQ(v.coverage()->sentence()->text().toStdString(), *line);
  EXPECT_TRUE(shows(v.coverage()->gapButton()));

  // Off the table the line goes, and comes back with it.
  run(m.select(SidebarItem::home(), false));
  settle();
  EXPECT_FALSE(shows(v.coverage()));
  // Nothing is fetched or reloaded on the way back, so the line must return from the coverage
  // already held.
  run(m.select(SidebarItem::ofGroup(id), false));
  settle();
  EXPECT_TRUE(shows(v.coverage()));
}

TEST_F(CenterViewTest, NotesStandInTheirOrderAboveTheTableOnly) {
  // Made directly instead of through build(), so no model is bound and the frames presented below
  // are all that decides what shows.
  view = std::make_unique<CenterView>();
  auto& v = *view;
  CenterView::Frame frame;
  frame.screen.look = CenterScreen::Look::table;
  frame.screen.kind = CenterState::Kind::table;
  frame.banners = true;
  frame.cappedNote = ListNotes::capped(SetSort::date, false);
  frame.partialNote = ListNotes::partial("Big set");
  frame.noteBar = ListNoteBar::Content{"Sorting by size\u2026", std::nullopt};
  v.present(frame);
  EXPECT_TRUE(shows(v.cappedNote()));
  EXPECT_TRUE(shows(v.partialNote()));
  EXPECT_TRUE(shows(v.noteBar()));
  EXPECT_EQ(v.cappedNote()->text().toStdString(), "Showing the newest 2,000,000 matches. Add a word or a date.");
  // In a vertical box layout a lower index stands higher on screen, so comparing indexes checks
  // the order from top to bottom without laying anything out.
  auto* column = static_cast<QVBoxLayout*>(v.layout());
  const int banners = column->indexOf(v.banners());
  const int coverage = column->indexOf(v.coverage());
  const int capped = column->indexOf(v.cappedNote());
  const int partial = column->indexOf(v.partialNote());
  const int bar = column->indexOf(v.noteBar());
  EXPECT_LT(banners, coverage);
  EXPECT_LT(coverage, capped);
  EXPECT_LT(capped, partial);
  EXPECT_LT(partial, bar);

  // This frame sets no banners and no notes, so presenting it must hide everything the frame
  // before had shown.
  CenterView::Frame down;
  down.screen.kind = CenterState::Kind::doorDown;
  down.screen.look = CenterScreen::Look::message;
  down.screen.title = "The news server is not reachable";
  v.present(down);
  // The casts give the braced list a single element type, which the loop needs because the parts
  // have different classes.
  for (QWidget* part : {static_cast<QWidget*>(v.banners()), static_cast<QWidget*>(v.coverage()),
                        static_cast<QWidget*>(v.cappedNote()), static_cast<QWidget*>(v.partialNote()),
                        static_cast<QWidget*>(v.noteBar())}) {
    EXPECT_FALSE(shows(part)) << part->objectName().toStdString();
  }
  EXPECT_TRUE(shows(v.status()));
}

TEST_F(CenterViewTest, TheReaderOpensASplitBelowTheListAndClosingGivesTheListBack) {
  started();
  const auto group = fetchedGroup("alt.binaries.reader");
  auto& v = build();
  ASSERT_EQ(v.split(), nullptr);
  auto standIn = std::make_shared<ArticleStandIn>();
  TextPost post;
  post.artnum = 5;
  post.messageID = "p5@test";
  post.subject = "Hello";
  // Stored under the same message ID the post carries, so that the reader's request for the post
  // finds this article.
  standIn->articles["p5@test"] = article({"Subject: Hello", "From: A <a@example.com>"}, "Body text\r\n");
  run(model->reader()->open(ReaderModel::Source::ofText(post, group), standIn));
  settle();
  ASSERT_NE(v.split(), nullptr);
  // The split must hold the very widgets the view already had, moved and not made anew, so the
  // list keeps its state when the reader opens.
  EXPECT_EQ(v.split()->list(), v.listArea());
  EXPECT_EQ(v.split()->article(), v.article());
  EXPECT_TRUE(shows(v.article()));

  model->reader()->close();
  settle();
  EXPECT_EQ(v.split(), nullptr);
  // While the split is open the list area sits inside it, and Qt deletes children with their
  // parent. It therefore has to be moved out before the split goes. Its parent is then a widget
  // directly inside the view, hence two steps up.
  EXPECT_EQ(v.listArea()->parentWidget()->parentWidget(), view.get()) << "the list is back in the centre";
  EXPECT_TRUE(shows(v.listArea()));
  EXPECT_FALSE(shows(v.article()));
}

}  // namespace
}  // namespace plimsa::ui::test
