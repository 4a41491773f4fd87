// A tone kept by the look helper follows the look: after the application's palette changes
// between light and dark, after the parent's palette changes, after the widget moves to another
// parent; and setting it does not start a round of palette changes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <memory>

#include "ui/views/WidgetApp.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"

namespace plimsa::ui::test {
namespace {

// Puts the application's palette back however the test ends.
class ToneLook {
 public:
  explicit ToneLook(const QPalette& palette) : saved_(QApplication::palette()) { switchApplicationPalette(palette); }
  ~ToneLook() { switchApplicationPalette(saved_); }
  ToneLook(const ToneLook&) = delete;
  ToneLook& operator=(const ToneLook&) = delete;

 private:
  QPalette saved_;
};

// Counts the palette changes a widget receives.
class TonePaletteCounter : public QObject {
 public:
  int changes = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::PaletteChange) ++changes;
    return false;
  }
};

QColor toneOf(const QWidget& widget) { return widget.palette().color(QPalette::WindowText); }

TEST(ToneTest, FollowsTheApplicationPaletteToDarkAndBack) {
  widgetApplication();
  const QPalette light = Palette::snapshotLight();
  const QPalette dark = Palette::snapshotDark();
  ToneLook look(light);
  QWidget parent;
  auto* label = new QLabel(QStringLiteral("Size"), &parent);
  keepTone(label, QPalette::WindowText, [](const QPalette& palette) { return Palette::secondaryText(palette); });
  EXPECT_EQ(toneOf(*label), Palette::secondaryText(light));

  switchApplicationPalette(dark);
  EXPECT_EQ(toneOf(*label), Palette::secondaryText(dark));
  EXPECT_NE(Palette::secondaryText(dark), Palette::secondaryText(light));
  // The roles it does not keep still follow the look.
  EXPECT_EQ(label->palette().color(QPalette::Window), dark.color(QPalette::Window));

  switchApplicationPalette(light);
  EXPECT_EQ(toneOf(*label), Palette::secondaryText(light));
}

TEST(ToneTest, FollowsTheParentAndANewParent) {
  widgetApplication();
  const QPalette light = Palette::snapshotLight();
  const QPalette dark = Palette::snapshotDark();
  ToneLook look(light);
  QWidget lightParent;
  QWidget darkParent;
  darkParent.setPalette(dark);
  auto* label = new QLabel(QStringLiteral("Parts"), &lightParent);
  keepTone(label, QPalette::WindowText, [](const QPalette& palette) { return Palette::orange(palette); });
  EXPECT_EQ(toneOf(*label), Palette::orange(light));

  label->setParent(&darkParent);
  EXPECT_EQ(toneOf(*label), Palette::orange(dark));

  darkParent.setPalette(light);
  EXPECT_EQ(toneOf(*label), Palette::orange(light));
  darkParent.setPalette(dark);
  EXPECT_EQ(toneOf(*label), Palette::orange(dark));
}

TEST(ToneTest, SeveralRolesAndALaterToneReplaces) {
  widgetApplication();
  const QPalette light = Palette::snapshotLight();
  const QPalette dark = Palette::snapshotDark();
  ToneLook look(light);
  QWidget parent;
  auto* button = new QPushButton(QStringLiteral("Show all"), &parent);
  keepTone(button, QPalette::ButtonText, [](const QPalette& palette) { return palette.color(QPalette::Link); });
  keepTone(button, QPalette::WindowText, [](const QPalette& palette) { return Palette::red(palette); });
  keepTone(button, QPalette::WindowText, [](const QPalette& palette) { return Palette::green(palette); });
  EXPECT_EQ(button->palette().color(QPalette::ButtonText), light.color(QPalette::Link));
  EXPECT_EQ(toneOf(*button), Palette::green(light));
  switchApplicationPalette(dark);
  EXPECT_EQ(button->palette().color(QPalette::ButtonText), dark.color(QPalette::Link));
  EXPECT_EQ(toneOf(*button), Palette::green(dark));
}

TEST(ToneTest, DoesNotLoop) {
  widgetApplication();
  const QPalette light = Palette::snapshotLight();
  const QPalette dark = Palette::snapshotDark();
  ToneLook look(light);
  QWidget parent;
  auto* label = new QLabel(QStringLiteral("Kind"), &parent);
  int computed = 0;
  keepTone(label, QPalette::WindowText, [&computed](const QPalette& palette) {
    ++computed;
    return Palette::secondaryText(palette);
  });
  TonePaletteCounter counter;
  label->installEventFilter(&counter);
  computed = 0;
  switchApplicationPalette(dark);
  // A change of look reaches the label through the application and through its parent, and
  // its own setting sends one more; each is bounded, none sets off another round.
  EXPECT_GE(computed, 1);
  EXPECT_LE(computed, 4);
  EXPECT_LE(counter.changes, 4);
  const int before = computed;
  label->update();
  QApplication::processEvents();
  EXPECT_EQ(computed, before);
  EXPECT_EQ(toneOf(*label), Palette::secondaryText(dark));
}

TEST(ToneTest, StyleSheetFollowsTheLook) {
  widgetApplication();
  const QPalette light = Palette::snapshotLight();
  const QPalette dark = Palette::snapshotDark();
  ToneLook look(light);
  QWidget parent;
  auto* badge = new QLabel(QStringLiteral("Main"), &parent);
  const auto sheet = [](const QPalette& palette) {
    return QStringLiteral("QLabel { background: %1; }").arg(palette.color(QPalette::Highlight).name());
  };
  keepStyleSheet(badge, sheet);
  EXPECT_EQ(badge->styleSheet(), sheet(light));
  switchApplicationPalette(dark);
  EXPECT_EQ(badge->styleSheet(), sheet(dark));
}

}  // namespace
}  // namespace plimsa::ui::test
