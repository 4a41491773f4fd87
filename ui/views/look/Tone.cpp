#include "ui/views/look/Tone.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <utility>
#include <vector>

namespace plimsa::ui {
namespace {

// Owned by the widget it watches, so it goes with it; one per widget holds all its tones.
class ToneKeeper : public QObject {
 public:
  explicit ToneKeeper(QWidget* widget) : QObject(widget), widget_(widget) { widget->installEventFilter(this); }

  static ToneKeeper* of(QWidget* widget) {
    for (QObject* child : widget->children()) {
      if (auto* keeper = dynamic_cast<ToneKeeper*>(child)) return keeper;
    }
    return new ToneKeeper(widget);
  }

  void setTone(QPalette::ColorRole role, ToneOf tone) {
    for (auto& [kept, of] : tones_) {
      if (kept == role) {
        of = std::move(tone);
        apply();
        return;
      }
    }
    tones_.emplace_back(role, std::move(tone));
    apply();
  }

  void setSheet(std::function<QString(const QPalette&)> sheet) {
    sheet_ = std::move(sheet);
    apply();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ && !applying_) {
      switch (event->type()) {
        case QEvent::ApplicationPaletteChange:
        case QEvent::PaletteChange:
        case QEvent::ParentChange:
          apply();
          break;
        default:
          break;
      }
    }
    return false;
  }

 private:
  void apply() {
    // Setting the palette sends the widget a palette change of its own: not a new look.
    applying_ = true;
    const QPalette inherited = inheritedPalette(widget_);
    if (!tones_.empty()) {
      QPalette palette = widget_->palette();
      for (const auto& [role, tone] : tones_) palette.setColor(role, tone(inherited));
      if (palette != widget_->palette() || palette.resolveMask() != widget_->palette().resolveMask()) {
        widget_->setPalette(palette);
      }
    }
    if (sheet_) {
      const QString sheet = sheet_(inherited);
      if (sheet != widget_->styleSheet()) widget_->setStyleSheet(sheet);
    }
    applying_ = false;
  }

  QWidget* widget_;
  std::vector<std::pair<QPalette::ColorRole, ToneOf>> tones_;
  std::function<QString(const QPalette&)> sheet_;
  bool applying_ = false;
};

}  // namespace

QPalette inheritedPalette(const QWidget* widget) {
  // The application's palette for the widget's class under the roles its ancestors set
  // themselves, the outermost first. Only their own roles are read: when the look changes, an
  // ancestor may not have taken the new palette yet, and a widget with a style sheet is not
  // sent its parent's new palette at all.
  QPalette palette = QApplication::palette(widget);
  if (widget->isWindow()) return palette;
  std::vector<const QWidget*> ancestors;
  for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
    ancestors.push_back(parent);
    if (parent->isWindow()) break;
  }
  for (auto ancestor = ancestors.rbegin(); ancestor != ancestors.rend(); ++ancestor) {
    const QPalette own = (*ancestor)->palette();
    if (own.resolveMask() != 0) palette = own.resolve(palette);
  }
  return palette;
}

void keepTone(QWidget* widget, QPalette::ColorRole role, ToneOf tone) {
  ToneKeeper::of(widget)->setTone(role, std::move(tone));
}

void keepStyleSheet(QWidget* widget, std::function<QString(const QPalette&)> sheet) {
  ToneKeeper::of(widget)->setSheet(std::move(sheet));
}

}  // namespace plimsa::ui
