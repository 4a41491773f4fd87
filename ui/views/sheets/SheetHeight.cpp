#include "ui/views/sheets/SheetHeight.h"

#include <QEvent>
#include <QLayout>
#include <QObject>
#include <QWidget>

#include <algorithm>

#include "ui/views/window/ScreenRoom.h"

namespace plimsa::ui {
namespace {

class SheetHeightFilter final : public QObject {
 public:
  explicit SheetHeightFilter(QWidget* sheet) : QObject(sheet) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* sheet = static_cast<QWidget*>(watched);
    // The layout runs after the filters: it finds the sheet at its new height.
    if ((event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) && sheet->isWindow()) {
      int height = SheetHeight::needed(sheet);
      // No lower than its lines need, so that no one can squeeze them; no higher than the screen.
      if (const auto room = ScreenRoom::of(sheet)) height = std::min(height, room->height());
      if (height > 0 && sheet->minimumHeight() != height) sheet->setMinimumHeight(height);
      if (height > 0 && height != sheet->height()) sheet->resize(sheet->width(), height);
    }
    return false;
  }
};

}  // namespace

void SheetHeight::keep(QWidget* sheet) { sheet->installEventFilter(new SheetHeightFilter(sheet)); }

int SheetHeight::needed(QWidget* sheet) {
  QLayout* layout = sheet->layout();
  if (!layout) return 0;
  const int least = layout->totalMinimumSize().height();
  const int wanted = layout->hasHeightForWidth() ? layout->totalHeightForWidth(sheet->width())
                                                 : layout->totalSizeHint().height();
  return std::max(least, wanted);
}

}  // namespace plimsa::ui
