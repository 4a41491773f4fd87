// The reader split: the article's height from the share and the clamps, drags measured from
// where they began, the share a new split starts at, and a window that shrinks and grows.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QResizeEvent>

#include "ui/views/WidgetApp.h"
#include "ui/views/center/ReaderSplit.h"

namespace plimsa::ui::test {
namespace {

// Puts the process-wide share back after each test.
class ReaderSplitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    widgetApplication();
    ReaderSplit::rememberedShare = ReaderSplit::firstShare;
  }
  void TearDown() override { ReaderSplit::rememberedShare = ReaderSplit::firstShare; }

  // A split of `height` points with two plain views.
  std::unique_ptr<ReaderSplit> split(int height) {
    auto made = std::make_unique<ReaderSplit>(new QWidget, new QWidget);
    sized(*made, height);
    return made;
  }

  // A split never shown hears of its new size only when shown; the window system's resize
  // is sent here as it would be on screen.
  static void sized(ReaderSplit& split, int height) {
    const QSize before = split.size();
    split.resize(600, height);
    QResizeEvent event(split.size(), before);
    QCoreApplication::sendEvent(&split, &event);
  }

  static void mouse(QWidget* target, QEvent::Type type, double globalY) {
    const QPointF at(10, 3);
    QMouseEvent event(type, at, QPointF(10, globalY), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
  }
};

TEST_F(ReaderSplitTest, TheArticleHeightFollowsTheShareWithinTheClamps) {
  struct Case {
    int height;
    double share;
    int article;
  };
  const Case cases[] = {
      {1007, 0.45, 450}, {407, 0.45, 180}, {1007, 0.05, 160}, {1007, 0.95, 880},
      {207, 0.1, 80},    {207, 0.9, 80},   {107, 0.45, 0},    {7, 0.45, 0},     {3, 0.45, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReaderSplit::articleHeight(c.height, c.share), c.article) << c.height << " " << c.share;
  }
}

TEST_F(ReaderSplitTest, TheFirstSplitGivesTheArticle450OutOf1007) {
  auto s = split(1007);
  EXPECT_DOUBLE_EQ(s->articleShare(), 0.45);
  EXPECT_EQ(s->article()->height(), 450);
  EXPECT_EQ(s->list()->height(), 550);
  EXPECT_EQ(s->divider()->geometry(), QRect(0, 550, 600, 7));
  EXPECT_EQ(s->article()->y(), 557);
  EXPECT_EQ(s->divider()->cursor().shape(), Qt::SplitVCursor);
  EXPECT_EQ(s->divider()->accessibleName(), "Divider between the list and the article");
}

TEST_F(ReaderSplitTest, DragsAreMeasuredFromWhereTheyBeganAndRememberedAtTheEnd) {
  auto s = split(1007);
  QWidget* divider = s->divider();
  mouse(divider, QEvent::MouseButtonPress, 500);
  mouse(divider, QEvent::MouseMove, 400);  // 100 up
  EXPECT_NEAR(s->articleShare(), 0.55, 1e-9);
  EXPECT_EQ(s->article()->height(), 550);
  EXPECT_DOUBLE_EQ(ReaderSplit::rememberedShare, 0.45) << "only the drag's end is remembered";
  mouse(divider, QEvent::MouseMove, -400);  // 900 up: the list keeps 120
  EXPECT_NEAR(s->articleShare(), 0.88, 1e-9);
  EXPECT_EQ(s->list()->height(), 120);
  mouse(divider, QEvent::MouseButtonRelease, -400);
  EXPECT_NEAR(ReaderSplit::rememberedShare, 0.88, 1e-9);

  // Steps in between do not add up: 50 down then back to 30 down is one move of 30.
  auto again = split(1007);
  EXPECT_NEAR(again->articleShare(), 0.88, 1e-9) << "a new split opens at the remembered share";
  ReaderSplit::rememberedShare = 0.45;
  auto steps = split(1007);
  steps->dragMoved(50);
  steps->dragMoved(30);
  EXPECT_NEAR(steps->articleShare(), 0.42, 1e-9);
  steps->dragEnded();
  EXPECT_NEAR(ReaderSplit::rememberedShare, 0.42, 1e-9);
}

TEST_F(ReaderSplitTest, NoRoomLeavesTheShareAndShrinkingKeepsIt) {
  EXPECT_DOUBLE_EQ(ReaderSplit::draggedShare(0, 0.45, -100), 0.45) << "no room: the share stays";
  auto s = split(5);
  s->dragMoved(-50);
  EXPECT_DOUBLE_EQ(s->articleShare(), 0.45);
  EXPECT_EQ(s->article()->height(), 0);

  auto window = split(1007);
  window->dragMoved(-150);
  window->dragEnded();
  const double share = window->articleShare();
  EXPECT_NEAR(share, 0.6, 1e-9);
  sized(*window, 307);
  EXPECT_DOUBLE_EQ(window->articleShare(), share) << "the clamps apply to the height, not the share";
  EXPECT_EQ(window->article()->height(), 180);
  sized(*window, 1007);
  EXPECT_EQ(window->article()->height(), 600);
}

}  // namespace
}  // namespace plimsa::ui::test
