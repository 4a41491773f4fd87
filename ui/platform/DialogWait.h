// DialogWait: a dialog opened with open() (window-modal over its parent, no nested event
// loop) and awaited: the task resumes once the dialog has finished, with what `read` takes
// from it, and the dialog is deleted afterwards. A dialog that goes before it finished (its
// window closed under it) answers `gone`.
#pragma once

#include <QDialog>
#include <QObject>

#include "core/base/concurrency/OneShot.h"
#include "core/base/concurrency/Task.h"

namespace plimsa::ui {

template <class T, class Dialog, class Read>
Task<T> openAndWait(Dialog* dialog, Read read, T gone) {
  OneShot<T> shot;
  QObject::connect(dialog, &QDialog::finished, dialog, [shot, dialog, read](int result) {
    shot.settle(read(*dialog, result));
    dialog->deleteLater();
  });
  QObject::connect(dialog, &QObject::destroyed, [shot, gone] { shot.settle(gone); });
  if (dialog->parentWidget()) dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
  co_return co_await shot.wait();
}

}  // namespace plimsa::ui
