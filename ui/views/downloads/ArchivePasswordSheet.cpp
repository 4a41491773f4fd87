/*
 * Asks for an archive's password and gives the outcome to onClose_ at most once. Unpack passes the
 * typed text and the state of the check box; leaving through reject passes nullopt and false. Both
 * go through answer(), where answered_ lets only the first one out.
 */
#include "ui/views/downloads/ArchivePasswordSheet.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/Brand.h"
#include "core/queue/PostWords.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/cards/TextLines.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"

namespace plimsa::ui {

namespace {
constexpr int passwordSheetWidth = 440;
}  // namespace

QString ArchivePasswordSheet::heading(const std::string& title) {
  return QStringLiteral("Password for \u201c") + qt(title) + QStringLiteral("\u201d");
}

QString ArchivePasswordSheet::explanationText() {
  return QStringLiteral("The password usually comes with the post or its NZB file. ") +
         QString::fromUtf8(Brand::appName) + QStringLiteral(" keeps it with this download and tries to unpack again.");
}

ArchivePasswordSheet::ArchivePasswordSheet(const std::string& title, const std::optional<std::string>& note,
                                           OnClose onClose, QWidget* parent)
    : SheetDialog(nullptr, heading(title), passwordSheetWidth, 12, parent), onClose_(std::move(onClose)) {
  // The title comes from a post: plain text, cut after its second line.
  this->title()->setText(
      twoLines(heading(title), this->title()->font(), passwordSheetWidth - 40, Qt::ElideRight).join(QLatin1Char('\n')));

  // Without a note from the caller, the general wording that a password is needed stands in.
  note_ = plainLabel(note ? qt(*note) : QString::fromUtf8(PostWords::needsPassword), this);
  note_->setWordWrap(true);
  note_->setFixedWidth(passwordSheetWidth - 40);
  keepTone(note_, QPalette::WindowText, Palette::orange);
  column()->addWidget(note_);

  addExplanation(explanationText());

  field_ = new QLineEdit(this);
  field_->setPlaceholderText(QStringLiteral("Password"));
  // Shown as typed and never completed from history: the user checks it against the post.
  field_->setEchoMode(QLineEdit::Normal);
  field_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
  column()->addWidget(field_);

  remember_ = new QCheckBox(QString::fromUtf8(rememberText), this);
  remember_->setChecked(true);
  column()->addWidget(remember_);

  cancel_ = addButton(QStringLiteral("Cancel"), false);
  unpack_ = addButton(QStringLiteral("Unpack"), true);
  unpack_->setEnabled(false);
  // Only an empty field keeps the button off. Spaces count as typed, so a single space enables it
  // and is handed over untrimmed.
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) { unpack_->setEnabled(!text.isEmpty()); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  connect(unpack_, &QPushButton::clicked, this, [this] { unpack(); });
  // Return in the field reaches the dialog's default button, which stays off while the
  // field is empty: an empty password is never handed back.
  field_->setFocus();
}

void ArchivePasswordSheet::unpack() {
  const QString typed = field_->text();
  if (typed.isEmpty()) return;
  // toStdString gives the password as UTF-8. The answer goes out before accept() closes the
  // dialog.
  answer(typed.toStdString(), remember_->isChecked());
  accept();
}

// Qt sends Escape and the closing of the window through reject() as well, so overriding it gives
// them the same answer as the Cancel button.
void ArchivePasswordSheet::reject() {
  answer(std::nullopt, false);
  SheetDialog::reject();
}

void ArchivePasswordSheet::answer(std::optional<std::string> password, bool remember) {
  if (answered_) return;
  // Set before the call, so a callback that closes the sheet again finds the answer already given
  // and is not called a second time.
  answered_ = true;
  if (onClose_) onClose_(std::move(password), remember);
}

}  // namespace plimsa::ui
