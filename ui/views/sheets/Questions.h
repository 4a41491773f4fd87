// Questions: the main window's questions and its alert, each driven by one pending value of
// the model (a duplicate NZB file, a group to remove, a download asked for again, a message,
// posts gone from the server, a header fetch too large to start unasked). A question is up
// while its value is set; one is shown at a time, in that order. Each answer, a button or
// Escape, takes the value the question named and is applied exactly once: a confirming
// button acts on that value, and a question whose value the model changed meanwhile goes
// away without acting. The boxes are window-modal and opened without a nested event loop.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/model/observe/Watcher.h"

class QAbstractButton;
class QMessageBox;
class QWidget;

namespace plimsa::ui {

class AppModel;

class Questions : public QObject {
 public:
  struct Button {
    QString text;
    enum class Role { confirm, destructive, cancel } role;
    std::function<void(AppModel&)> act;
  };
  struct Question {
    QString title;
    // Empty for none.
    QString message;
    std::vector<Button> buttons;
    // Whether the model still asks this very question.
    std::function<bool(const AppModel&)> stillAsked;
  };

  explicit Questions(QWidget* window);
  ~Questions() override;

  void bind(const std::shared_ptr<AppModel>& model);

  // The question the model asks now, first in the order above; none when none waits.
  static std::optional<Question> next(const AppModel& model);

  // The box on show, none when no question is up.
  QMessageBox* box() const noexcept { return box_; }

  // A warning box over `window` with these buttons, in their order (`made`). Its texts are
  // plain: titles name groups and downloads, which come from servers, posts and NZB files.
  // Return takes the harmless answer where one answer removes something for good, Escape
  // the cancelling one.
  static QMessageBox* makeBox(QWidget* window, const QString& title, const QString& message,
                              const std::vector<Button>& buttons, std::vector<QAbstractButton*>& made);
  // The index in `made` of the button that closed the box; made.size() when none did.
  static std::size_t chosen(const QMessageBox& box, const std::vector<QAbstractButton*>& made);
  // Takes the box on show (if any) down unanswered: it and the question it showed are
  // forgotten first, and the box tells `owner` nothing more.
  template <class Shown>
  static void dismissBox(QMessageBox*& box, std::optional<Shown>& shown, QObject* owner) {
    if (!box) return;
    QMessageBox* gone = box;
    box = nullptr;
    shown.reset();
    closeBox(*gone, *owner);
  }

 private:
  void apply(AppModel& model);
  void show(AppModel& model, Question question);
  void dismiss();
  static void closeBox(QMessageBox& box, QObject& owner);

  QWidget* window_;
  QMessageBox* box_ = nullptr;
  std::optional<Question> shown_;
  std::weak_ptr<AppModel> model_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
