// The window seam offscreen: the search field is kept as wide as its whole prompt, the least
// width follows a font change and a field added later on the next turn of the event loop,
// and a pass that finds nothing changed writes nothing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QToolBar>

#include <cmath>

#include "ui/views/WidgetApp.h"
#include "ui/views/window/WindowSeam.h"

namespace plimsa::ui::test {
namespace {

TEST(WindowSeamTest, TheSearchFieldIsAsWideAsItsPromptAndFollowsItsFont) {
  widgetApplication();
  QToolBar toolbar;
  auto* field = new QLineEdit;
  field->setPlaceholderText(QStringLiteral("Search this group"));
  field->setClearButtonEnabled(true);
  field->addAction(QIcon(), QLineEdit::LeadingPosition);
  toolbar.addWidget(field);
  WindowSeam seam(&toolbar);
  QCoreApplication::processEvents();

  const auto prompt = [](const QLineEdit& f) {
    return static_cast<int>(std::ceil(QFontMetricsF(f.font()).horizontalAdvance(f.placeholderText())));
  };
  const int least = field->minimumWidth();
  EXPECT_EQ(least, WindowSeam::promptWidth(*field));
  // The frame, the icon and the clear button come on top of the prompt's own width.
  EXPECT_GT(least, prompt(*field) + 6 + 16);

  const int changes = seam.changes();
  seam.adjust();
  EXPECT_EQ(seam.changes(), changes) << "nothing moved, nothing written";

  QFont larger = field->font();
  larger.setPointSizeF(larger.pointSizeF() * 2);
  field->setFont(larger);
  EXPECT_EQ(field->minimumWidth(), least) << "applied on the next turn of the loop, not at once";
  QCoreApplication::processEvents();
  EXPECT_EQ(field->minimumWidth(), WindowSeam::promptWidth(*field));
  EXPECT_GE(field->minimumWidth() - least, prompt(*field) / 2 - 1) << "the larger prompt needs more room";

  auto* later = new QLineEdit;
  later->setPlaceholderText(QStringLiteral("A longer prompt than the first field has"));
  toolbar.addWidget(later);
  QCoreApplication::processEvents();
  EXPECT_EQ(later->minimumWidth(), WindowSeam::promptWidth(*later)) << "a field added later is fitted too";
}

}  // namespace
}  // namespace plimsa::ui::test
