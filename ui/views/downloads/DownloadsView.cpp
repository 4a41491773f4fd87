/*
 * Builds the downloads page once in the constructor, then redraws it from the model. bind() hands
 * the model to the painted rows and the bar's parts and starts a watch whose callback is apply(),
 * which copies rows, selection, sort order and button states from the downloads model into the
 * widgets. What the user does goes the other way: the list's callbacks and the buttons call the
 * downloads model. The view holds the model weakly, so each callback locks it when it runs and
 * must cope with its being gone.
 */
#include "ui/views/downloads/DownloadsView.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/model/app/AppModel.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/platform/Symbols.h"
#include "ui/views/window/MenuButton.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/ViewTask.h"
#include "ui/views/downloads/DownloadRowView.h"
#include "ui/views/downloads/DownloadsBar.h"
#include "ui/views/downloads/DownloadsListModel.h"
#include "ui/views/downloads/DownloadsMenu.h"
#include "ui/views/downloads/EmptyPage.h"
#include "ui/views/downloads/RowList.h"

namespace plimsa::ui {

QString DownloadsView::emptyDescription() {
  // The command's name comes from the shared constant, so the sentence reads "File > Open NZB…, or
  // drop it on this window." and changes with it.
  return QStringLiteral("Select a set in a group and press Return or the Download button. Or open an NZB file: File > ") +
         QString::fromUtf8(openNZBCommand) + QStringLiteral(", or drop it on this window.");
}

DownloadsView::DownloadsView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("DownloadsView"));
  setWindowTitle(QString::fromUtf8(title));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  stack_ = new QStackedWidget(this);
  empty_ = new EmptyPage(emptySymbol, QString::fromUtf8(emptyTitle), emptyDescription(), stack_);
  list_ = new RowList(stack_);
  list_->setObjectName(QStringLiteral("DownloadsList"));
  rows_ = new DownloadsListModel(list_);
  rowView_ = new DownloadRowView(rows_, list_);
  list_->setModel(rows_);
  list_->setItemDelegate(rowView_);
  // The list speaks in download ids and the list model in row numbers; these two callbacks
  // translate between them. Ids stay with a download when sorting moves its row.
  list_->idAt = [this](int row) { return rows_->rowAt(row).id; };
  list_->rowOf = [this](std::int64_t id) { return rows_->rowOf(id); };
  // The lock is taken as the menu is filled, so fill() can be handed a null model once the app
  // model has gone.
  list_->fillMenu = [this](QMenu& menu, const RowList::Ids& ids) { DownloadsMenu::fill(menu, model_.lock(), ids); };
  list_->onSpace = [this] { return spacePressed(); };
  list_->onDelete = [this] {
    // The selected downloads; with none selected the model asks nothing.
    if (const auto model = model_.lock()) model->downloads()->askRemove();
    return true;
  };
  list_->onSelection = [this](const RowList::Ids& ids) {
    if (const auto model = model_.lock()) model->downloads()->selection.set(ids);
  };
  // The delegate must have the new width before the items are laid out again, because the layout
  // asks it for the size of the rows.
  list_->onWidth = [this](int width) {
    rowView_->setWidth(width);
    list_->doItemsLayout();
  };
  stack_->addWidget(empty_);
  stack_->addWidget(list_);
  column->addWidget(stack_, 1);

  bar_ = new DownloadsBar(this);
  note_ = new DownloadsBarNote(bar_);
  activity_ = new DownloadsActivityButton(bar_);
  sort_ = new MenuButton(QString::fromUtf8(DownloadWords::sortBy), bar_);
  sort_->setObjectName(QStringLiteral("SortMenu"));
  sort_->setToolTip(QString::fromUtf8(sortHelp));
  sortMenu_ = new QMenu(sort_);
  // The items are added in the order of allCases, and apply() finds the checked one by position
  // alone. Another action put into this menu ahead of them would shift the check marks.
  for (const DownloadSort sort : DownloadSorts::allCases) {
    QAction* item = sortMenu_->addAction(QString::fromUtf8(DownloadSorts::title(sort)));
    item->setCheckable(true);
    // Choosing the checked order again turns it round; the item's own check is not used.
    connect(item, &QAction::triggered, this, [this, sort] {
      if (const auto model = model_.lock()) model->downloads()->choose(sort);
    });
  }
  sort_->setMenu(sortMenu_);
  clearFinished_ = new QPushButton(QString::fromUtf8(DownloadWords::clearFinished), bar_);
  clearFinished_->setObjectName(QStringLiteral("ClearFinished"));
  clearFinished_->setToolTip(QString::fromUtf8(clearFinishedHelp));
  clearFinished_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(clearFinished_, &QPushButton::clicked, this, [this] {
    // Calling clearFinished() only makes the task; startTask() is given it to run, together with
    // the model it belongs to.
    if (const auto model = model_.lock()) startTask(*model, model->downloads()->clearFinished());
  });
  more_ = new QToolButton(bar_);
  more_->setObjectName(QStringLiteral("MoreMenu"));
  more_->setIcon(Symbols::icon("ellipsis"));
  more_->setToolTip(QString::fromUtf8(more));
  more_->setAccessibleName(QString::fromUtf8(more));
  more_->setPopupMode(QToolButton::InstantPopup);
  // A tool button with a menu draws a small arrow of its own; the style takes it away so that only
  // the ellipsis shows.
  more_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
  auto* moreItems = new QMenu(more_);
  // Built as it opens, so its enabled states are those of that moment.
  connect(moreItems, &QMenu::aboutToShow, this, [this, moreItems] {
    moreItems->clear();
    DownloadsMenu::fill(*moreItems, model_.lock(), {});
  });
  more_->setMenu(moreItems);
  // The note has the only stretch above zero, so it takes the spare width and pushes the buttons
  // to the far end.
  bar_->row()->addWidget(note_, 1);
  bar_->row()->addStretch(0);
  bar_->row()->addWidget(activity_);
  bar_->row()->addWidget(sort_);
  bar_->row()->addWidget(clearFinished_);
  bar_->row()->addWidget(more_);
  column->addWidget(DownloadsBar::placed(bar_, this));
}

// The watch's callback uses this view's widgets, so it is stopped before any of them is destroyed.
DownloadsView::~DownloadsView() { watcher_.stop(); }

// Can be called again with another model. The old watch ends first, so apply() cannot run for the
// earlier model while the parts are being switched, and the new watch starts last, when rows, note
// and activity button already have the new model.
void DownloadsView::bind(const std::shared_ptr<AppModel>& model) {
  watcher_.stop();
  model_ = model;
  rowView_->setModel(model);
  note_->bind(model);
  activity_->bind(model);
  watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
}

// Brings the whole page in line with the model and keeps nothing from the run before, so it may
// run any number of times. The rows must be set before the selection, since ids can be marked only
// in rows that exist.
void DownloadsView::apply(AppModel& model) {
  const DownloadsModel& downloads = *model.downloads();
  // The choice is made on every download, not on the sorted ones.
  stack_->setCurrentWidget(downloads.rows().empty() ? static_cast<QWidget*>(empty_) : list_);
  const auto& sorted = downloads.sortedRows();
  std::vector<DownloadRowView::Content> contents;
  contents.reserve(sorted.size());
  for (const auto& row : sorted) {
    // Contents are pushed in the order of the sorted rows, so contents[i] describes sorted[i];
    // setRows() gets both together. The last two arguments turn membership into a flag: an id
    // found in removing() counts 1 and gives true, one not found counts 0 and gives false.
    contents.push_back(DownloadRowView::contentOf(row, downloads.waitingPlaces(), downloads.speeds(),
                                                  downloads.failureLines(), downloads.removing().count(row.id) > 0,
                                                  downloads.pausing().count(row.id) > 0));
  }
  // A new list may drop the view's selection; the model's stays and is shown again below.
  list_->withoutReports([&] { rows_->setRows(sorted, std::move(contents)); });
  // The selection is given as ids, so it follows the downloads and not the places: if id 7 moves
  // from the first row to the third, the third is marked.
  list_->showSelection(downloads.selection.get());
  const DownloadSort current = downloads.sort();
  const auto items = sortMenu_->actions();
  // The index runs over both the menu's actions and allCases, so the loop ends with the shorter of
  // the two.
  for (std::size_t i = 0; i < DownloadSorts::allCases.size() && i < static_cast<std::size_t>(items.size()); ++i) {
    // setChecked() does not emit triggered, so marking the current order here does not call
    // choose() and turn the order round.
    items[static_cast<int>(i)]->setChecked(DownloadSorts::allCases[i] == current);
  }
  clearFinished_->setEnabled(downloads.finishedCount() > 0);
}

bool DownloadsView::showsList() const { return stack_->currentWidget() == list_; }

QMenu* DownloadsView::moreMenu() {
  auto* menu = new QMenu(this);
  // The empty id list is what the bar's own "More" menu passes too, so both are filled alike.
  DownloadsMenu::fill(*menu, model_.lock(), {});
  return menu;
}

// Returns true once the quick look task has been started, not when it has finished. Without a
// model, or while the action is disabled, it starts nothing and returns false.
bool DownloadsView::spacePressed() {
  const auto model = model_.lock();
  if (!model) return false;
  DownloadsModel& downloads = *model->downloads();
  if (!downloads.isEnabled(DownloadAction::quickLook, DownloadsPlace::downloads)) return false;
  startTask(*model, downloads.perform(DownloadAction::quickLook, DownloadsPlace::downloads));
  return true;
}

}  // namespace plimsa::ui
