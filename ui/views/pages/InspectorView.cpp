/*
 * Shows a preview above and details of the current selection below. On a model change, apply sums
 * up the selection in a Shown value and compares it with the last one; only a difference makes
 * build replace the whole details widget, while the preview stays. The add methods append to the
 * column_ that build has just made, so they work only from within it. The Download button's
 * enabled state is kept outside Shown and set on every change.
 */
#include "ui/views/pages/InspectorView.h"

#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <optional>

#include "core/base/Brand.h"
#include "core/base/text/Decimal.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/menu/MenuMap.h"
#include "ui/views/text/CaptionLabel.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"
#include "ui/views/pages/PreviewArea.h"

namespace plimsa::ui {
namespace {

// Wrapping lets a long text grow downwards, as the details pane has no horizontal scroll bar.
QLabel* inspectorLabel(const QString& text, QWidget* parent) {
  auto* label = plainLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// What the details pane shows now; the pane is built again only when this changes.
struct InspectorView::Shown {
  // The pane tells which of the other fields are filled: `set` for Pane::set, `file` for
  // Pane::file, `counts` for Pane::summary. build reads the optionals without a check and relies
  // on this.
  Pane pane = Pane::nothing;
  std::optional<SetRow> set;
  std::optional<FileRow> file;
  std::int64_t rows = 0;
  BrowserModel::Counts counts;
  // Whole rows are compared, not just their ids, so a selected file whose seen parts go from 5 to
  // 6 gets a new pane.
  bool operator==(const Shown&) const = default;
};

std::string InspectorView::kindText(FileKind kind) {
  switch (kind) {
    case FileKind::other: return "File";
    case FileKind::picture: return "Picture";
    case FileKind::archive: return "Archive";
    case FileKind::par2: return "Repair file (par2)";
    case FileKind::audio: return "Audio";
    case FileKind::video: return "Video";
    case FileKind::text: return "Text";
  }
  // Reached only by a value that is none of the kinds above. The switch has no default, so
  // compilers can warn when a kind is added without a text.
  return "File";
}

std::string InspectorView::postedText(std::int64_t seconds) {
  // Zero and negative times count as no date and give an empty text.
  if (seconds < 1) return {};
  const DateCalendar calendar = DateCalendar::current();
  return dateTimeText(seconds, calendar, interfaceLocale());
}

// With 5 of 8 parts seen and 2 of them bad, the parts read "5 of 8 (2 unusable)"; with none bad
// the bracket is left out. The labels are more than text: addFacts picks the layout by "Poster",
// "Posted" and "Subject" and names the value widgets after the labels, so renaming one here
// changes that too.
InspectorView::Facts InspectorView::fileFacts(const FileRow& file) {
  std::string parts = decimal(file.partsSeen) + " of " + decimal(file.totalParts);
  if (file.partsBad >= 1) parts += " (" + decimal(file.partsBad) + " unusable)";
  return {{"Kind", kindText(file.kind)},
          {"Size", "about " + byteCountText(file.approximateSize())},
          {"Parts", parts},
          {"Poster", file.poster},
          {"Posted", postedText(file.dateMax)},
          {"Subject", file.subject}};
}

InspectorView::Facts InspectorView::setFacts(const SetRow& set) {
  Facts facts;
  // A set from a single post gets no such line.
  if (set.posts >= 2) facts.emplace_back("Posts", groupedNumber(set.posts));
  std::string posted;
  // Equal first and last times give one date, others a range joined by "to".
  if (set.dateMin == set.dateMax) {
    posted = postedText(set.dateMax);
  } else {
    posted = postedText(set.dateMin) + " to " + postedText(set.dateMax);
  }
  facts.emplace_back("Files", decimal(set.filesSeen) + " of " + decimal(set.expectedFiles()));
  facts.emplace_back("Complete files", decimal(set.filesComplete));
  facts.emplace_back("Size", "about " + byteCountText(set.approximateSize()));
  facts.emplace_back("Complete", percentText(set.completeness()));
  facts.emplace_back("Repair files (par2)", set.par2Files < 1 ? std::string("none") : decimal(set.par2Files));
  facts.emplace_back("Poster", set.poster);
  facts.emplace_back("Posted", posted);
  return facts;
}

InspectorView::InspectorView(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(model), shown_(std::make_unique<Shown>()) {
  setObjectName(QStringLiteral("InspectorView"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  preview_ = new PreviewArea(model, QString::fromUtf8(idleText), this);
  preview_->setMinimumHeight(previewLeast);
  preview_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  column->addWidget(preview_, 1);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  column->addWidget(line);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  column->addWidget(scroll_, 1);
  // Built from the empty Shown before any model is watched, so details_ is set from the start,
  // even with a null model, and texts() can rely on it.
  build(*shown_);
  if (model) {
    watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
  }
}

InspectorView::~InspectorView() { watcher_.stop(); }

void InspectorView::apply(AppModel& model) {
  const BrowserModel& browser = *model.browser();
  Shown now;
  now.rows = browser.selectedRowCount();
  const auto& selection = browser.selection();
  // The number of rows decides first: from two on, the summary is shown whatever the items are.
  // Below that the first item gives the pane, and an empty selection keeps Pane::nothing from the
  // default.
  if (now.rows >= 2) {
    now.pane = Pane::summary;
    now.counts = browser.selectedCounts();
  } else if (!selection.empty()) {
    const auto& item = selection.front();
    if (item.kind == BrowserModel::Item::Kind::file) {
      now.pane = Pane::file;
      now.file = item.file();
    } else {
      now.pane = Pane::set;
      now.set = item.set();
    }
  }
  const bool allowed = MenuMap::canDownload(model);
  // Building again drops the user's text selection and the buttons, so equal contents leave the
  // pane alone.
  if (!(now == *shown_)) {
    *shown_ = now;
    build(now);
  }
  // Whether a download is allowed can change while the selection stays the same, so it is set
  // outside the comparison. The pane for an empty selection has no button, hence the check.
  if (download_) download_->setEnabled(allowed);
}

void InspectorView::build(const Shown& shown) {
  pane_ = shown.pane;
  // The old buttons go with the old details widget, and not every pane makes new ones. Without
  // these resets, apply could reach a deleted button after the selection is cleared.
  download_ = nullptr;
  previewButton_ = nullptr;
  // Has no parent until the scroll area takes it at the end and becomes its owner.
  details_ = new QWidget;
  details_->setObjectName(QStringLiteral("InspectorDetails"));
  column_ = new QVBoxLayout(details_);
  column_->setContentsMargins(12, 12, 12, 12);
  column_->setSpacing(8);
  switch (shown.pane) {
    case Pane::nothing: {
      auto* help = inspectorLabel(QString::fromUtf8(nothingSelected), details_);
      help->setObjectName(QStringLiteral("NothingSelected"));
      keepTone(help, Palette::secondaryText);
      column_->addWidget(help);
      break;
    }
    case Pane::summary: {
      addHeadline(qt(groupedNumber(shown.rows) + " rows selected"), false);
      auto* counts = inspectorLabel(qt(countedText(shown.counts.sets, "set", "sets") + " and " +
                                       countedText(shown.counts.files, "single file", "single files") +
                                       " will be downloaded."),
                                    details_);
      keepTone(counts, Palette::secondaryText);
      column_->addWidget(counts);
      addActions(false);
      break;
    }
    case Pane::file: {
      const FileRow& file = *shown.file;
      addHeadline(qt(file.name), true);
      addFacts(fileFacts(file));
      // Only parts not seen count here; bad ones are told in the facts.
      if (file.partsSeen < file.totalParts) addWarning(QString::fromUtf8(fileIncomplete));
      addActions(file.kind == FileKind::picture);
      break;
    }
    case Pane::set: {
      const SetRow& set = *shown.set;
      addHeadline(qt(set.name), true);
      addFacts(setFacts(set));
      if (!set.isComplete()) {
        addWarning(QString::fromUtf8(
            set.hasPar2() ? "Some parts are missing. The repair files may be able to fix that after downloading."
                          : "Some parts are missing and the set has no repair files."));
      }
      addActions(set.kind == FileKind::picture);
      auto* after = new CaptionLabel(QStringLiteral("After the download ") + QString::fromUtf8(Brand::appName) +
                                         QStringLiteral(" checks the files, repairs them when needed and unpacks "
                                                        "archives, as chosen in Settings."),
                                     details_);
      after->setWordWrap(true);
      column_->addWidget(after);
      break;
    }
  }
  // Takes the spare height, so that a short pane stays at the top.
  column_->addStretch(1);
  // The old pane goes with the scroll area's old widget.
  scroll_->setWidget(details_);
}

void InspectorView::addHeadline(const QString& text, bool selectable) {
  auto* headline = inspectorLabel(text, details_);
  headline->setObjectName(QStringLiteral("InspectorHeadline"));
  headline->setFont(textFont(TextStyle::body, font(), QFont::DemiBold));
  // Names of files and sets can be selected for copying; the row count of a summary is not.
  if (selectable) headline->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column_->addWidget(headline);
}

void InspectorView::addFacts(const Facts& facts) {
  // A grid rather than a form: a form gave its wrapping values the height of one line at the
  // form's width, and at the pane's least width cut them ("5 of") or dropped them.
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(4);
  // The value column takes the spare width, and the titles, which do not wrap, keep their own.
  grid->setColumnStretch(1, 1);
  int row = 0;
  for (const auto& [label, value] : facts) {
    auto* name = inspectorLabel(qt(label), details_);
    name->setWordWrap(false);
    keepTone(name, Palette::secondaryText);
    auto* shown = inspectorLabel(qt(value), details_);
    // The value can be found under its label, such as "Size", as object name.
    shown->setObjectName(QString::fromStdString(label));
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(name, row, 0, Qt::AlignLeft | Qt::AlignTop);
    // Names, addresses and dates stand under their title, across the pane: beside it, an
    // address of one long word widened the pane past its edge.
    if (label == "Poster" || label == "Posted" || label == "Subject") {
      shown->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      // A value under its title uses a second grid row, so `row` moves on here and again at the
      // loop's end. For a file, Kind, Size and Parts take rows 0 to 2, Poster 3 and 4, Posted 5
      // and 6, Subject 7 and 8.
      grid->addWidget(shown, ++row, 0, 1, 2);
    } else {
      shown->setAlignment(Qt::AlignRight | Qt::AlignTop);
      grid->addWidget(shown, row, 1);
    }
    ++row;
  }
  column_->addLayout(grid);
}

void InspectorView::addWarning(const QString& text) {
  auto* warning = inspectorLabel(text, details_);
  warning->setObjectName(QStringLiteral("InspectorWarning"));
  warning->setFont(textFont(TextStyle::callout, font()));
  keepTone(warning, Palette::orange);
  column_->addWidget(warning);
}

// Sets download_ for apply to use later; previewButton_ stays null unless `withPreview`, which
// build passes for pictures only.
void InspectorView::addActions(bool withPreview) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 4, 0, 0);
  download_ = new QPushButton(QStringLiteral("Download"), details_);
  download_->setObjectName(QStringLiteral("Download"));
  connect(download_, &QPushButton::clicked, this, [this] {
    // The view does not keep the model alive, so the click locks it first and does nothing if it
    // is gone.
    if (const auto model = model_.lock()) startTask(*model, model->downloadCurrent());
  });
  row->addWidget(download_);
  if (withPreview) {
    previewButton_ = new QPushButton(QStringLiteral("Preview"), details_);
    previewButton_->setObjectName(QStringLiteral("Preview"));
    connect(previewButton_, &QPushButton::clicked, this, [this] {
      if (const auto model = model_.lock()) startTask(*model, model->previewSelection());
    });
    row->addWidget(previewButton_);
  }
  row->addStretch(1);
  column_->addLayout(row);
  // A new button starts enabled, so its state is set at once.
  if (const auto model = model_.lock()) download_->setEnabled(MenuMap::canDownload(*model));
}

std::vector<QString> InspectorView::texts() const {
  std::vector<QString> out;
  // Searches the details widget at all depths, so the preview's labels are not among the texts.
  for (const auto* label : details_->findChildren<QLabel*>()) out.push_back(label->text());
  return out;
}

}  // namespace plimsa::ui
