// ViewThatFits chooses by what its views hold now: a hidden view whose labels got longer or
// shorter while hidden is measured with its new texts, not with the size it had when last laid out.
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>

#include "ui/views/window/ViewThatFits.h"
#include "ui/views/WidgetApp.h"

namespace plimsa::ui::test {
namespace {

struct Level {
  QWidget* view;
  QLabel* first;
  QLabel* second;
};

Level levelOf(ViewThatFits& fits) {
  auto* view = new QWidget;
  auto* row = new QHBoxLayout(view);
  row->setContentsMargins(0, 0, 0, 0);
  auto* first = new QLabel(QStringLiteral("a"), view);
  auto* second = new QLabel(QStringLiteral("b"), view);
  row->addWidget(first);
  row->addWidget(second);
  fits.addView(view);
  return {view, first, second};
}

TEST(ViewThatFitsTest, HiddenViewsAreMeasuredWithTheTextsTheyWereGivenWhileHidden) {
  widgetApplication();
  ViewThatFits fits;
  const Level wide = levelOf(fits);
  const Level narrow = levelOf(fits);
  fits.resize(400, 40);
  fits.show();
  QCoreApplication::processEvents();
  ASSERT_EQ(fits.chosen(), 0) << "two letters fit";

  struct Case {
    const char* label;
    int wideLetters;
    int narrowLetters;
    int chosen;
  };
  // The width of `letters` repeated, as each level's labels will be measured.
  const auto text = [](int letters) { return QString(letters, QLatin1Char('m')); };
  for (const Case& c : {Case{"the shown level grew past the width", 60, 4, 1},
                        Case{"the hidden wide level shrank to fit", 4, 2, 0},
                        Case{"the hidden narrow level grew; the wide one too", 70, 50, 1},
                        Case{"the hidden wide level shrank back", 3, 50, 0}}) {
    SCOPED_TRACE(c.label);
    // Every level's content is set before choosing, as the status bar does.
    wide.first->setText(text(c.wideLetters));
    wide.second->setText(text(c.wideLetters));
    narrow.first->setText(text(c.narrowLetters));
    narrow.second->setText(text(c.narrowLetters));
    fits.choose();
    EXPECT_EQ(fits.chosen(), c.chosen);
    const int wideWidth = wide.view->layout()->sizeHint().width();
    EXPECT_EQ(wideWidth <= fits.width(), c.chosen == 0) << wideWidth << " in " << fits.width();
    EXPECT_TRUE(fits.view(c.chosen)->isVisible());
    EXPECT_FALSE(fits.view(1 - c.chosen)->isVisible());
    QCoreApplication::processEvents();
    EXPECT_EQ(fits.chosen(), c.chosen) << "the layout passes after choosing agree";
  }
}

}  // namespace
}  // namespace plimsa::ui::test
