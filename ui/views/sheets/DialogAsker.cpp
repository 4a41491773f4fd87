/*
 * Turns the model's requests for a decision, a folder or files into dialogs. The window is asked
 * of the callback anew for each dialog, while the executor for disk work is read once, when the
 * asker is built. The question runs as a coroutine over a message box and ends with one of two
 * answers.
 */
#include "ui/views/sheets/DialogAsker.h"

#include <QMessageBox>
#include <QPushButton>

#include "ui/model/app/AppModel.h"
#include "ui/platform/DialogWait.h"
#include "ui/platform/FileChoosers.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/sheets/SheetCounter.h"

namespace plimsa::ui {

Task<AppAsker::Answer> askQuestion(QWidget* parent, AppAsker::Question question, std::weak_ptr<AppModel> model) {
  auto* box = plainBox(parent, QMessageBox::Warning, qtLines(question.message), qtLines(question.help));
  QPushButton* first = box->addButton(qt(question.first), QMessageBox::AcceptRole);
  box->addButton(qt(question.second), QMessageBox::DestructiveRole);
  box->setDefaultButton(first);
  box->setEscapeButton(first);
  countsAsOpenSheet(box, std::move(model));
  co_return co_await openAndWait<AppAsker::Answer>(
      box,
      [first](QMessageBox& b, int) {
        const auto* clicked = b.clickedButton();
        // No clicked button means the box closed some other way, which gives the first answer,
        // like Escape.
        return !clicked || clicked == first ? AppAsker::Answer::first : AppAsker::Answer::second;
      },
      AppAsker::Answer::first);
}

AppAsker makeDialogAsker(std::function<QWidget*()> parent, std::weak_ptr<AppModel> model) {
  AppAsker asker;
  // The model is captured weakly, so the asker does not keep it alive.
  asker.ask = [parent, model](AppAsker::Question question) {
    return askQuestion(parent(), std::move(question), model);
  };
  // The pool the model keeps for disk work; the asker lives as long as its model.
  const auto runtime = model.lock();
  const asio::any_io_executor work = runtime ? runtime->runtime().work : asio::any_io_executor();
  asker.chooseFolder = [parent, work](std::optional<std::string> start, std::string message) {
    return FileChoosers::chooseFolder(parent(), std::move(message), std::move(start), work);
  };
  asker.chooseNZBFiles = [parent, work] { return FileChoosers::chooseNZBFiles(parent(), work); };
  return asker;
}

}  // namespace plimsa::ui
