#include "ui/views/settings/ArchivePasswordsSheet.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/engine/Brand.h"
#include "core/net/CredentialStore.h"
#include "ui/views/PlainText.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"
#include "ui/views/settings/SignLine.h"

namespace plimsa::ui {

void chooseTextFile(QWidget* parent, ArchivePasswordsSheet::Chosen chosen) {
  auto* dialog = new QFileDialog(parent, QString::fromUtf8(PasswordsEditor::fileMessage));
  dialog->setObjectName(QStringLiteral("passwordFileChooser"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setMimeTypeFilters({QStringLiteral("text/plain")});
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Parented to the dialog, the answer goes with it: a sheet closed meanwhile hears nothing.
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int result) {
    const auto files = dialog->selectedFiles();
    if (result != QDialog::Accepted || files.isEmpty() || files.front().isEmpty()) {
      chosen(std::nullopt);
    } else {
      chosen(files.front().toStdString());
    }
  });
  dialog->open();
}

ArchivePasswordsSheet::ArchivePasswordsSheet(std::shared_ptr<CredentialStore> store, QWidget* parent,
                                             FileChooser chooseFile)
    : QDialog(parent), store_(std::move(store)), chooseFile_(chooseFile ? std::move(chooseFile) : FileChooser(chooseTextFile)) {
  setObjectName(QStringLiteral("ArchivePasswordsSheet"));
  setFixedWidth(440);
  auto* column = sheetColumn(this, 20, 12, QStringLiteral("Saved archive passwords"), 1.0);
  column->addWidget(noteLabel(qt(std::string("One on each line. ") + Brand::appName +
                                 " tries them, from the top, on a locked archive. They are kept in your keyring."),
                              this));
  editor_ = new QPlainTextEdit(this);
  editor_->setObjectName(QStringLiteral("passwords"));
  editor_->setAccessibleName(QStringLiteral("Passwords"));
  editor_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  editor_->setFixedHeight(220);
  editor_->setTabChangesFocus(true);
  column->addWidget(editor_);
  note_ = wrappingLabel({}, this);
  note_->setObjectName(QStringLiteral("note"));
  keepTone(note_, QPalette::WindowText, Palette::orange);
  column->addWidget(note_);
  auto* buttons = new QHBoxLayout;
  auto* add = new QPushButton(QStringLiteral("Add from File\u2026"), this);
  add->setAutoDefault(false);
  connect(add, &QPushButton::clicked, this, [this] { addFromFile(); });
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* saveButton = new QPushButton(QStringLiteral("Save"), this);
  saveButton->setDefault(true);
  connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
  buttons->addWidget(add);
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(saveButton);
  column->addLayout(buttons);

  state_.load(*store_);
  draw();
}

void ArchivePasswordsSheet::draw() {
  if (editor_->toPlainText().toStdString() != state_.text) editor_->setPlainText(fieldText(state_.text));
  note_->setText(qt(state_.note.value_or("")));
  note_->setVisible(state_.note.has_value());
}

QString ArchivePasswordsSheet::note() const { return state_.note ? qt(*state_.note) : QString(); }

void ArchivePasswordsSheet::addFromFile() {
  chooseFile_(this, [sheet = QPointer<ArchivePasswordsSheet>(this)](std::optional<std::string> path) {
    if (!sheet || !path) return;
    sheet->state_.text = sheet->editor_->toPlainText().toStdString();
    sheet->state_.addFile(*path);
    sheet->draw();
  });
}

void ArchivePasswordsSheet::save() {
  state_.text = editor_->toPlainText().toStdString();
  if (state_.save(*store_)) {
    accept();
    return;
  }
  draw();
}

}  // namespace plimsa::ui
