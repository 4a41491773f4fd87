/*
 * Builds a top-level window with four groups of settings above a bar that puts changes into use,
 * and decides what happens when that window closes. A watch on the model calls follow, which sets
 * the bar's note and button from two static rules; closeEvent uses the stricter rule to decide
 * whether to ask first. The answer is remembered in closeAnswered_, so the close() that follows it
 * passes. Saving is separate from applying: hiding the window saves, while apply starts a task of
 * the model. Sheets and questions are window-modal, and the QPointers to them turn null on
 * deletion, which lets the next one open.
 */
#include "ui/views/settings/SettingsWindow.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QCloseEvent>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/model/app/AppModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/platform/FileChoosers.h"
#include "ui/views/sheets/FrontDialogs.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/window/ScreenRoom.h"
#include "ui/views/sheets/SheetCounter.h"
#include "ui/views/ViewTask.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"
#include "ui/views/settings/AfterDownloadSection.h"
#include "ui/views/settings/ArchivePasswordsSheet.h"
#include "ui/views/settings/FoldersSection.h"
#include "ui/views/settings/HeadersSection.h"
#include "ui/views/settings/ServerEditSheet.h"
#include "ui/views/settings/ServersSection.h"
#include "ui/views/settings/SheetColumn.h"

namespace plimsa::ui {

namespace {

// The content is made with the form as its parent, but adding it to the layout moves it to the
// box, which then owns and deletes it.
QGroupBox* settingsBox(const QString& title, QWidget* content, QWidget* parent) {
  auto* box = new QGroupBox(title, parent);
  auto* layout = new QVBoxLayout(box);
  layout->addWidget(content);
  return box;
}

}  // namespace

SettingsWindow::SettingsWindow(std::shared_ptr<AppModel> model, std::optional<int> height, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(std::move(model)), height_(height) {
  setObjectName(QStringLiteral("SettingsWindow"));
  // Set before the sections are made, as they are handed this window. It holds a bare this, so a
  // copy must not be called after the window is gone.
  chooseFolder = [this](std::string message, std::optional<std::string> startingAt) {
    return FileChoosers::chooseFolder(this, std::move(message), std::move(startingAt), model_->runtime().work);
  };
  setWindowTitle(QStringLiteral("Settings"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* form = new QWidget(this);
  auto* sections = new QVBoxLayout(form);
  sections->addWidget(settingsBox(QStringLiteral("Servers"), new ServersSection(*this, form), form));
  sections->addWidget(settingsBox(QStringLiteral("Folders"), new FoldersSection(*this, form), form));
  sections->addWidget(settingsBox(QStringLiteral("Headers"), new HeadersSection(*this, form), form));
  sections->addWidget(settingsBox(QString::fromUtf8(AppSettings::postSectionTitle), new AfterDownloadSection(*this, form), form));
  // Takes the spare height, so the boxes stay at the top instead of being stretched.
  sections->addStretch(1);
  if (height) {
    auto* scroll = new QScrollArea(this);
    // The form then follows the viewport's width and scrolls once it needs more room than there
    // is.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(form);
    column->addWidget(scroll, 1);
  } else {
    column->addWidget(form, 1);
  }

  // The apply bar, pinned below the form.
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  column->addWidget(divider);
  auto* bar = new QWidget(this);
  bar->setAutoFillBackground(true);
  bar->setBackgroundRole(QPalette::Window);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(20, 10, 20, 10);
  applyNote_ = wrappingLabel(QString::fromUtf8(notInUse), bar);
  applyNote_->setObjectName(QStringLiteral("applyNote"));
  // wrappingLabel turned wrapping on; this note stays on one line beside the button.
  applyNote_->setWordWrap(false);
  keepTone(applyNote_, QPalette::WindowText, Palette::orange);
  applyButton_ = new QPushButton(QString::fromUtf8(useButton), bar);
  applyButton_->setObjectName(QStringLiteral("applyButton"));
  applyButton_->setAutoDefault(false);
  connect(applyButton_, &QPushButton::clicked, this, [this] { apply(); });
  row->addWidget(applyNote_);
  row->addStretch(1);
  row->addWidget(applyButton_);
  column->addWidget(bar);

  if (height) {
    // As large as that at most; the screen it opens on may leave it less (showEvent).
    setMinimumSize(width, std::min(leastHeight, *height));
    setMaximumSize(width, *height);
    resize(width, *height);
  } else {
    setFixedWidth(width);
  }
  // Comes last because follow touches the note and the button, which must exist by then.
  watcher_ = watchModel(model_, [this](AppModel& m) { follow(m); });
}

SettingsWindow::~SettingsWindow() {
  // The watch calls back through a bare this, so it ends before anything here is torn down.
  watcher_.stop();
  // Made anew for another model while open: what was changed is kept all the same.
  if (isVisible()) model_->settings().save();
}

bool SettingsWindow::noteShown(const AppModel& model) { return model.settingsNeedApply(); }

// Stricter than noteShown: there must also be a main server without a problem. With a changed
// folder but no main server, the note shows, the button is off and closing asks nothing.
bool SettingsWindow::canApply(const AppModel& model) {
  if (!model.settingsNeedApply()) return false;
  const auto main = model.settings().mainServer();
  return main && !AppSettings::problem(*main);
}

void SettingsWindow::follow(AppModel& model) {
  applyNote_->setVisible(noteShown(model));
  applyButton_->setEnabled(canApply(model));
}

void SettingsWindow::apply() {
  // Saved first, then the engine is built again; the build records the new key as it begins.
  startTask(*model_, model_->applySettings());
}

// A close passes when it has been answered or when there is nothing to apply; otherwise it is
// refused and the question opens. The box does not block, so its answer has to call close() again.
void SettingsWindow::closeEvent(QCloseEvent* event) {
  if (closeAnswered_ || !canApply(*model_)) {
    // Used up by this one close: the window can be shown again, and its next close must ask anew.
    closeAnswered_ = false;
    QWidget::closeEvent(event);
    return;
  }
  event->ignore();
  askBeforeClosing();
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
  // A plain QWidget does not close on Escape as a QDialog does. Going through close() brings
  // closeEvent in, so the question is asked here too.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SettingsWindow::askBeforeClosing() {
  // Closing again while the question stands must not stack a second box.
  if (closeQuestion_) {
    FrontDialogs::bringForward();
    return;
  }
  auto* box = plainBox(this, QMessageBox::Warning, QString::fromUtf8(notInUse), QString::fromUtf8(closeHelp));
  box->setObjectName(QStringLiteral("closeQuestion"));
  auto* use = box->addButton(QString::fromUtf8(useButton), QMessageBox::AcceptRole);
  auto* discard = box->addButton(QString::fromUtf8(discardButton), QMessageBox::DestructiveRole);
  auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box->setDefaultButton(use);
  // Escape in the box counts as Cancel, which leaves the window open and the changes pending.
  box->setEscapeButton(cancel);
  closeQuestion_ = box;
  connect(box, &QMessageBox::finished, this, [this, box, use, discard] {
    QAbstractButton* chosen = box->clickedButton();
    // Deferred, because the box is still emitting the signal that runs this code.
    box->deleteLater();
    if (chosen == use) {
      apply();
    } else if (chosen == discard) {
      model_->discardUnappliedSettings();
    } else {
      return;
    }
    // Set before close(), so that passing does not depend on canApply having turned false: apply
    // has merely started its task. Cancel returned above, leaving the flag false.
    closeAnswered_ = true;
    close();
  });
  box->setWindowModality(Qt::WindowModal);
  box->open();
}

void SettingsWindow::hideEvent(QHideEvent* event) {
  // Closing the window keeps what was changed; the engine takes it through the apply bar or
  // its next build.
  if (!event->spontaneous()) model_->settings().save();
  QWidget::hideEvent(event);
}

void SettingsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!height_) return;
  // Within the screen, at any scale factor: narrower than its width on a narrow screen (the
  // form then scrolls sideways too), lower than its height on a low one.
  if (const auto room = ScreenRoom::of(this)) {
    // With 720 asked for and room for 500 by 400, the window becomes 500 by 400 with a minimum of
    // 500 by 300. Room 250 high lowers the minimum height to 250 as well.
    const QSize most = QSize(width, *height_).boundedTo(*room);
    setMinimumSize(most.width(), std::min(leastHeight, most.height()));
    resize(most);
  }
  ScreenRoom::keepInside(this);
}

// While a sheet is open, a further draft is dropped. The sheet deletes itself after finishing,
// which clears editSheet_ and allows the next call.
void SettingsWindow::edit(ServerDraft draft) {
  if (editSheet_) return;
  auto* sheet = new ServerEditSheet(model_, std::move(draft), this);
  countsAsOpenSheet(sheet, model_);
  editSheet_ = sheet;
  connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->open();
}

void SettingsWindow::askToRemove(ServerConfig server) {
  if (removeQuestion_) return;
  auto* box = plainBox(this, QMessageBox::NoIcon, qt("Remove \u201C" + server.name + "\u201D?"),
                       QStringLiteral("Its saved password is removed from the keyring."));
  box->setObjectName(QStringLiteral("removeQuestion"));
  auto* remove = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
  box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  removeQuestion_ = box;
  // An open question does not keep the model alive, and an answer given after the model is gone
  // removes nothing.
  const std::weak_ptr<AppModel> weak = model_;
  // The id is copied because open() returns at once and the server parameter is gone before the
  // answer comes. The box is the context object and this is not captured.
  connect(box, &QMessageBox::finished, box, [box, remove, weak, id = server.id] {
    if (box->clickedButton() == remove) {
      if (const auto model = weak.lock()) startTask(*model, model->removeServer(id));
    }
    box->deleteLater();
  });
  box->setWindowModality(Qt::WindowModal);
  box->open();
}

void SettingsWindow::showPasswords() {
  if (passwordsSheet_) return;
  auto* sheet = new ArchivePasswordsSheet(model_->credentials(), model_->runtime(), this);
  countsAsOpenSheet(sheet, model_);
  passwordsSheet_ = sheet;
  connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->open();
}

QWidget* makeSettingsWindow(std::shared_ptr<AppModel> model) { return new SettingsWindow(std::move(model)); }

}  // namespace plimsa::ui
