#include "ui/views/window/MainWindow.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QUrl>
#include <QWindow>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/model/app/AppModel.h"
#include "ui/model/app/session/AppSession.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/sheets/Questions.h"
#include "ui/views/sheets/CoverageLine.h"
#include "ui/views/window/RightBar.h"
#include "ui/views/window/ScreenRoom.h"
#include "ui/views/sheets/Sheets.h"
#include "ui/views/window/Sidebar.h"
#include "ui/views/status/StatusBar.h"
#include "ui/views/window/TitleFollower.h"
#include "ui/views/window/Toolbar.h"
#include "ui/views/ViewTask.h"
#include "ui/views/window/WindowSeam.h"
#include "ui/views/cards/ShelvesPage.h"
#include "ui/views/center/BrowserTable.h"
#include "ui/views/center/PlimsaTableView.h"
#include "ui/views/center/CenterView.h"
#include "ui/views/center/NewPostsLine.h"
#include "ui/views/center/NoticeBanners.h"
#include "ui/views/downloads/DownloadDialogs.h"
#include "ui/views/downloads/DownloadsView.h"
#include "ui/views/downloads/SavedView.h"
#include "ui/views/pages/HomeView.h"
#include "ui/views/pages/InspectorView.h"
#include "ui/views/pages/SetPageView.h"

namespace plimsa::ui {
namespace {

// A view of later work: it says what will stand here.
QLabel* placeholder(const QString& name, QWidget* parent) {
  auto* label = plainLabel(name, parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setMargin(40);
  return label;
}

// A view over the model that a page holds where the centre holds its own: the banners, the
// new-posts line, the status bar.
template <typename View>
View* boundTo(const std::shared_ptr<AppModel>& model) {
  auto* view = new View;
  view->bind(model);
  return view;
}

}  // namespace

// The values the reactions compared last; none before the first pass.
struct MainWindow::Reacted {
  SetSort sort;
  bool ascending;
  ShowAllVisit::Filters filters;
  bool hideGone;
  bool previewPane;
};

MainWindow::Detail MainWindow::detailOf(const DetailInputs& in) {
  if (in.opening) return Detail::center;
  if (in.sidebar && in.sidebar->kind == SidebarItem::Kind::downloads) return Detail::downloads;
  if (in.sidebar && in.sidebar->kind == SidebarItem::Kind::saved) return Detail::saved;
  if (in.setOpen) return Detail::setPage;
  if (in.showsHome) return Detail::home;
  if (in.showsCards) return Detail::cards;
  return Detail::center;
}

const char* MainWindow::detailName(Detail detail) {
  switch (detail) {
    case Detail::center: return "CenterView";
    case Detail::downloads: return "DownloadsView";
    case Detail::saved: return "SavedView";
    case Detail::setPage: return "SetPageView";
    case Detail::home: return "HomeView";
    case Detail::cards: return "GroupCardsView";
  }
  return "";
}

MainWindow::MainWindow(Hooks hooks) : hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("main"));
  resize(defaultWidth, defaultHeight);
  setAcceptDrops(true);
  toolbar_ = new Toolbar(this);
  addToolBar(Qt::TopToolBarArea, toolbar_);
  seam_ = new WindowSeam(toolbar_);
  toolbar_->onDown = [this] { focusSearched(); };

  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setChildrenCollapsible(true);
  sidebar_ = new Sidebar(splitter_);
  sidebar_->setMinimumWidth(sidebarLeast);
  sidebar_->setMaximumWidth(sidebarMost);
  details_ = new QStackedWidget;
  new TitleFollower(details_, this);
  // The centre: the group's list or the screen of the model's state, with the coverage
  // line above it and the status bar at its foot.
  center_ = new CenterView(hooks_.table, details_);
  center_->setObjectName(QString::fromUtf8(detailName(Detail::center)));
  center_->openSettings = [this] {
    if (hooks_.openSettings) hooks_.openSettings();
  };
  details_->addWidget(center_);
  downloads_ = new DownloadsView(details_);
  saved_ = new SavedView(details_);
  details_->addWidget(downloads_);
  details_->addWidget(saved_);
  for (const Detail detail : {Detail::home, Detail::cards}) {
    details_->addWidget(placeholder(QString::fromUtf8(detailName(detail)), details_));
  }
  inspectorSlot_ = new QWidget;
  inspectorSlot_->setObjectName(QStringLiteral("InspectorSlot"));
  new QVBoxLayout(inspectorSlot_);
  inspectorSlot_->layout()->setContentsMargins(0, 0, 0, 0);
  rightBar_ = new RightBar(details_, inspectorSlot_, splitter_);
  // Beside the set list the pane gives way before the list would scroll sideways.
  rightBar_->setContentNeed([this] {
    const auto* table = dynamic_cast<const BrowserTable*>(center_->table());
    return detail_ == Detail::center && table && table->isVisibleTo(this) ? table->leastWidth() : 0;
  });
  showPages(nullptr);
  splitter_->addWidget(sidebar_);
  splitter_->addWidget(rightBar_);
  splitter_->setCollapsible(0, true);
  splitter_->setCollapsible(1, false);
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  // Sizes are shares of the splitter's width: it gets the window's first, so the sidebar
  // starts at its ideal width and keeps it when the window grows.
  splitter_->resize(defaultWidth, defaultHeight);
  splitter_->setSizes({sidebarIdeal, defaultWidth - sidebarIdeal});
  setCentralWidget(splitter_);
  connect(splitter_, &QSplitter::splitterMoved, this, [this] { splitterMoved(); });
  sheets_ = new Sheets(this);
  sheets_->quit = [this] {
    if (hooks_.close) hooks_.close();
  };
  questions_ = new Questions(this);
  downloadDialogs_ = new DownloadDialogs(this);
  applySidebar(true);
}

MainWindow::~MainWindow() {
  watcher_.stop();
  reactions_.stop();
}

void MainWindow::showModel(const std::shared_ptr<AppModel>& model, const std::string& title) {
  watcher_.stop();
  reactions_.stop();
  reacted_.reset();
  // The kept set page speaks for the model it was made with.
  if (page_ && model_.lock() != model) {
    details_->removeWidget(page_);
    page_->deleteLater();
    page_ = nullptr;
  }
  model_ = model;
  setWindowTitle(qt(title));
  sidebar_->bind(model);
  toolbar_->bind(model);
  sheets_->bind(model);
  questions_->bind(model);
  downloadDialogs_->bind(model);
  center_->bind(model);
  showPages(model);
  downloads_->bind(model);
  saved_->bind(model);
  if (!model) return;
  watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
  reactions_ = watchModel(model, [this](AppModel& m) { react(m); });
}

void MainWindow::apply(AppModel& model) {
  applySidebar(model.sidebarShown.get());
  const Detail detail = detailOf(DetailInputs{model.opening(), model.sidebar(), model.openSet().has_value(),
                                              model.showsHome(), model.showsCards()});
  showDetail(model, detail);
  // The preview pane stands beside the list only; with the setting off the list is not asked.
  rightBar_->setPresented(model.settings().showPreviewPane.get() && model.showsList());
}

void MainWindow::showDetail(AppModel& model, Detail detail) {
  const Detail before = detail_;
  const QWidget* focused = QApplication::focusWidget();
  const bool focusInDetail = focused && details_->isAncestorOf(focused);
  detail_ = detail;
  if (detail != Detail::setPage) {
    details_->setCurrentWidget(details_->findChild<QWidget*>(QString::fromUtf8(detailName(detail))));
    // The page waits, hidden and out of the stack (so that it weighs nothing in the stack's
    // sizes), for the next set opened.
    if (page_ && details_->indexOf(page_) >= 0) details_->removeWidget(page_);
    // The list takes the focus the page it replaces had (the cards of the same group), not
    // the first button of the centre, where Qt would pass it on.
    if (detail == Detail::center && before != Detail::center && focusInDetail && center_->table()) {
      center_->table()->setFocus(Qt::OtherFocusReason);
    }
    return;
  }
  const SetRow& set = *model.openSet();
  // Another set, or a set opened again, is shown by the kept page refilled as a new page would
  // be, with nothing carried over.
  if (!page_) {
    page_ = new SetPageView(model.shared_from_this(), set, details_);
    page_->setFoot(boundTo<StatusBar>(model.shared_from_this()));
  } else if (details_->indexOf(page_) < 0 || page_->set().id != set.id) {
    page_->open(set);
  }
  if (details_->indexOf(page_) < 0) details_->addWidget(page_);
  details_->setCurrentWidget(page_);
}

void MainWindow::showPages(const std::shared_ptr<AppModel>& model) {
  for (const Detail detail : {Detail::home, Detail::cards}) {
    const QString name = QString::fromUtf8(detailName(detail));
    QWidget* old = details_->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    QWidget* made = nullptr;
    if (!model) {
      made = placeholder(name, details_);
    } else if (detail == Detail::home) {
      auto* home = new HomeView(model, details_);
      home->setNotices(boundTo<NoticeBanners>(model));
      home->setNewPostsLine(boundTo<NewPostsLine>(model));
      home->page()->setFoot(boundTo<StatusBar>(model));
      made = home;
    } else {
      auto* cards = new GroupCardsView(model, details_);
      cards->setNotices(boundTo<NoticeBanners>(model));
      cards->setNewPostsLine(boundTo<NewPostsLine>(model));
      cards->page()->setFoot(boundTo<StatusBar>(model));
      made = cards;
    }
    details_->insertWidget(old ? details_->indexOf(old) : details_->count(), made);
    if (old) {
      details_->removeWidget(old);
      delete old;
    }
  }
  auto* column = inspectorSlot_->layout();
  while (QLayoutItem* item = column->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  column->addWidget(model ? static_cast<QWidget*>(new InspectorView(model, inspectorSlot_))
                          : static_cast<QWidget*>(placeholder(QStringLiteral("InspectorView"), inspectorSlot_)));
}

void MainWindow::react(AppModel& model) {
  const BrowserModel& browser = *model.browser();
  Reacted now{browser.sort(), browser.ascending(), model.currentFilters(), browser.hideGone.get(),
              model.settings().showPreviewPane.get()};
  if (!reacted_) {
    reacted_ = std::make_unique<Reacted>(now);
    return;
  }
  const Reacted before = *reacted_;
  *reacted_ = now;
  // Each of the two sort values that changed is one change.
  if (now.sort != before.sort) model.sortChanged();
  if (now.ascending != before.ascending) model.sortChanged();
  if (!(now.filters == before.filters) || now.hideGone != before.hideGone) {
    ++*filterRuns_;
    startTask(model, model.filtersChanged());
  }
  if (now.previewPane != before.previewPane) model.settings().saveWindowState();
}

QSize MainWindow::leastSize(bool sidebar, std::optional<QSize> room) {
  QSize least(sidebar ? leastWidthWithSidebar : leastWidthWithoutSidebar, leastHeight);
  if (room) least = least.boundedTo(*room);
  return least;
}

void MainWindow::fitScreen() {
  // A window drawn only as a picture is on no screen and keeps its sizes.
  const auto room = ScreenRoom::of(this);
  if (!room) return;
  // What the toolbar takes of the window's height: the content has the rest.
  QSize chrome;
  if (QWidget* content = centralWidget(); content && layout()) {
    layout()->activate();
    chrome = (layout()->totalMinimumSize() - content->minimumSize()).expandedTo(QSize(0, 0));
  }
  fittedFrame_ = ScreenRoom::frameOf(this);
  screenRoom_ = (*room - chrome).expandedTo(QSize(1, 1));
  if (QWidget* content = centralWidget()) content->setMinimumSize(leastSize(sidebarShown_, screenRoom_));
  // The window's own least size follows its layout's, which must hear of the change first.
  if (layout()) layout()->activate();
  fitting_ = true;
  ScreenRoom::keepInside(this);
  fitting_ = false;
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!followsScreen_ && windowHandle()) {
    followsScreen_ = true;
    connect(windowHandle(), &QWindow::screenChanged, this, [this] { fitScreen(); });
  }
  fitScreen();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Made narrower than the width it is laid out for with the sidebar, the window lets the
  // sidebar collapse, as if dragged away; shown again, it takes its room from the panes.
  // Fitted to a narrow screen (960 points at scale 2) it does the same, so the list's names
  // keep their room as on a screen that narrow at scale 1.
  // Only a window on screen: drawn as a picture, or inside another widget, it is laid out by
  // its holder and changes nothing of the model's.
  if (!isWindow() || !isVisible() || testAttribute(Qt::WA_DontShowOnScreen)) return;
  const int before = event->oldSize().width();
  if (sidebarShown_ && before >= roomyWidthWithSidebar && width() < roomyWidthWithSidebar) {
    if (const auto model = model_.lock()) model->sidebarShown.set(false);
  }
  refitOnNewFrame();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  refitOnNewFrame();
}

void MainWindow::refitOnNewFrame() {
  // The window manager frames the window after its first showing (and again when its
  // decoration changes): the window fits again with the frame it now has.
  if (fitting_ || !isWindow() || !isVisible() || testAttribute(Qt::WA_DontShowOnScreen)) return;
  if (ScreenRoom::frameOf(this) != fittedFrame_) fitScreen();
}

void MainWindow::applySidebar(bool shown) {
  applying_ = true;
  sidebarShown_ = shown;
  if (QWidget* content = centralWidget()) content->setMinimumSize(leastSize(shown, screenRoom_));
  if (shown) {
    sidebar_->show();
    const QList<int> sizes = splitter_->sizes();
    if (!sizes.isEmpty() && sizes[0] == 0) {
      const int total = sizes[0] + sizes[1];
      splitter_->setSizes({sidebarIdeal, std::max(0, total - sidebarIdeal)});
    }
  } else {
    sidebar_->hide();
  }
  applying_ = false;
}

void MainWindow::splitterMoved() {
  if (applying_) return;
  const auto model = model_.lock();
  if (!model) return;
  // Dragged to the edge the sidebar is gone; any other place shows it.
  model->sidebarShown.set(splitter_->sizes().value(0) > 0);
}

void MainWindow::focusSearched() {
  // The first part inside `part` that Tab would reach.
  const auto focusFirstIn = [this](QWidget* part) {
    if (!part || !part->isVisibleTo(this)) return false;
    for (QWidget* next = part->nextInFocusChain(); next && next != part; next = next->nextInFocusChain()) {
      if (part->isAncestorOf(next) && next->isVisibleTo(this) && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus)) {
        next->setFocus(Qt::TabFocusReason);
        return true;
      }
    }
    return false;
  };
  if (detail_ == Detail::center) {
    if (auto* list = dynamic_cast<BrowserTable*>(center_->table()); list && list->isVisibleTo(this)) {
      list->table()->setFocus(Qt::TabFocusReason);
      return;
    }
    if (focusFirstIn(center_->table())) return;
  }
  focusFirstIn(details_->currentWidget());
}

QSize MainWindow::leastContentSize() const { return centralWidget()->minimumSize(); }

QWidget* MainWindow::detailView() const { return details_->currentWidget(); }

StatusBar* MainWindow::status() const noexcept { return center_->status(); }

CoverageLine* MainWindow::coverage() const noexcept { return center_->coverage(); }

void MainWindow::bringToFront() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

bool MainWindow::acceptsDrag(const QList<QUrl>& urls) {
  return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

bool MainWindow::openDropped(const QList<QUrl>& urls) {
  bool any = false;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    any = true;
    std::vector<std::string> one{url.toLocalFile().toStdString()};
    if (hooks_.dropped) {
      hooks_.dropped(std::move(one));
      continue;
    }
    const auto model = model_.lock();
    if (!model) continue;
    if (const auto session = model->session.lock()) {
      startTask(*model, session->openFromOutside(std::move(one)));
    } else {
      startTask(*model, model->openNZBs(std::move(one)));
    }
  }
  return any;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The quit path decides; the window stays until it ends the program.
  event->ignore();
  if (hooks_.close) hooks_.close();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (acceptsDrag(event->mimeData()->urls())) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void MainWindow::dropEvent(QDropEvent* event) {
  if (openDropped(event->mimeData()->urls())) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

}  // namespace plimsa::ui
