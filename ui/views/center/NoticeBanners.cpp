/*
 * Stacks two note rows and shows or hides each from a Content value. bind watches the application
 * model, and each report runs contentOf and then present. content_ keeps what is on show, so
 * dismiss can tell whose error to clear. The buttons only call the model; the banners change when
 * present runs again.
 */
#include "ui/views/center/NoticeBanners.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"
#include "ui/views/center/NoteRow.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {

NoticeBanners::Content NoticeBanners::contentOf(const DoorState& door, const std::string& doorSentence,
                                                const std::optional<std::string>& listError,
                                                const std::optional<std::string>& shelvesError) {
  Content content;
  switch (door.kind) {
    case DoorState::Kind::refused:
    case DoorState::Kind::failed:
    case DoorState::Kind::notRunning:
    case DoorState::Kind::busy:
      content.door = doorSentence;
      break;
    // The other kinds leave the door unset, which hides its banner even when a sentence was passed
    // in.
    default:
      break;
  }
  // One banner serves two sources and the list wins. With both errors set, the list's text shows
  // and shelvesError stays false; once that error is cleared, the next contentOf brings up the
  // shelves' error if it still stands.
  if (listError) {
    content.error = *listError;
  } else if (shelvesError) {
    content.error = *shelvesError;
    content.shelvesError = true;
  }
  return content;
}

NoticeBanners::Content NoticeBanners::contentOf(const AppModel& model) {
  // The browser and shelves models are used unchecked, so the application model must have both.
  return contentOf(model.door(), model.doorSentence(), model.browser()->errorText(), model.shelves()->errorText());
}

NoticeBanners::NoticeBanners(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("NoticeBanners"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // With no margins or spacing the strips touch each other and the edges, and hidden ones take no
  // height.
  column->setSpacing(0);
  // A function and not a fixed colour, so the orange is picked from the palette at each paint.
  const auto orange = [](const QPalette& palette) { return Palette::orange(palette); };
  door_ = new NoteRow("exclamationmark.triangle.fill", orange, 8, this);
  door_->addButton(QStringLiteral("Try again"), [this] { tryAgain(); });
  error_ = new NoteRow("exclamationmark.triangle.fill", orange, 8, this);
  error_->addButton(QStringLiteral("OK"), [this] { dismiss(); });
  column->addWidget(door_);
  column->addWidget(error_);
  // Hides both banners until there is something to show.
  present(content_);
}

// The watcher's callback captures this, so it must not run once destruction begins.
NoticeBanners::~NoticeBanners() { watcher_.stop(); }

void NoticeBanners::bind(const std::shared_ptr<AppModel>& model) {
  watcher_.stop();
  model_ = model;
  if (!model) {
    // Unbinding clears the banners, so no message of the former model stays up.
    present({});
    return;
  }
  watcher_ = watchModel(model, [this](AppModel& m) { present(contentOf(m)); });
}

void NoticeBanners::present(const Content& content) {
  content_ = content;
  door_->setText(qt(content.door.value_or(std::string())));
  door_->setVisible(content.door.has_value());
  error_->setText(qt(content.error.value_or(std::string())));
  error_->setVisible(content.error.has_value());
}

void NoticeBanners::tryAgain() {
  // The lock keeps the model alive during the call; without a model the button does nothing.
  if (const auto model = model_.lock()) startTask(*model, model->checkDoor(true));
}

void NoticeBanners::dismiss() {
  const auto model = model_.lock();
  if (!model) return;
  // The button clears the error it shows: a shelves error would otherwise stay under an
  // "OK" that does nothing until the shelves are opened again.
  if (content_.shelvesError) {
    model->shelves()->clearError();
  } else {
    model->browser()->clearError();
  }
}

}  // namespace plimsa::ui
