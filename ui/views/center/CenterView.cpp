/*
 * Reads the model into one value, a Frame, and arranges the widgets of the centre area after it.
 * The constructor builds the fixed parts and presents an empty frame; bind hands the model to the
 * parts and then starts a watcher whose callback runs apply, which computes a frame with frameOf
 * and passes it to present. Present sets the rows above the list, chooses the page of the stack
 * and moves the list in or out of the reader's split. Button presses take the other way, from a
 * screen view through act to the model.
 */
#include "ui/views/center/CenterView.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "core/base/Brand.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/views/sheets/CoverageLine.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/status/StatusBar.h"
#include "ui/views/ViewTask.h"
#include "ui/views/center/ArticlePane.h"
#include "ui/views/center/BrowserTable.h"
#include "ui/views/center/CenterScreenView.h"
#include "ui/views/drawing/LayoutCheck.h"
#include "ui/views/center/NewPostsLine.h"
#include "ui/views/center/NoteRow.h"
#include "ui/views/center/NoticeBanners.h"
#include "ui/views/center/ReaderSplit.h"
#include "ui/views/center/TextPostsList.h"

namespace plimsa::ui {
namespace {

// The new-posts line stands this far from the top of the list area and from the list.
constexpr int newPostsMargin = 6;

// The list area: the screen filling it and, while it offers new posts, the new-posts line in
// a strip of its own above the screen, so that it covers none of the list's rows.
class CenterListArea : public QWidget {
 public:
  CenterListArea(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("ListArea")); }
  // Both widgets must be children of this area, since placeLine sets their geometry in its
  // coordinates. The line reports its own size changes through onResized, because no layout
  // manages it.
  void setParts(QWidget* screens, NewPostsLine* line) {
    screens_ = screens;
    line_ = line;
    LayoutCheck::markFloating(line);
    line->onResized = [this] { placeLine(); };
  }
  // Has to run after each change of the area's size, the line's size or the line's visibility.
  // With an area 500 wide and a line that wants 600 by 24, the line gets 460 at x 20, and the
  // screen below starts at y 36 (24 plus a margin of 6 above and below). A hidden line leaves no
  // strip.
  void placeLine() {
    int strip = 0;
    if (line_) {
      const QSize wanted = line_->sizeHint();
      const int w = std::min(wanted.width(), std::max(width() - 40, 0));
      line_->setGeometry((width() - w) / 2, newPostsMargin, w, wanted.height());
      line_->raise();
      // isVisibleTo answers for the line's own flag relative to this area, so the strip is right
      // even while the window itself is not shown yet.
      if (line_->isVisibleTo(this)) strip = wanted.height() + 2 * newPostsMargin;
    }
    // The strip is cut to the area's height, so that a very low area gives the screen a height of
    // 0 and not a negative one.
    if (screens_) screens_->setGeometry(rect().adjusted(0, std::min(strip, height()), 0, 0));
  }

 protected:
  void resizeEvent(QResizeEvent*) override { placeLine(); }

 private:
  QWidget* screens_ = nullptr;
  QWidget* line_ = nullptr;
};


}  // namespace

// A selected group wins over the sidebar's choice; the program's name is left for when neither
// gives a title.
std::string CenterView::titleOf(const AppModel& model) {
  if (const auto group = model.selectedGroup()) return group->name;
  const auto& sidebar = model.sidebar();
  if (sidebar && sidebar->kind == SidebarItem::Kind::home) return "Home";
  return Brand::appName;
}

// Only reads the model and touches no widget. Fields that stay unset are what makes present hide
// the matching row.
CenterView::Frame CenterView::frameOf(const AppModel& model) {
  const auto in = CenterScreen::inputsOf(model);
  Frame frame;
  frame.screen = CenterScreen::of(in);
  frame.title = titleOf(model);
  const bool table = in.state.kind == CenterState::Kind::table;
  frame.banners = table;
  // The notes speak about the browser's list, so they are left out when the group's text posts
  // stand in its place; the banners stay allowed in both cases.
  if (table && !in.textPosts) {
    const BrowserModel& browser = *model.browser();
    if (browser.matchesCapped()) frame.cappedNote = ListNotes::capped(browser.sort(), browser.ascending());
    if (const auto name = browser.truncatedSetName()) frame.partialNote = ListNotes::partial(*name);
    auto bar = ListNoteBar::contentOf(browser);
    if (!bar.empty()) frame.noteBar = std::move(bar);
  }
  // An open reader alone is not enough: on a message or progress screen without a list there is
  // nothing to split.
  frame.reader = model.reader()->isOpen() && model.showsList();
  return frame;
}

CenterView::CenterView(Table table, QWidget* parent) : QWidget(parent), tableMaker_(std::move(table)) {
  setObjectName(QStringLiteral("CenterView"));
  // A missing make replaces bind as well, because the default bind casts the widget to
  // BrowserTable and so fits only the default make. A caller's make without a bind is kept, and
  // its table is then never bound.
  if (!tableMaker_.make) {
    tableMaker_.make = [](QWidget* parent) {
      auto* table = new BrowserTable(parent);
      table->setObjectName(QStringLiteral("BrowserTable"));
      return table;
    };
    tableMaker_.bind = [](QWidget* table, const std::shared_ptr<AppModel>& model) {
      static_cast<BrowserTable*>(table)->bind(model);
    };
  }
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  banners_ = new NoticeBanners(this);
  coverage_ = new CoverageLine(this);
  capped_ = new NoteRow("info.circle", {}, 8, this);
  capped_->setObjectName(QStringLiteral("CappedNote"));
  partial_ = new NoteRow("info.circle", {}, 8, this);
  partial_->setObjectName(QStringLiteral("PartialNote"));
  noteBar_ = new ListNoteBar(this);
  // The order here is the order on screen, from top to bottom.
  for (QWidget* w : {static_cast<QWidget*>(banners_), static_cast<QWidget*>(coverage_),
                     static_cast<QWidget*>(capped_), static_cast<QWidget*>(partial_),
                     static_cast<QWidget*>(noteBar_)}) {
    column_->addWidget(w);
  }

  // Holds exactly one item in its column: the list area, or the split that contains it while the
  // reader is open.
  body_ = new QWidget(this);
  bodyColumn_ = new QVBoxLayout(body_);
  bodyColumn_->setContentsMargins(0, 0, 0, 0);
  bodyColumn_->setSpacing(0);
  auto* area = new CenterListArea(body_);
  listArea_ = area;
  screens_ = new QStackedWidget(listArea_);
  table_ = tableMaker_.make(screens_);
  screens_->addWidget(table_);
  textPosts_ = new TextPostsList(screens_);
  screens_->addWidget(textPosts_);
  newPosts_ = new NewPostsLine(listArea_);
  area->setParts(screens_, newPosts_);
  bodyColumn_->addWidget(listArea_);
  // Belongs to this view and stays hidden until placeReader puts it in a split.
  article_ = new ArticlePane(this);
  article_->hide();
  // The stretch of 1 gives the body all spare height; the rows above and the status bar keep their
  // own.
  column_->addWidget(body_, 1);

  status_ = new StatusBar(this);
  auto* foot = new QHBoxLayout;
  foot->setContentsMargins(StatusBar::footSides, StatusBar::footAbove, StatusBar::footSides, StatusBar::footBelow);
  foot->addWidget(status_);
  column_->addLayout(foot);

  // Brings the widgets in line with the default frame before any model is bound: no banners, no
  // notes, no reader.
  present(frame_);
}

// The watcher's callback captures this view, so it is stopped before the members and child widgets
// go.
CenterView::~CenterView() { watcher_.stop(); }

// Can be called again with another model: the old watcher is stopped first, so that it no longer
// writes into the view while the parts change over. The view's own reference is weak, which is why
// act has to lock it.
void CenterView::bind(const std::shared_ptr<AppModel>& model) {
  watcher_.stop();
  model_ = model;
  banners_->bind(model);
  coverage_->bind(model);
  newPosts_->bind(model);
  status_->bind(model);
  textPosts_->bind(model);
  article_->bind(model);
  if (tableMaker_.bind) tableMaker_.bind(table_, model);
  watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
}

void CenterView::apply(AppModel& model) { present(frameOf(model)); }

QWidget* CenterView::screen() const { return screens_->currentWidget(); }

// Rows without content get empty text as well as being hidden, so no note of an earlier frame
// remains in them.
void CenterView::present(const Frame& frame) {
  frame_ = frame;
  banners_->setVisible(frame.banners);
  coverage_->allow(frame.banners);
  capped_->setText(qt(frame.cappedNote.value_or(std::string())));
  capped_->setVisible(frame.cappedNote.has_value());
  partial_->setText(qt(frame.partialNote.value_or(std::string())));
  partial_->setVisible(frame.partialNote.has_value());
  noteBar_->present(frame.noteBar.value_or(ListNoteBar::Content{}));
  noteBar_->setVisible(frame.noteBar.has_value());

  const auto look = frame.screen.look;
  if (look == CenterScreen::Look::table) {
    screens_->setCurrentWidget(table_);
  } else if (look == CenterScreen::Look::textPosts) {
    screens_->setCurrentWidget(textPosts_);
  } else {
    // A screen is built again only when what it shows changed.
    if (!screenView_ || !(screenView_->screen() == frame.screen)) {
      auto* next = new CenterScreenView(frame.screen, screens_);
      // The handler keeps its own copy of the screen, since the frame passed in need not outlive
      // this call. A press therefore acts on the group the buttons were built for.
      const CenterScreen shown = frame.screen;
      next->onAction = [this, shown](const CenterScreen::Button& button) { act(shown, button); };
      screens_->addWidget(next);
      if (screenView_) {
        screens_->removeWidget(screenView_);
        screenView_->hide();
        // Deletion waits for the event loop: if present is reached from inside the old view's
        // onAction, deleting at once would destroy the handler that is still running.
        screenView_->deleteLater();
      }
      screenView_ = next;
    }
    screens_->setCurrentWidget(screenView_);
  }
  // Runs after the table or the text posts became the current page, so removing the view does not
  // decide what is shown. With the pointer cleared, the next message screen is built afresh, even
  // an equal one.
  if (look != CenterScreen::Look::message && look != CenterScreen::Look::progress && screenView_) {
    screens_->removeWidget(screenView_);
    screenView_->hide();
    screenView_->deleteLater();
    screenView_ = nullptr;
  }
  newPosts_->setSuppressed(look == CenterScreen::Look::textPosts);
  // Suppressing the line can change its visibility without resizing the area, so the strip is
  // computed again after it. The cast holds because the constructor always stores a CenterListArea
  // here.
  static_cast<CenterListArea*>(listArea_)->placeLine();
  placeReader(frame.reader);
  // The page keeps its title; the main window follows the page on show.
  setWindowTitle(qt(frame.title));
}

void CenterView::placeReader(bool open) {
  // Acts only on a change, so repeated frames keep the same split and whatever position its
  // divider has.
  if (open == (split_ != nullptr)) return;
  if (open) {
    bodyColumn_->removeWidget(listArea_);
    // A new split opens at the share the user last chose.
    split_ = new ReaderSplit(listArea_, article_, body_);
    bodyColumn_->addWidget(split_);
    return;
  }
  bodyColumn_->removeWidget(split_);
  // The order matters: Qt deletes a widget's children with it, so both panes must have left the
  // split before it is deleted.
  split_->release(body_);
  article_->setParent(this);
  article_->hide();
  delete split_;
  split_ = nullptr;
  bodyColumn_->addWidget(listArea_);
  // Qt hides a widget when its parent changes, so the list area has to be shown again.
  listArea_->show();
}


void CenterView::act(const CenterScreen& screen, const CenterScreen::Button& button) {
  using Action = CenterScreen::Action;
  // Needs no model, so it comes before the lock and also works while none is bound.
  if (button.action == Action::openSettings) {
    if (openSettings) openSettings();
    return;
  }
  // The strong reference keeps the model alive until the operation has been started, even if its
  // owner lets go meanwhile.
  const auto model = model_.lock();
  if (!model) return;
  AppModel& m = *model;
  switch (button.action) {
    case Action::chooseFolders: m.showFirstRun.set(true); break;
    case Action::openSettings: break;
    case Action::buildEngine: startTask(m, m.buildEngine()); break;
    case Action::trySample: m.trySampleServer(); break;
    case Action::addGroup: m.showAddGroup.set(true); break;
    case Action::stopFetch: startTask(m, m.stop()); break;
    case Action::checkDoor: startTask(m, m.checkDoor(true)); break;
    case Action::update: m.update(); break;
    case Action::loadOlder: m.loadOlder(); break;
    case Action::rebuildList: startTask(m, m.browser()->rebuildList(false, false)); break;
    case Action::stopOpening: m.browser()->stopOpening(); break;
    case Action::newestFirst: startTask(m, m.showNewestFirst()); break;
    case Action::removeGroup:
      // A screen without a group leaves nothing to unsubscribe, and the press does nothing.
      if (screen.group) startTask(m, m.unsubscribe(*screen.group, true));
      break;
  }
}

}  // namespace plimsa::ui
