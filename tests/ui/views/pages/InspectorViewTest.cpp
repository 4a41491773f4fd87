// The inspector: which pane the selection gives, the facts of sets and files, the summary
// of several rows, and the Download button following the model.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "ui/model/browser/BrowserModel.h"
#include "ui/views/look/Palette.h"
#include "ui/views/pages/InspectorView.h"
#include "ui/views/pages/PagesViewTest.h"

namespace plimsa::ui::test {
namespace {

using Item = BrowserModel::Item;

// Checks the inspector on two levels. The static functions turn a row into label and value pairs,
// which factOf() and hasFact() search without any view. The fixture's view tests select items in
// the browser model, let the loop settle and then ask the view for its pane, its texts and its
// buttons. The selection is the only way in: nothing is set on the view directly after build().
std::string factOf(const InspectorView::Facts& facts, const std::string& label) {
  for (const auto& [name, value] : facts) {
    if (name == label) return value;
  }
  // Differs from an empty string on purpose of the checks below: a fact may be present with an
  // empty value, as "Posted" is when there is no date.
  return "<none>";
}

bool hasFact(const InspectorView::Facts& facts, const std::string& label) { return factOf(facts, label) != "<none>"; }

class InspectorViewTest : public PagesViewTest {
 protected:
  std::unique_ptr<InspectorView> view;

  void TearDown() override {
    // The view is destroyed and the loop settled while the model still exists; the base class ends
    // the rest.
    view.reset();
    settle();
    PagesViewTest::TearDown();
  }

  InspectorView& build() {
    // Keeps a model made earlier, which is what lets a test call ready() first.
    if (!model) make();
    view = std::make_unique<InspectorView>(model);
    view->resize(320, 700);
    view->show();
    settle();
    return *view;
  }

  void selectItems(std::vector<Item> items) {
    model->browser()->select(std::move(items));
    settle();
  }

  bool shows(const QString& text) const {
    const auto texts = view->texts();
    // Compares whole strings, so a text that only contains the wanted words does not count.
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
};

TEST_F(InspectorViewTest, NothingSelectedShowsTheHelpAndNoButtons) {
  build();
  EXPECT_EQ(view->pane(), InspectorView::Pane::nothing);
  EXPECT_TRUE(shows(QStringLiteral("Nothing selected.\n\nClick a set to see its details. The small arrow in front of a "
                                   "set shows its files.\n\nSpace shows a picture. Return downloads.")));
  EXPECT_EQ(view->downloadButton(), nullptr);
}

TEST_F(InspectorViewTest, TheHelpFollowsTheLookItWasNotMadeIn) {
  // The palette belongs to the whole application, not to this view, so the earlier one is put back
  // at the end for the tests that follow.
  const QPalette saved = QApplication::palette();
  QApplication::setPalette(Palette::snapshotDark());
  build();
  const auto* help = view->findChild<QLabel*>(QStringLiteral("NothingSelected"));
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->palette().color(QPalette::WindowText), Palette::secondaryText(Palette::snapshotDark()));
  // The label found above is used again after the switch: the same widget has to take the new
  // colour.
  switchApplicationPalette(Palette::snapshotLight());
  settle();
  EXPECT_EQ(help->palette().color(QPalette::WindowText), Palette::secondaryText(Palette::snapshotLight()));
  switchApplicationPalette(saved);
}

TEST_F(InspectorViewTest, TwoRowsOrMoreGiveTheSummaryNeverPreview) {
  build();
  // Two files and one post line give "1 set and 2 single files". All three are pictures, so it is
  // their number that rules out the preview button.
  selectItems({Item::ofFile(pageFile(1), 0, 0), Item::ofPost(pageSet(2), 1, 0), Item::ofFile(pageFile(3), 1, 1)});
  EXPECT_EQ(view->pane(), InspectorView::Pane::summary);
  EXPECT_TRUE(shows(QStringLiteral("3 rows selected")));
  EXPECT_TRUE(shows(QStringLiteral("1 set and 2 single files will be downloaded.")));
  EXPECT_NE(view->downloadButton(), nullptr);
  EXPECT_EQ(view->previewButton(), nullptr);
}

TEST_F(InspectorViewTest, APostLineShowsItsSetWithPreviewForPictures) {
  build();
  selectItems({Item::ofPost(pageSet(2, "Posted set"), 1, 0)});
  EXPECT_EQ(view->pane(), InspectorView::Pane::set);
  EXPECT_TRUE(shows(QStringLiteral("Posted set")));
  EXPECT_NE(view->previewButton(), nullptr) << "a picture set";
  EXPECT_TRUE(shows(QStringLiteral("After the download Veldrian checks the files, repairs them when needed and "
                                   "unpacks archives, as chosen in Settings.")));
}

// One row is changed step by step, so each expectation also rests on the values set before it.
TEST_F(InspectorViewTest, SetFacts) {
  SetRow set = pageSet(1);
  EXPECT_FALSE(hasFact(InspectorView::setFacts(set), "Posts")) << "one post";
  set.posts = 1200;
  // The comma comes from the en_US locale that the base fixture sets.
  EXPECT_EQ(factOf(InspectorView::setFacts(set), "Posts"), "1,200");
  set.fileTotal = 4;
  // More files were seen than the set announced, 6 against 4; the total shown rises to 6 rather
  // than reading "6 of 4".
  set.filesSeen = 6;
  EXPECT_EQ(factOf(InspectorView::setFacts(set), "Files"), "6 of 6");
  set.par2Files = 0;
  EXPECT_EQ(factOf(InspectorView::setFacts(set), "Repair files (par2)"), "none");
  set.par2Files = 3;
  EXPECT_EQ(factOf(InspectorView::setFacts(set), "Repair files (par2)"), "3");
  // The size shown is a little below the bytes counted: 1000 gives 970. The next case agrees with
  // the same 97 percent: 9,700,000 / 1,048,576 is 9.25, shown as 9.3 MB.
  set.bytes = 1000;
  EXPECT_EQ(factOf(InspectorView::setFacts(set), "Size"), "about 970 B");
  set.bytes = 10'000'000;
  EXPECT_EQ(factOf(InspectorView::setFacts(set), "Size"), "about 9.3 MB");
  // Multiplying this value before dividing would overflow a signed 64-bit number. Only the start
  // of the text is checked, as rfind() with position 0 matches nowhere else.
  set.bytes = INT64_MAX;
  EXPECT_EQ(factOf(InspectorView::setFacts(set), "Size").rfind("about ", 0), 0u) << "no overflow";
  // A zero date becomes empty text, so the range begins with " to ". Those are four characters,
  // and a longer text proves that the end date is there.
  set.dateMin = 0;
  set.dateMax = 1'600'000'000;
  const auto posted = factOf(InspectorView::setFacts(set), "Posted");
  EXPECT_EQ(posted.rfind(" to ", 0), 0u) << posted;
  EXPECT_GT(posted.size(), 4u);
  set.dateMin = set.dateMax = 0;
  EXPECT_EQ(factOf(InspectorView::setFacts(set), "Posted"), "");
  // Equal dates give a single time instead of a range.
  set.dateMin = set.dateMax = 1'600'000'000;
  EXPECT_EQ(factOf(InspectorView::setFacts(set), "Posted"), InspectorView::postedText(1'600'000'000));
  // This moment lies in September 2020, far from a new year, so the year is the same in every time
  // zone.
  EXPECT_NE(InspectorView::postedText(1'600'000'000).find("2020"), std::string::npos);
}

TEST_F(InspectorViewTest, FileFacts) {
  FileRow file = pageFile(1);
  file.totalParts = 12;
  file.partsSeen = 12;
  EXPECT_EQ(factOf(InspectorView::fileFacts(file), "Parts"), "12 of 12");
  // Unusable parts are added in brackets; they do not lower the number of parts seen.
  file.partsBad = 2;
  EXPECT_EQ(factOf(InspectorView::fileFacts(file), "Parts"), "12 of 12 (2 unusable)");
  file.bytes = 1000;
  EXPECT_EQ(factOf(InspectorView::fileFacts(file), "Size"), "about 970 B");
  file.dateMax = 0;
  EXPECT_EQ(factOf(InspectorView::fileFacts(file), "Posted"), "");
  EXPECT_EQ(InspectorView::kindText(FileKind::par2), "Repair file (par2)");
  EXPECT_EQ(InspectorView::kindText(FileKind::other), "File");

  build();
  FileRow repair = pageFile(5, "set.vol00+01.par2", FileKind::par2);
  // pageFile() gives three parts in total, so one seen part makes the file incomplete.
  repair.partsSeen = 1;
  selectItems({Item::ofFile(repair, 0, 0)});
  EXPECT_EQ(view->pane(), InspectorView::Pane::file);
  EXPECT_TRUE(shows(QStringLiteral("Repair file (par2)")));
  EXPECT_EQ(view->previewButton(), nullptr);
  EXPECT_TRUE(shows(QStringLiteral("This file is not complete on the server.")));
}

TEST_F(InspectorViewTest, DownloadFollowsWhetherTheModelCanDownload) {
  // Comes before build(), which would otherwise make a model without the scripted engine.
  ready();
  build();
  selectItems({Item::ofFile(pageFile(1), 0, 0)});
  // Kept for the whole test: opening and closing a set page must switch this very button, not
  // replace it.
  QPushButton* download = view->downloadButton();
  ASSERT_NE(download, nullptr);
  EXPECT_FALSE(download->isEnabled()) << "no list is shown";
  // A set page open makes a download possible; the same button follows.
  model->open(pageSet(3));
  settle();
  EXPECT_EQ(view->downloadButton(), download);
  EXPECT_TRUE(download->isEnabled());
  model->closeSet();
  settle();
  EXPECT_FALSE(download->isEnabled());
}

}  // namespace
}  // namespace plimsa::ui::test
