// The right bar offscreen: the drag rule on its handle, the width kept over hiding, the
// panel's place and margins, its screen-reader name, and the spring that moves it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>

#include "ui/views/window/RightBar.h"
#include "ui/views/WidgetApp.h"

namespace plimsa::ui::test {
namespace {

class RightBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    widgetApplication();
    fresh();
  }

  // A new bar, presented; not on screen, so it is in place at once.
  void fresh() {
    bar = std::make_unique<RightBar>(new QLabel(QStringLiteral("content")), new QLabel(QStringLiteral("panel")));
    bar->resize(1000, 600);
    bar->setPresented(true);
  }

  // A drag of the handle: press, moves by each of `steps` (pixels from the start), release.
  void drag(const std::vector<double>& steps) {
    QWidget* handle = bar->handle();
    const QPointF start(4, 300);
    const QPointF global = handle->mapToGlobal(start);
    QMouseEvent press(QEvent::MouseButtonPress, start, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &press);
    for (const double dx : steps) {
      QMouseEvent move(QEvent::MouseMove, start + QPointF(dx, 0), global + QPointF(dx, 0), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
      QCoreApplication::sendEvent(handle, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, start + QPointF(steps.empty() ? 0 : steps.back(), 0),
                        global + QPointF(steps.empty() ? 0 : steps.back(), 0), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &release);
  }

  std::unique_ptr<RightBar> bar;
};

TEST_F(RightBarTest, DragsAreHeldBetweenTheNarrowestAndWidestWidths) {
  ASSERT_EQ(bar->progress(), 1);
  EXPECT_EQ(bar->barWidth(), 304);
  struct Case {
    const char* what;
    std::vector<double> steps;
    int expected;
  };
  const Case cases[] = {
      {"400 to the left from 304", {-400}, 544},
      {"100 to the right from 304", {100}, 234},
      {"100 to the left and back", {-50, -100, -40, 0}, 304},
      {"half a pixel is no drag", {-0.5}, 304},
  };
  for (const auto& c : cases) {
    fresh();
    drag(c.steps);
    EXPECT_EQ(bar->barWidth(), c.expected) << c.what;
  }
  // A second drag starts from where the first left it.
  drag({-100});
  drag({-50});
  EXPECT_EQ(bar->barWidth(), 454);
}

TEST_F(RightBarTest, ThePanelSitsInItsMarginsAndHidingKeepsItsWidth) {
  drag({-96});
  ASSERT_EQ(bar->barWidth(), 400);
  EXPECT_EQ(bar->panel()->geometry(), QRect(1000 - 8 - 400, 0, 400, 600 - 8));
  EXPECT_EQ(bar->content()->geometry(), QRect(0, 0, 1000 - 416, 600));
  EXPECT_EQ(bar->handle()->geometry(), QRect(1000 - 416, 0, 8, 600)) << "over the panel's left margin";
  EXPECT_EQ(bar->panel()->accessibleName(), "Preview pane");

  bar->setPresented(false);
  EXPECT_FALSE(bar->panel()->isVisibleTo(bar.get()));
  EXPECT_FALSE(bar->handle()->isVisibleTo(bar.get())) << "no handle while hidden";
  EXPECT_EQ(bar->content()->geometry(), QRect(0, 0, 1000, 600)) << "the content reaches the right edge";
  bar->setPresented(true);
  EXPECT_EQ(bar->barWidth(), 400) << "the width is kept";
}

TEST(RightBarSpring, RisesWithoutOvershootAndEndsAtOne) {
  EXPECT_EQ(RightBar::spring(0), 0);
  EXPECT_EQ(RightBar::spring(1), 1);
  double last = 0;
  for (int i = 1; i <= 100; ++i) {
    const double now = RightBar::spring(i / 100.0);
    EXPECT_GE(now, last) << i;
    EXPECT_LE(now, 1.0) << i;
    last = now;
  }
  EXPECT_GT(RightBar::spring(0.5), 0.9) << "most of the way in the first half";
}

}  // namespace
}  // namespace plimsa::ui::test
