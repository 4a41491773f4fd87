#include "ui/views/sheets/SheetCounter.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

#include "ui/model/app/AppModel.h"

namespace plimsa::ui {

SheetCounter::SheetCounter(QWidget* sheet, std::weak_ptr<AppModel> model) : QObject(sheet), model_(std::move(model)) {
  sheet->installEventFilter(this);
}

bool SheetCounter::eventFilter(QObject* watched, QEvent* event) {
  // Showing and hiding by the program, not a window minimised or restored by the desktop,
  // which would count a sheet twice.
  if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && !event->spontaneous()) {
    if (const auto model = model_.lock()) {
      const int now = model->sheetCount.peek();
      model->sheetCount.set(event->type() == QEvent::Show ? now + 1 : std::max(0, now - 1));
    }
  }
  return QObject::eventFilter(watched, event);
}

void countsAsOpenSheet(QWidget* sheet, std::weak_ptr<AppModel> model) { new SheetCounter(sheet, std::move(model)); }

}  // namespace plimsa::ui
