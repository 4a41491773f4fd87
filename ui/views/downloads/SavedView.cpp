/*
 * Builds the page of finished downloads and keeps it in step with the downloads model. Two nested
 * stacks choose what shows: the outer one holds the empty page or the list page, the inner one the
 * list or the line for a search without a hit. Typing, selecting, Space and the clear button go to
 * the model through a weak pointer; the answers come back through two watchers, one that rebuilds
 * the rows and one that only moves the selection. The records are read again on show, on binding
 * while visible and when the application becomes active.
 */
#include "ui/views/downloads/SavedView.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <chrono>

#include "core/base/Clock.h"
#include "core/base/Brand.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/platform/RealHome.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"
#include "ui/views/downloads/DownloadsBar.h"
#include "ui/views/downloads/EmptyPage.h"
#include "ui/views/downloads/RowList.h"
#include "ui/views/downloads/SavedListModel.h"
#include "ui/views/downloads/SavedMenu.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"

namespace plimsa::ui {

QString SavedView::clearHelp() {
  return QString::fromUtf8(Brand::appName) + QStringLiteral(" forgets the downloads listed here. The files stay where they are.");
}

SavedView::SavedView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SavedView"));
  setWindowTitle(QString::fromUtf8(DownloadWords::saved));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  stack_ = new QStackedWidget(this);
  empty_ = new EmptyPage(emptySymbol, QString::fromUtf8(DownloadWords::savedEmptyTitle),
                         QString::fromUtf8(DownloadWords::savedEmptyHelp), stack_);
  page_ = new QWidget(stack_);
  auto* pageColumn = new QVBoxLayout(page_);
  pageColumn->setContentsMargins(0, 0, 0, 0);
  pageColumn->setSpacing(0);
  search_ = new QLineEdit(page_);
  search_->setObjectName(QStringLiteral("SavedSearch"));
  search_->setPlaceholderText(QString::fromUtf8(DownloadWords::searchSaved));
  search_->setClearButtonEnabled(true);
  // textEdited fires for the user's typing and not for setText, so when applyRows writes the
  // model's search into the field it does not come back here as a new search.
  connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (const auto model = model_.lock()) model->downloads()->setSavedSearch(text.toStdString());
  });
  auto* searchRow = new QVBoxLayout;
  searchRow->setContentsMargins(14, 8, 14, 4);
  searchRow->addWidget(search_);
  pageColumn->addLayout(searchRow);
  results_ = new QStackedWidget(page_);
  list_ = new RowList(results_);
  list_->setObjectName(QStringLiteral("SavedList"));
  rows_ = new SavedListModel(list_);
  rowView_ = new SavedRowView(rows_, list_);
  list_->setModel(rows_);
  list_->setItemDelegate(rowView_);
  // The Saved list holds up to 5,000 rows: laid out in batches, never all at once.
  list_->setLayoutMode(QListView::Batched);
  // The list's callbacks speak in record ids, the rows in positions: these two translate each way.
  list_->idAt = [this](int row) { return rows_->rowAt(row).id; };
  list_->rowOf = [this](std::int64_t id) { return rows_->rowOf(id); };
  list_->fillMenu = [this](QMenu& menu, const RowList::Ids& ids) { SavedMenu::fill(menu, model_.lock(), ids); };
  list_->onSpace = [this] { return spacePressed(); };
  list_->onSelection = [this](const RowList::Ids& ids) {
    if (const auto model = model_.lock()) model->downloads()->savedSelection.set(ids);
  };
  // The delegate must know the new width before the layout runs, because a note wraps and so a
  // row's height depends on the width.
  list_->onWidth = [this](int width) {
    rowView_->setWidth(width);
    list_->doItemsLayout();
  };
  noMatch_ = plainLabel(QString::fromUtf8(DownloadWords::searchSavedNone), results_);
  noMatch_->setObjectName(QStringLiteral("SavedNoMatch"));
  noMatch_->setAlignment(Qt::AlignCenter);
  noMatch_->setWordWrap(true);
  keepTone(noMatch_, QPalette::WindowText, Palette::secondaryText);
  results_->addWidget(list_);
  results_->addWidget(noMatch_);
  pageColumn->addWidget(results_, 1);
  stack_->addWidget(empty_);
  stack_->addWidget(page_);
  column->addWidget(stack_, 1);

  bar_ = new DownloadsBar(this);
  note_ = new DownloadsBarNote(bar_);
  activity_ = new DownloadsActivityButton(bar_);
  clear_ = new QPushButton(QString::fromUtf8(DownloadWords::clearSavedList), bar_);
  clear_->setObjectName(QStringLiteral("ClearSavedList"));
  clear_->setToolTip(clearHelp());
  clear_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(clear_, &QPushButton::clicked, this, [this] {
    if (const auto model = model_.lock()) startTask(*model, model->downloads()->askClearSaved());
  });
  bar_->row()->addWidget(note_, 1);
  bar_->row()->addStretch(0);
  bar_->row()->addWidget(activity_);
  bar_->row()->addWidget(clear_);
  column->addWidget(DownloadsBar::placed(bar_, this));

  // Back from the file manager, or with a disk plugged in: what is missing may have changed.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    // A hidden view does not load here; its next showEvent does it.
    if (state == Qt::ApplicationActive && isVisible()) refresh();
  });
}

SavedView::~SavedView() {
  // Both callbacks capture this and touch the child widgets, so they end before any part of the
  // view is taken down.
  rowsWatcher_.stop();
  selectionWatcher_.stop();
}

// May be called again with another model: the old watchers stop first, so no callback of the old
// model runs against the new one. Null only unbinds; the rows already shown stay as they are.
void SavedView::bind(const std::shared_ptr<AppModel>& model) {
  rowsWatcher_.stop();
  selectionWatcher_.stop();
  model_ = model;
  rowView_->setModel(model);
  note_->bind(model);
  activity_->bind(model);
  if (!model) return;
  rowsWatcher_ = watchModel(model, [this](AppModel& m) { applyRows(m); });
  selectionWatcher_ = watchModel(model, [this](AppModel& m) { applySelection(m); });
  if (isVisible()) refresh();
}

void SavedView::applyRows(AppModel& model) {
  const DownloadsModel& downloads = *model.downloads();
  // Judged by the whole list, not by what the search leaves. With 12 records and a search that
  // hits none, the page and its field stay on screen, the inner stack shows the no-match line and
  // the clear button stays enabled.
  const bool any = !downloads.saved().empty();
  stack_->setCurrentWidget(any ? page_ : static_cast<QWidget*>(empty_));
  clear_->setEnabled(any);
  const QString text = fieldText(downloads.savedSearch());
  // setText moves the cursor to the end, so it runs only on a real difference; otherwise typing in
  // the middle of the field would make the cursor jump.
  if (search_->text() != text) search_->setText(text);
  std::vector<SavedRow> shown = downloads.savedShown();
  results_->setCurrentWidget(shown.empty() ? static_cast<QWidget*>(noMatch_) : list_);
  SavedRowView::Reading read;
  if (reading) {
    read = reading();
  } else {
    read.now = unixSeconds();
    read.calendar = model.dayCalendar;
    read.locale = interfaceLocale();
    read.home = RealHome::path();
  }
  const auto& missing = downloads.missing();
  std::vector<SavedRowView::Content> contents;
  contents.reserve(shown.size());
  // One content for each shown row, in the same order: entry i of contents describes entry i of
  // shown. Both are moved into the rows below and are not to be read after that.
  for (const auto& row : shown) {
    const auto found = missing.find(row.id);
    contents.push_back(SavedRowView::contentOf(
        row, found == missing.end() ? std::nullopt : std::optional<MissingKind>(found->second), read));
  }
  // Swapping the rows can disturb the view's selection, which is not a choice of the user; the
  // model's own selection is put back afterwards, once the new rows can be looked up by id.
  list_->withoutReports([&] { rows_->setRows(std::move(shown), std::move(contents)); });
  list_->showSelection(downloads.savedSelection.peek());
}

void SavedView::applySelection(AppModel& model) { list_->showSelection(model.downloads()->savedSelection.get()); }

SavedView::Face SavedView::face() const {
  // The outer stack is asked first: without any record the inner one stands on the no-match line,
  // which would give the wrong face.
  if (stack_->currentWidget() == empty_) return Face::empty;
  return results_->currentWidget() == list_ ? Face::list : Face::noMatch;
}

void SavedView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

void SavedView::refresh() {
  if (const auto model = model_.lock()) startTask(*model, model->downloads()->refreshSaved());
}

// Returns true only when a quick look was started; without a model, or while the action is
// disabled for this place, it returns false and does nothing.
bool SavedView::spacePressed() {
  const auto model = model_.lock();
  if (!model) return false;
  DownloadsModel& downloads = *model->downloads();
  if (!downloads.isEnabled(DownloadAction::quickLook, DownloadsPlace::saved)) return false;
  startTask(*model, downloads.perform(DownloadAction::quickLook, DownloadsPlace::saved));
  return true;
}

}  // namespace plimsa::ui
