/*
 * Lays out two blocks in one column, one for editing the draft and one for following the move, and
 * shows one of them at a time. What the user does goes straight to the downloads model, and draw()
 * reads the draft back and sets the widgets from it, so the widgets hold no state of their own
 * that counts. Closing runs the same way: reject() asks the model to cancel the draft, and the
 * sheet's owner takes the sheet down once the draft is gone.
 */
#include "ui/views/downloads/CombineSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/model/app/AppModel.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/platform/FileChoosers.h"
#include "ui/platform/RealHome.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"
#include "ui/views/text/WrappedLabel.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/TabularFigures.h"
#include "ui/views/look/Tone.h"

namespace plimsa::ui {

namespace {

constexpr int combineSheetWidth = 480;
// The bar counts in thousandths, not in files, so its range stays the same whatever the total is.
constexpr int combineBarSteps = 1000;

QLabel* combineSecondaryLine(QWidget* parent) {
  // Asks for the height its lines take at the sheet's width, which the sheet's fixed size keeps.
  auto* label = new WrappedLabel(QString(), parent);
  // A wrapped label's height follows from its width, so the width is fixed first: 480 - 40 = 440
  // pixels.
  label->setFixedWidth(combineSheetWidth - 40);
  keepTone(label, QPalette::WindowText, Palette::secondaryText);
  return label;
}

QVBoxLayout* combineColumn(QWidget* holder) {
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  return layout;
}

}  // namespace

// The title goes in empty because it depends on how many downloads the draft holds; draw() writes
// it.
CombineSheet::CombineSheet(const std::shared_ptr<AppModel>& model, QWidget* parent)
    : SheetDialog(model, QString(), combineSheetWidth, 12, parent) {
  // The work pool is captured by itself, so the chooser does not hold the model. A chooser
  // assigned later replaces this one, which DownloadDialogs does before it opens the sheet.
  chooseFolder = [this, work = model->runtime().work](std::optional<std::string> start, std::string message) {
    return FileChoosers::chooseFolder(this, std::move(message), std::move(start), work);
  };

  editing_ = new QWidget(this);
  auto* edit = combineColumn(editing_);
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(plainLabel(QString::fromUtf8(DownloadWords::combineName), editing_));
  name_ = new QLineEdit(editing_);
  name_->setPlaceholderText(QString::fromUtf8(DownloadWords::combineName));
  nameRow->addWidget(name_, 1);
  edit->addLayout(nameRow);
  correction_ = combineSecondaryLine(editing_);
  edit->addWidget(correction_);
  auto* insideRow = new QHBoxLayout;
  insideRow->addWidget(plainLabel(QString::fromUtf8(DownloadWords::combineInside), editing_));
  inside_ = new ElidedLabel(editing_, Qt::ElideMiddle);
  inside_->setTone(ElidedLabel::Tone::secondary);
  // A long folder gives way in the middle: its whole width must not widen the sheet, whose
  // size is its content's.
  inside_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  insideRow->addWidget(inside_, 1);
  choose_ = new QPushButton(QString::fromUtf8(DownloadWords::choose), editing_);
  // A button in a dialog is auto-default unless told otherwise, and would take Return over from
  // Combine once it has the focus. Each button of this sheet switches that off.
  choose_->setAutoDefault(false);
  insideRow->addWidget(choose_);
  edit->addLayout(insideRow);
  auto* note = combineSecondaryLine(editing_);
  note->setText(QString::fromUtf8(DownloadWords::combineNote));
  edit->addWidget(note);
  auto* editButtons = new QHBoxLayout;
  editButtons->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), editing_);
  cancel_->setAutoDefault(false);
  combine_ = new QPushButton(QStringLiteral("Combine"), editing_);
  combine_->setAutoDefault(false);
  combine_->setDefault(true);
  editButtons->addWidget(cancel_);
  editButtons->addWidget(combine_);
  edit->addLayout(editButtons);
  column()->addWidget(editing_);

  moving_ = new QWidget(this);
  auto* move = combineColumn(moving_);
  progress_ = new QProgressBar(moving_);
  progress_->setRange(0, combineBarSteps);
  progress_->setTextVisible(false);
  move->addWidget(progress_);
  progressLine_ = combineSecondaryLine(moving_);
  // Digits of one width, so the line does not shift as the count goes up.
  progressLine_->setFont(TabularFigures::of(progressLine_->font()));
  move->addWidget(progressLine_);
  auto* moveButtons = new QHBoxLayout;
  moveButtons->addStretch(1);
  stop_ = new QPushButton(QStringLiteral("Stop"), moving_);
  stop_->setAutoDefault(false);
  stop_->setToolTip(QString::fromUtf8(stopHelp));
  moveButtons->addWidget(stop_);
  move->addLayout(moveButtons);
  column()->addWidget(moving_);

  // The connections live as long as the sheet. Holding the model weakly keeps them from prolonging
  // its life, and an action after it is gone does nothing.
  const std::weak_ptr<AppModel> weak = model;
  const auto downloads = [weak]() -> std::shared_ptr<DownloadsModel> {
    const auto held = weak.lock();
    return held ? held->downloads() : nullptr;
  };
  // textEdited comes only from the user's typing, not from setText(), so the name draw() writes is
  // not sent back to the model as an edit.
  connect(name_, &QLineEdit::textEdited, this, [downloads](const QString& text) {
    if (const auto d = downloads()) d->setCombineName(text.toStdString());
  });
  // Return runs the combine only where the button would: the model checks the same rule.
  connect(name_, &QLineEdit::returnPressed, this, [downloads] {
    if (const auto d = downloads()) d->runCombine();
  });
  connect(combine_, &QPushButton::clicked, this, [downloads] {
    if (const auto d = downloads()) d->runCombine();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  connect(stop_, &QPushButton::clicked, this, [downloads] {
    if (const auto d = downloads()) d->stopCombine();
  });
  connect(choose_, &QPushButton::clicked, this, [this] { choose(); });

  // Comes last, since draw() touches the widgets made above.
  follow([this](AppModel& m) { draw(m); });
}

CombineSheet::~CombineSheet() = default;

// Also works without a draft: the count is 0, the name is empty, the folder reads as not chosen
// and the editing block is the one shown.
void CombineSheet::draw(AppModel& model) {
  const auto& downloads = *model.downloads();
  const auto& draft = downloads.combine();
  const std::int64_t count = draft ? static_cast<std::int64_t>(draft->ids.size()) : 0;
  const QString heading = qt(DownloadWords::combineTitle(count));
  title()->setText(heading);
  setWindowTitle(heading);
  const bool moving = draft && draft->runs();
  editing_->setVisible(!moving);
  moving_->setVisible(moving);

  const QString name = draft ? fieldText(draft->name) : QString();
  // setText() moves the cursor to the end. Leaving an equal text alone lets the user type in the
  // middle of the name while each edit comes back through the model.
  if (name_->text() != name) name_->setText(name);
  const auto corrected = downloads.combineCorrection();
  correction_->setVisible(corrected.has_value());
  correction_->setText(corrected ? qt(*corrected) : QString());
  const auto inside = draft ? draft->inside : std::nullopt;
  // The label shows the path shortened for the home folder and may cut it in the middle; the
  // tooltip carries it whole.
  inside_->setText(inside ? qt(DownloadWords::tildePath(*inside, RealHome::path()))
                          : QString::fromUtf8(notChosen));
  inside_->setToolTip(inside ? plainToolTip(qt(*inside)) : QString());
  combine_->setEnabled(downloads.canCombine());

  // The moved count is optional and is read only while the draft runs; otherwise 0 stands in for
  // it.
  const std::int64_t moved = moving ? *draft->moved : 0;
  const std::int64_t total = draft ? draft->total : 0;
  // A total below 1 gives an empty bar instead of a division by zero, and the share stops at 1.
  // With 3 of 8 moved the share is 0.375 and the bar stands at 375 of 1000.
  const double share = total < 1 ? 0.0 : std::min(static_cast<double>(moved) / static_cast<double>(total), 1.0);
  progress_->setValue(static_cast<int>(share * combineBarSteps));
  progressLine_->setText(qt(DownloadWords::combineProgress(moved, total)));
}

void CombineSheet::choose() {
  const auto held = model();
  if (!held || !chooseFolder) return;
  const auto& draft = held->downloads()->combine();
  std::optional<std::string> start = draft ? draft->inside : std::nullopt;
  // The lambda captures nothing: it is a temporary that is gone before the coroutine resumes, and
  // captures would go with it. Parameters are moved into the coroutine's own frame, so the model
  // and the chooser's task last until the answer comes.
  startTask(*held, [](std::shared_ptr<DownloadsModel> downloads, Task<std::optional<std::string>> asking) -> Task<void> {
    auto chosen = co_await std::move(asking);
    // The model drops a folder chosen after its draft went.
    if (chosen) downloads->setCombineInside(std::move(chosen));
  }(held->downloads(), chooseFolder(std::move(start), chooseMessage)));
}

// Does not call the base class, so the sheet stays up by itself. If the model drops the draft,
// applyCombine() in DownloadDialogs removes the sheet; if the files are moving, the draft and the
// sheet both stay.
void CombineSheet::reject() {
  if (const auto held = model()) held->downloads()->cancelCombine();
}

}  // namespace plimsa::ui
