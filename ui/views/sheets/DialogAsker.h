// DialogAsker: the application model's questions and choosers as the desktop's dialogs,
// window-modal over the main window, opened with open() and awaited; each counts as a sheet
// of the model while it is up.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "ui/model/app/AppAsker.h"

namespace plimsa::ui {

class AppModel;

// `parent`: the window the dialogs belong to, asked at each question (none: application-modal).
AppAsker makeDialogAsker(std::function<QWidget*()> parent, std::weak_ptr<AppModel> model);

// A question with two buttons; the first is the default and what Escape or a closed dialog
// answers, so that nothing is lost by getting out of it.
Task<AppAsker::Answer> askQuestion(QWidget* parent, AppAsker::Question question, std::weak_ptr<AppModel> model);

}  // namespace plimsa::ui
