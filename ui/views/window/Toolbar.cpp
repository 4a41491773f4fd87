/*
 * Builds the toolbar's items once, then keeps them in step with one bound AppModel. A triggered
 * action goes through withModel to the model, and apply(), handed to watchModel() by bind(), reads
 * the model and writes its state onto the items. The applying_ flag separates the two directions,
 * so that what apply() writes is not taken for input. Search text passes from the field to the
 * model, and apply() starts a delayed search through restartSearch() when that text is new. The
 * model is held weakly, and without one the toolbar is disabled.
 */
#include "ui/views/window/Toolbar.h"

#include <QActionGroup>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSizePolicy>
#include <QToolButton>

#include "core/base/concurrency/Cancel.h"
#include "core/base/Clock.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/menu/MenuMap.h"
#include "ui/views/sheets/LargeGroupViews.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/platform/Symbols.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"

namespace plimsa::ui {
namespace {

constexpr const char* filterOff = "line.3.horizontal.decrease.circle";
constexpr const char* filterOn = "line.3.horizontal.decrease.circle.fill";

struct KindChoice {
  const char* title;
  std::optional<FileKind> kind;
};
// The titles are also the keys by which apply() finds these entries again, so each must be unique
// within the filter menu. An empty kind means no restriction.
constexpr KindChoice kindChoices[] = {{"All kinds", std::nullopt},
                                      {"Pictures", FileKind::picture},
                                      {"Archives", FileKind::archive},
                                      {"Audio", FileKind::audio},
                                      {"Video", FileKind::video}};

// Decides between the plain and the filled filter symbol. "All kinds" is an empty optional and so
// does not count as a filter; the search text is not considered either.
bool anyFilter(const BrowserModel& list) {
  return list.completeOnly.get() || list.hasPar2.get() || list.hideGone.get() || list.kind.get().has_value() ||
         list.hasDateRange();
}

}  // namespace

Toolbar::Toolbar(QWidget* parent) : QToolBar(parent) {
  setObjectName(QStringLiteral("toolbar"));
  setWindowTitle(QStringLiteral("Toolbar"));
  setMovable(false);
  setFloatable(false);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setIconSize(QSize(16, 16));
  setContextMenuPolicy(Qt::PreventContextMenu);
  build();
}

Toolbar::~Toolbar() {
  // The watcher's callback captures this toolbar and can start a search, so it stops before the
  // pending search is cancelled.
  watcher_.stop();
  searchTask_.cancel();
}

QAction* Toolbar::item(const char* title, const char* symbol, const char* help, bool iconOnly) {
  QAction* action = addAction(Symbols::icon(symbol), QString::fromUtf8(title));
  action->setToolTip(QString::fromUtf8(help));
  if (iconOnly) {
    // Overrides the toolbar-wide text-beside-icon style for this one button; the title remains the
    // action's text.
    if (QToolButton* button = buttonOf(action)) button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  }
  return action;
}

// Gives null when the action's widget is not a tool button, which is why item() tests the result.
QToolButton* Toolbar::buttonOf(QAction* action) const { return qobject_cast<QToolButton*>(widgetForAction(action)); }

void Toolbar::build() {
  // Wraps a handler so that it does nothing while apply() is writing or once the model has gone.
  // The locked pointer keeps the model alive for the length of the call.
  const auto withModel = [this](auto run) {
    return [this, run] {
      if (applying_) return;
      if (const auto model = model_.lock()) run(*model);
    };
  };

  sidebar_ = item("Sidebar", "sidebar.leading", "Hide the list on the left", true);
  connect(sidebar_, &QAction::triggered, this, withModel([](AppModel& m) { m.sidebarShown.set(!m.sidebarShown.peek()); }));

  back_ = item("Back", "chevron.left", "Back to where this set was opened (Esc)", false);
  connect(back_, &QAction::triggered, this, withModel([](AppModel& m) { m.closeSet(); }));

  auto* modes = new QActionGroup(this);
  cards_ = item("Cards", "square.grid.2x2", "Show this group as cards (Ctrl+1) or as a list (Ctrl+2)", false);
  list_ = item("List", "list.bullet", "Show this group as cards (Ctrl+1) or as a list (Ctrl+2)", false);
  for (const auto& [action, mode] : {std::pair{cards_, GroupViewMode::cards}, std::pair{list_, GroupViewMode::list}}) {
    action->setCheckable(true);
    modes->addAction(action);
    // The mode is copied into the handler because the pair it is bound to ends with the loop,
    // while the connection lives on.
    connect(action, &QAction::triggered, this,
            withModel([mode = mode](AppModel& m) { startTask(m, m.setViewMode(mode)); }));
  }

  update_ = new QAction(Symbols::icon("arrow.clockwise"), QStringLiteral("Update"), this);
  update_->setToolTip(QStringLiteral("Fetch the new posts of this group. The arrow chooses how much to fetch."));
  connect(update_, &QAction::triggered, this, withModel([](AppModel& m) { m.update(); }));
  // The amount menu and the large-group menu, made afresh each time the arrow opens them.
  updateMenu_ = new QMenu(this);
  connect(updateMenu_, &QMenu::aboutToShow, this, [this] { fillUpdateMenu(); });
  auto* updateButton = new QToolButton(this);
  updateButton->setDefaultAction(update_);
  updateButton->setMenu(updateMenu_);
  updateButton->setPopupMode(QToolButton::MenuButtonPopup);
  updateButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // addWidget() wraps the button in an action of its own, so the toolbar's actions() holds that
  // wrapper and not update_. The filter button is added the same way.
  addWidget(updateButton);

  loadOlder_ = item("Load older", "clock.arrow.circlepath", "Fetch posts older than the ones listed", true);
  connect(loadOlder_, &QAction::triggered, this, withModel([](AppModel& m) { m.loadOlder(); }));
  download_ = item("Download", "arrow.down.circle", "Download what is selected (Return)", false);
  connect(download_, &QAction::triggered, this, withModel([](AppModel& m) { startTask(m, m.downloadCurrent()); }));
  stop_ = item("Stop", "stop.circle", "Stop fetching headers (downloads are paused in the Downloads list)", true);
  connect(stop_, &QAction::triggered, this, withModel([](AppModel& m) { startTask(m, m.stop()); }));

  filterMenu_ = new QMenu(this);
  const auto toggle = [this, withModel](const char* title, Observed<bool> BrowserModel::*field) {
    QAction* action = filterMenu_->addAction(QString::fromUtf8(title));
    action->setCheckable(true);
    // Qt has already flipped the entry's tick when this runs. The new value is taken from the
    // model's flag instead, and apply() sets the tick from that flag.
    connect(action, &QAction::triggered, this, withModel([field](AppModel& m) {
              auto& flag = (*m.browser()).*field;
              flag.set(!flag.peek());
            }));
  };
  toggle("Complete sets only", &BrowserModel::completeOnly);
  toggle("With repair files (par2) only", &BrowserModel::hasPar2);
  toggle("Hide posts gone from the server", &BrowserModel::hideGone);
  // Kept as a member and not looked up by title, because apply() changes its text: with a date
  // range set, a search for the plain title would find nothing.
  dates_ = filterMenu_->addAction(QStringLiteral("Dates\u2026"));
  connect(dates_, &QAction::triggered, this, withModel([](AppModel& m) { m.showListDates.set(true); }));
  filterMenu_->addSection(QStringLiteral("Kind"));
  auto* kinds = new QActionGroup(filterMenu_);
  for (const auto& choice : kindChoices) {
    QAction* action = filterMenu_->addAction(QString::fromUtf8(choice.title));
    action->setCheckable(true);
    kinds->addAction(action);
    connect(action, &QAction::triggered, this,
            withModel([kind = choice.kind](AppModel& m) { m.browser()->kind.set(kind); }));
  }
  filter_ = new QAction(Symbols::icon(filterOff), QStringLiteral("Filter"), this);
  filter_->setToolTip(QStringLiteral("Show only some sets"));
  filterSymbol_ = filterOff;
  auto* filterButton = new QToolButton(this);
  filterButton->setDefaultAction(filter_);
  filterButton->setMenu(filterMenu_);
  // A press anywhere on the button opens the menu, so filter_ has no handler of its own. The
  // Update button differs: its main part fetches and only its arrow opens a menu.
  filterButton->setPopupMode(QToolButton::InstantPopup);
  filterButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
  filterButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
  addWidget(filterButton);

  preview_ = item("Preview", "sidebar.trailing", "Show or hide the preview pane beside the list", false);
  preview_->setCheckable(true);
  connect(preview_, &QAction::triggered, this, withModel([](AppModel& m) {
            m.settings().showPreviewPane.set(!m.settings().showPreviewPane.peek());
          }));

  // An empty widget that takes the spare width and so pushes the search field to the far end.
  auto* spring = new QWidget(this);
  spring->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  addWidget(spring);
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("search"));
  search_->setPlaceholderText(QString::fromUtf8(searchPrompt));
  search_->setAccessibleName(QString::fromUtf8(searchPrompt));
  search_->setClearButtonEnabled(true);
  search_->addAction(Symbols::icon("magnifyingglass"), QLineEdit::LeadingPosition);
  search_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // textChanged also fires when apply() calls setText(); without this test the model's own text
    // would be written back to it.
    if (applying_) return;
    if (const auto model = model_.lock()) model->browser()->searchText.set(text.toStdString());
  });
  search_->installEventFilter(this);
  addWidget(search_);
  bind(nullptr);
}

bool Toolbar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyPress && onDown) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is masked out, so Down on the keypad counts as plain Down. With Ctrl or
    // Shift held the masked value is not zero and the key goes on to the field.
    if (key->key() == Qt::Key_Down && !(key->modifiers() & ~Qt::KeypadModifier)) {
      onDown();
      return true;
    }
  }
  return QToolBar::eventFilter(watched, event);
}

// Compares the whole text and returns the first match. apply() uses the result directly, so a
// title changed in build() must change there too.
QAction* Toolbar::filterEntry(const QString& title) const {
  for (QAction* action : filterMenu_->actions()) {
    if (action->text() == title) return action;
  }
  return nullptr;
}

void Toolbar::bind(const std::shared_ptr<AppModel>& model) {
  watcher_.stop();
  searchTask_.cancel();
  searchTask_ = {};
  // Clearing both memories makes the next apply() treat the model as new. Even an empty search
  // text differs from an empty optional, so a wait starts for it, while the first find count is
  // only recorded and leaves the focus alone.
  waitedFor_.reset();
  findsSeen_.reset();
  model_ = model;
  if (!model) {
    for (QAction* action : actions()) action->setEnabled(false);
    search_->setEnabled(false);
    return;
  }
  // apply() sets no enabled state for Sidebar, Back, the cards/list switch or the filter button,
  // so this loop is what brings them back after a time without a model.
  for (QAction* action : actions()) action->setEnabled(true);
  search_->setEnabled(true);
  watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
}

void Toolbar::apply(AppModel& model) {
  applying_ = true;
  const bool shown = model.sidebarShown.get();
  sidebar_->setToolTip(QString::fromUtf8(shown ? "Hide the list on the left" : "Show the list on the left"));
  sidebar_->setText(QStringLiteral("Sidebar"));
  back_->setVisible(model.openSet().has_value());
  const bool switchable = model.canSwitchView();
  cards_->setVisible(switchable);
  list_->setVisible(switchable);
  const GroupViewMode mode = model.viewMode();
  cards_->setChecked(mode == GroupViewMode::cards);
  list_->setChecked(mode == GroupViewMode::list);
  update_->setEnabled(model.canUpdate());
  loadOlder_->setEnabled(model.canLoadOlder());
  download_->setEnabled(MenuMap::canDownload(model));
  stop_->setEnabled(model.canStop());
  preview_->setEnabled(model.showsList());
  preview_->setChecked(model.settings().showPreviewPane.get());

  BrowserModel& browser = *model.browser();
  const std::string symbol = anyFilter(browser) ? filterOn : filterOff;
  // The icon is made again only when the symbol changes, not on each run of apply().
  if (symbol != filterSymbol_) {
    filterSymbol_ = symbol;
    filter_->setIcon(Symbols::icon(symbol));
  }
  filterEntry(QStringLiteral("Complete sets only"))->setChecked(browser.completeOnly.get());
  filterEntry(QStringLiteral("With repair files (par2) only"))->setChecked(browser.hasPar2.get());
  filterEntry(QStringLiteral("Hide posts gone from the server"))->setChecked(browser.hideGone.get());
  dates_->setText(browser.hasDateRange() ? QStringLiteral("Dates\u2026 (on)") : QStringLiteral("Dates\u2026"));
  for (const auto& choice : kindChoices) {
    // Compares optionals, so an empty kind ticks "All kinds" and a kind of archive ticks only
    // "Archives".
    filterEntry(QString::fromUtf8(choice.title))->setChecked(browser.kind.get() == choice.kind);
  }

  const std::string& text = browser.searchText.get();
  // While the user types, the field and the model already agree and setText() is skipped. Calling
  // it anyway would move the cursor to the end and drop the undo history.
  if (search_->text().toStdString() != text) search_->setText(fieldText(text));
  // apply() also runs for changes that have nothing to do with searching; only a text other than
  // the last one waited for restarts the wait.
  if (waitedFor_ != text) {
    waitedFor_ = text;
    restartSearch(model);
  }
  const std::int64_t finds = model.findRequests();
  // The first value is where the count stands; only later requests move the focus.
  if (findsSeen_ && *findsSeen_ != finds) {
    search_->setFocus(Qt::ShortcutFocusReason);
    search_->selectAll();
  }
  findsSeen_ = finds;
  applying_ = false;
}

// Each new text cancels the wait before it. If "a" is typed at 0 ms and "ab" at 100 ms, the first
// wait is dropped and one search runs at about 400 ms. The task captures the weak model, the clock
// and the shared counter but not the toolbar, so it never reaches into a destroyed one.
void Toolbar::restartSearch(AppModel& model) {
  searchTask_.cancel();
  const std::weak_ptr<AppModel> weak = model.weak_from_this();
  const std::shared_ptr<Clock> clock = model.runtime().clock;
  searchTask_ = ModelTask::start(model.runtime().main, [weak, clock, searches = searches_](CancelToken token) -> Task<void> {
    try {
      co_await clock->sleepFor(searchWait, token);
    } catch (const Cancelled&) {
      co_return;
    }
    // A cancel can come after the sleep has ended normally, so the token is tested again before
    // the search is counted.
    if (token.cancelled()) co_return;
    if (const auto held = weak.lock()) {
      ++*searches;
      co_await held->searchChanged();
    }
  });
}

void Toolbar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The base class's painting is left out, and with it the style's frame and line. The buttons and
  // the field are child widgets and paint themselves.
  painter.fillRect(rect(), palette().color(QPalette::Window));
}

void Toolbar::fillUpdateMenu() {
  // Submenus of the last opening go with their entries.
  for (QMenu* sub : updateMenu_->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) delete sub;
  // clear() removes the entries but does not delete submenus that are children of this menu;
  // without the loop above they would pile up with every opening.
  updateMenu_->clear();
  const auto model = model_.lock();
  // The callbacks hold the model weakly, so a filled menu does not keep it alive, and they do
  // nothing once it has gone.
  const std::weak_ptr<AppModel> weak = model;
  UpdateAmountMenu::fill(updateMenu_, nullptr, model, [weak] {
    if (const auto m = weak.lock()) m->showOtherAmount.set(true);
  });
  LargeGroupMenu::fill(updateMenu_, nullptr, model, [weak] {
    if (const auto m = weak.lock()) m->showFetchDates.set(true);
  });
}

}  // namespace plimsa::ui
