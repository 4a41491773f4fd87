/*
 * Shows the failure report of one download and runs the repair actions as coroutines. Calls that
 * wait on the downloads model leave their results in the sheet's fields, and draw() works out
 * every widget's state from those fields. busy_ keeps retry, search and add from overlapping: it
 * is set before a call starts and cleared when the call returns to a sheet that still exists.
 * canWork_ is refreshed by the followed model, separately from the report. Every way of closing
 * runs through finish().
 */
#include "ui/views/downloads/FailedFilesSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/net/PlimsaMessage.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/views/text/CaptionLabel.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"
#include "ui/views/cards/TextLines.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"

namespace plimsa::ui {

namespace {

constexpr int failedSheetWidth = 560;

QLabel* failedSheetLine(QWidget* parent) {
  auto* label = plainLabel(QString(), parent);
  label->setWordWrap(true);
  // 40 less than the sheet's width, so 560 gives lines of 520; the title is cut to the same width.
  label->setFixedWidth(failedSheetWidth - 40);
  return label;
}

// One failed file: its name cut in the middle so the extension stays, its detail below.
QWidget* failedFileEntry(const FailedFile& file, QWidget* parent) {
  auto* entry = new QWidget(parent);
  auto* lines = new QVBoxLayout(entry);
  lines->setContentsMargins(6, 4, 6, 4);
  lines->setSpacing(2);
  auto* name = new ElidedLabel(entry, Qt::ElideMiddle);
  name->setText(qt(file.name));
  name->setObjectName(QStringLiteral("FailedFileName"));
  auto* detail = new CaptionLabel(qt(file.detail()), entry);
  lines->addWidget(name);
  lines->addWidget(detail);
  return entry;
}

}  // namespace

QString FailedFilesSheet::heading(const std::string& title) {
  return QStringLiteral("Failed files in \u201c") + qt(title) + QStringLiteral("\u201d");
}

// The base class is initialised before the members, so heading(row.title) reads the row while it
// is still whole. After row_ has taken it over, the constructor's body must use row_ and not row.
FailedFilesSheet::FailedFilesSheet(const std::shared_ptr<AppModel>& model, DownloadRow row, bool searchAtOnce,
                                   std::function<void()> onClose, FetchHeaders fetchHeaders, QWidget* parent)
    : SheetDialog(model, heading(row.title), failedSheetWidth, 12, parent),
      row_(std::move(row)),
      searchAtOnce_(searchAtOnce),
      onClose_(std::move(onClose)),
      fetchHeaders_(std::move(fetchHeaders)) {
  title()->setText(
      twoLines(heading(row_.title), title()->font(), failedSheetWidth - 40, Qt::ElideRight).join(QLatin1Char('\n')));

  spinner_ = new QProgressBar(this);
  // A range from 0 to 0 makes Qt show a moving busy bar, as there is no progress to count.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  column()->addWidget(spinner_);

  problem_ = failedSheetLine(this);
  keepTone(problem_, QPalette::WindowText, Palette::orange);
  column()->addWidget(problem_);

  summary_ = failedSheetLine(this);
  keepTone(summary_, QPalette::WindowText, Palette::orange);
  column()->addWidget(summary_);

  files_ = new QListWidget(this);
  files_->setMinimumHeight(160);
  files_->setMaximumHeight(280);
  files_->setSelectionMode(QAbstractItemView::NoSelection);
  column()->addWidget(files_);

  searchText_ = failedSheetLine(this);
  column()->addWidget(searchText_);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  const auto button = [this, buttons](const char* text, const char* help) {
    auto* made = new QPushButton(QString::fromUtf8(text), this);
    // In a dialog, push buttons are auto-default unless told otherwise, and Return could then
    // press one of these.
    made->setAutoDefault(false);
    if (help) made->setToolTip(QString::fromUtf8(help));
    buttons->addWidget(made);
    return made;
  };
  retry_ = button("Retry Failed", retryHelp);
  find_ = button("Find Repair Files", findHelp);
  // The text is only a start value; draw() sets the text and help that fit the search whenever the
  // button is shown.
  third_ = button("Add and Repair", nullptr);
  buttons->addStretch(1);
  close_ = button("Close", nullptr);
  column()->addLayout(buttons);
  connect(retry_, &QPushButton::clicked, this, [this] { retryFailed(); });
  connect(find_, &QPushButton::clicked, this, [this] { findRepairFiles(); });
  connect(third_, &QPushButton::clicked, this, [this] { thirdAction(); });
  connect(close_, &QPushButton::clicked, this, [this] { reject(); });

  // Whether the download can be worked on follows the list; the rest follows the sheet.
  follow([this](AppModel& m) {
    canWork_ = DownloadsModel::canWorkOnFailures(current(m));
    draw();
  });
  // Comes last because its result is drawn into the widgets made above.
  load();
}

FailedFilesSheet::~FailedFilesSheet() = default;

DownloadRow FailedFilesSheet::current(AppModel& model) const {
  return model.downloads()->row(row_.id).value_or(row_);
}

// Decides what the third button does, for both its look and its click. A search that found files
// gives addAndRepair. One that found none gives fetchMore only if it lies near the oldest or
// newest header; near neither, or with any other outcome, there is no button.
FailedFilesSheet::Third FailedFilesSheet::thirdFor(const std::optional<RepairSearch>& search) {
  if (!search) return Third::none;
  if (search->outcome == RepairSearch::Outcome::found) return Third::addAndRepair;
  if (search->outcome == RepairSearch::Outcome::none && (search->nearOldest || search->nearNewest)) {
    return Third::fetchMore;
  }
  return Third::none;
}

std::optional<FailedFilesSheet::ThirdButton> FailedFilesSheet::thirdButton(const std::optional<RepairSearch>& search) {
  switch (thirdFor(search)) {
    case Third::none: return std::nullopt;
    case Third::addAndRepair: return ThirdButton{QStringLiteral("Add and Repair"), QString()};
    case Third::fetchMore:
      // search can be read here because thirdFor() gives fetchMore only when there is one. If it
      // is near both ends, the help for older headers wins.
      return ThirdButton{QStringLiteral("Fetch More Headers"),
                         QString::fromUtf8(search->nearOldest ? olderHelp : newerHelp)};
  }
  return std::nullopt;
}

void FailedFilesSheet::load() {
  const auto held = model();
  if (!held) return;
  // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in the
  // coroutine's frame, while captures would go with the temporary lambda at the end of this
  // statement, before the first wait is over.
  startTask(*held, [](QPointer<FailedFilesSheet> self, std::shared_ptr<DownloadsModel> downloads,
                      std::int64_t id) -> Task<void> {
    std::optional<FailureReport> report;
    std::optional<std::string> problem;
    try {
      report = co_await downloads->failureReport(id);
    } catch (const std::exception& error) {
      problem = plimsaMessage(error);
    }
    if (!self) co_return;
    // Either the report or the problem is set by now, which ends the spinner in draw().
    self->report_ = std::move(report);
    self->loadProblem_ = std::move(problem);
    self->draw();
    // Find Repair Files does not wait for the report, so the user may have started or even
    // finished a search in the meantime; then no second one is begun. A report that failed to load
    // does not stop the automatic search.
    if (!self->searchAtOnce_ || self->search_ || self->busy_ || !self->canWork_) co_return;
    self->busy_ = true;
    self->draw();
    co_await showRepairSearch(self, std::move(downloads), id);
  }(QPointer<FailedFilesSheet>(this), held->downloads(), row_.id));
}

Task<void> FailedFilesSheet::showRepairSearch(QPointer<FailedFilesSheet> self, std::shared_ptr<DownloadsModel> downloads,
                                              std::int64_t id) {
  auto found = co_await downloads->findRepairFiles(id);
  if (!self) co_return;
  // Replaces the result of an earlier search, so both the text and the third button follow the
  // newest one.
  self->search_ = std::move(found);
  self->busy_ = false;
  self->draw();
}

// Safe to call after any change of the fields, as it derives visibility and enabled states afresh.
// With neither report nor problem the spinner shows; with a problem alone its text shows; with a
// report the summary and files show.
void FailedFilesSheet::draw() {
  const bool loaded = report_.has_value();
  spinner_->setVisible(!loaded && !loadProblem_);
  problem_->setVisible(!loaded && loadProblem_);
  if (loadProblem_) problem_->setText(qt(*loadProblem_));
  summary_->setVisible(loaded);
  files_->setVisible(loaded);
  if (loaded) {
    summary_->setText(qt(report_->summary()));
    // The report comes once: its list is made once.
    if (files_->count() == 0) {
      for (const auto& file : report_->files) {
        auto* item = new QListWidgetItem(files_);
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(file.id));
        QWidget* entry = failedFileEntry(file, files_);
        // A list item does not take its height from the widget set on it, so the entry's size is
        // copied to the item.
        item->setSizeHint(entry->sizeHint());
        files_->setItemWidget(item, entry);
      }
    }
  }
  searchText_->setVisible(search_.has_value());
  if (search_) searchText_->setText(qt(search_->text()));

  // Needs more than the others: a report whose retryableParts is 0 has nothing to ask for again,
  // so the button stays off even when the download can be worked on.
  retry_->setEnabled(!busy_ && loaded && report_->retryableParts > 0 && canWork_);
  find_->setEnabled(!busy_ && canWork_);
  const auto third = thirdButton(search_);
  third_->setVisible(third.has_value());
  if (third) {
    third_->setText(third->text);
    third_->setToolTip(third->help);
    // Fetch More Headers starts a header fetch, which the download's state does not limit.
    third_->setEnabled(thirdFor(search_) == Third::fetchMore || (!busy_ && canWork_));
  }
}

// Public, so it can be called without a click and checks again. It relies on the button's state,
// which draw() last set, for the report and canWork_ conditions.
void FailedFilesSheet::retryFailed() {
  const auto held = model();
  if (!held || busy_ || !retry_->isEnabled()) return;
  busy_ = true;
  draw();
  startTask(*held, [](QPointer<FailedFilesSheet> self, std::shared_ptr<DownloadsModel> downloads,
                      std::int64_t id) -> Task<void> {
    co_await downloads->retryFailed(id);
    // The sheet may have been destroyed during the wait; the QPointer is then null and nothing
    // more is touched. The shared pointer keeps the downloads model alive until the call is over.
    if (!self) co_return;
    self->busy_ = false;
    self->finish();
  }(QPointer<FailedFilesSheet>(this), held->downloads(), row_.id));
}

void FailedFilesSheet::findRepairFiles() {
  const auto held = model();
  if (!held || busy_ || !canWork_) return;
  busy_ = true;
  draw();
  // Unlike a retry, a search leaves the sheet open, since its result decides what the third button
  // offers.
  startTask(*held, showRepairSearch(QPointer<FailedFilesSheet>(this), held->downloads(), row_.id));
}

void FailedFilesSheet::thirdAction() {
  const auto held = model();
  if (!held) return;
  const auto third = thirdFor(search_);
  if (third == Third::fetchMore) {
    // The callback may be empty; the sheet closes in either case. This path ignores busy_ and
    // canWork_, just as draw() leaves the button enabled for it.
    if (fetchHeaders_) fetchHeaders_(*search_);
    finish();
    return;
  }
  if (third != Third::addAndRepair || busy_ || !canWork_) return;
  busy_ = true;
  draw();
  // Verifying is always asked for, and unpacking is added only when the setting is on.
  PostOptions options = PostOptions::verify();
  if (held->settings().postUnpack.peek()) options = options | PostOptions::unpack();
  startTask(*held, [](QPointer<FailedFilesSheet> self, std::shared_ptr<DownloadsModel> downloads, std::int64_t id,
                      RepairSearch search, PostOptions options) -> Task<void> {
    co_await downloads->addRepairFiles(id, std::move(search), options);
    if (!self) co_return;
    self->busy_ = false;
    // Runs when the repair files have been added, and closes the sheet through the same path as
    // the Close button.
    self->finish();
  }(QPointer<FailedFilesSheet>(this), held->downloads(), row_.id, *search_, options));
}

// QDialog calls reject() for Escape, so overriding it makes that key tell onClose_ too.
void FailedFilesSheet::reject() { finish(); }

void FailedFilesSheet::finish() {
  if (closed_) return;
  // Set before onClose_ runs, so a callback that closes the sheet again returns at the check
  // above. The same check stops a retry that ends after the user has closed the sheet from
  // reporting twice.
  closed_ = true;
  if (onClose_) onClose_();
  // Names the base class on purpose: a plain reject() would come back to finish() and the dialog
  // would not close.
  SheetDialog::reject();
}

}  // namespace plimsa::ui
