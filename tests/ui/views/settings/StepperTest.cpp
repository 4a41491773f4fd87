// The stepper beside a number field: its two arrows and nothing else, no empty box of a field
// left of them, in the look of the pictures and in the style the desktop gives.
#include <gtest/gtest.h>

#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionSpinBox>

#include <memory>

#include "ui/views/drawing/SnapshotDrawing.h"
#include "ui/views/WidgetApp.h"
#include "ui/views/settings/Stepper.h"

namespace plimsa::ui::test {
namespace {

class MeasuredStepper : public Stepper {
 public:
  // Where the style puts the arrows and the field in the stepper at its size now.
  QRect part(QStyle::SubControl which) {
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_SpinBox, &option, which, this);
  }
};

TEST(StepperTest, ItIsItsArrowsWithNoFieldBesideThem) {
  widgetApplication();
  const auto look = std::make_unique<SnapshotLook>();
  for (const char* styleName : {"Fusion", "Windows"}) {
    SCOPED_TRACE(styleName);
    std::unique_ptr<QStyle> style(QStyleFactory::create(QString::fromLatin1(styleName)));
    ASSERT_NE(style, nullptr);
    MeasuredStepper stepper;
    stepper.setStyle(style.get());
    stepper.resize(stepper.sizeHint());
    const QRect up = stepper.part(QStyle::SC_SpinBoxUp);
    const QRect down = stepper.part(QStyle::SC_SpinBoxDown);
    const QRect field = stepper.part(QStyle::SC_SpinBoxEditField);
    EXPECT_FALSE(stepper.hasFrame()) << "no box is drawn around the field's room";
    EXPECT_LE(up.left(), 1) << "the arrows start at the left edge; the field's room is " << field.width() << " wide";
    EXPECT_GE(up.right(), stepper.width() - 2);
    EXPECT_EQ(down.left(), up.left());
    EXPECT_EQ(stepper.sizeHint().height(), stepper.minimumSizeHint().height());
  }
}

}  // namespace
}  // namespace plimsa::ui::test
