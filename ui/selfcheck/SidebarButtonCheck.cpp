// The toolbar's own "Sidebar" button keeps one place whether the sidebar is shown or hidden,
// at the two widths the main window may have with its sidebar, stays in the toolbar (never
// in its extension menu), and is the only sidebar toggle there. The window manager draws the
// title-bar buttons, so the place is measured from where the toolbar's items begin.
#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QToolBar>
#include <QToolButton>

#include "ui/model/app/AppModel.h"
#include "ui/model/base/LoopWatchdog.h"
#include "ui/selfcheck/ModelWaits.h"
#include "ui/selfcheck/SidebarButtonPlaces.h"
#include "ui/selfcheck/SnapshotRound.h"
#include "ui/views/window/MainWindow.h"
#include "ui/views/window/Toolbar.h"
#include "ui/views/center/CenterView.h"
#include "ui/views/look/Glass.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui::SelfCheck {

namespace {

// Where the toolbar's first item may begin, in window coordinates: its leading edge inside
// its margins.
double toolbarStart(const QToolBar& toolbar, const QWidget& window) {
  const QMargins margins = toolbar.contentsMargins();
  const int inner = toolbar.layout() ? toolbar.layout()->contentsMargins().left() : 0;
  return toolbar.mapTo(&window, QPoint(margins.left() + inner, 0)).x();
}

}  // namespace

Task<void> SnapshotRound::sidebarButtonCheck() {
  auto& model = *model_;
  SidebarButtonPlaces places;
  for (const int width : {1320, 1240}) {
    std::unique_ptr<MainWindow> window;
    {
      const LoopWatchdog::Unwatched hosting(SnapshotDrawing::hostingNotWatched);
      window = std::make_unique<MainWindow>(MainWindow::Hooks{});
      window->setAttribute(Qt::WA_DontShowOnScreen);
      SnapshotDrawing::paintsNotWatched(window.get());
      Glass::setSnapshot(window.get(), true);
      QApplication::setPalette(Palette::snapshotLight());
      window->setPalette(Palette::snapshotLight());
      window->showModel(model_, CenterView::titleOf(model));
      window->resize(width, 800);
      window->show();
    }
    int pass = 0;
    for (const bool shown : {true, false, true}) {
      model.sidebarShown.set(shown);
      co_await sleep(0.9);
      if (QLayout* layout = window->layout()) layout->activate();
      co_await sleep(0.4);
      Toolbar* toolbar = window->toolbar();
      QWidget* button = nullptr;
      if (toolbar) {
        QAction* own = toolbar->sidebarAction();
        for (QAction* action : toolbar->actions()) {
          if (action == own) continue;
          if (action->text() == QStringLiteral("Sidebar") || action->objectName().contains(QStringLiteral("toggleSidebar")))
            places.sawSecondToggle();
        }
        button = own ? toolbar->widgetForAction(own) : nullptr;
        places.setStart(toolbarStart(*toolbar, *window));
      }
      // A button the toolbar moved into its extension menu has no visible widget of its own.
      if (button && button->isVisibleTo(window.get())) {
        const QPoint at = button->mapTo(window.get(), QPoint(0, 0));
        places.observe(width, shown, at.x(), at.x() + button->width());
      } else {
        places.observe(width, shown, std::nullopt);
      }
      if (width == 1320 && pass < 2) {
        // The status bar's widest line shows what is under way; a fetch caught in one run and
        // not in the next would make another picture.
        co_await waitForStatusAtRest(model_, 30);
        SnapshotDrawing::layOut(window.get());
        drawer_->keep(SnapshotDrawing::grab(window.get(), Palette::snapshotLight()),
                      std::string("toolbar-sidebar-") + (shown ? "shown" : "hidden") + ".png");
      }
      ++pass;
    }
    const LoopWatchdog::Unwatched hosting(SnapshotDrawing::hostingNotWatched);
    window->hide();
    window.reset();
  }
  model.sidebarShown.set(true);
  check("sidebar button: at the same place with the sidebar shown and hidden, at the toolbar's start, never in the "
        "“>>” menu",
        places.passed(), places.detail());
}

}  // namespace plimsa::ui::SelfCheck
