// PageScript: what the FirstViews benchmarks' scripts share to drive the running program's
// window: its steps (PageSteps), whether a page is on show, a group's id by name, a click on
// a sidebar row and a group shown as list or cards.
#pragma once

#include <QListWidget>
#include <QObject>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "bench/PageSteps.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/app/session/AppSession.h"
#include "ui/views/window/MainWindow.h"
#include "ui/views/window/Sidebar.h"

namespace plimsa::bench {

class PageScript : public QObject {
 public:
  using Detail = ui::MainWindow::Detail;

  const std::map<std::string, PageFigure>& figures() const { return steps_->figures(); }
  const std::string& failure() const { return steps_->failure(); }

 protected:
  // `stuck` says what the program showed when a step never came up; `done` ends the run.
  PageScript(ui::MainWindow& window, ui::AppSession& session, std::function<std::string()> stuck,
             std::function<void()> done)
      : QObject(&window),
        window_(window),
        session_(session),
        steps_(new PageSteps(this, model().runtime().main, std::move(stuck), std::move(done))) {}

  ui::AppModel& model() const { return *session_.model(); }

  void add(std::string name, std::function<void()> begin, std::function<bool()> shown, bool page = true) {
    steps_->add(std::move(name), std::move(begin), std::move(shown), page);
  }
  std::string current() const { return steps_->current(); }

  bool shows(Detail detail) const {
    return window_.detail() == detail && !model().opening() && window_.detailView() &&
           window_.detailView()->isVisible();
  }

  // The group on show as `mode`, its switch done.
  bool showsGroup(std::optional<std::int64_t> group, Detail detail, ui::GroupViewMode mode) const {
    return group && model().sidebar() == ui::SidebarItem::ofGroup(*group) && model().viewMode() == mode &&
           shows(detail);
  }

  std::optional<std::int64_t> groupNamed(const std::string& name) const {
    for (const auto& group : model().groups()) {
      if (group.name == name) return group.id;
    }
    return std::nullopt;
  }

  void spawn(Task<void> task) { asio::co_spawn(model().runtime().main, std::move(task), asio::detached); }

  // A click on the sidebar's row of `item`, else the model's own selection of it.
  void pick(const ui::SidebarItem& item) {
    if (QListWidgetItem* row = window_.sidebar()->itemOf(item)) {
      window_.sidebar()->list()->setCurrentItem(row);
    } else {
      spawn(model().select(item, false));
    }
  }

  // The group selected (unless it is) and shown as `mode`.
  void showGroup(std::optional<std::int64_t> group, ui::GroupViewMode mode) {
    if (!group) return;
    auto* m = &model();
    const bool there = m->sidebar() == ui::SidebarItem::ofGroup(*group);
    spawn([](ui::AppModel* m, std::int64_t group, ui::GroupViewMode mode, bool there) -> Task<void> {
      if (!there) co_await m->select(ui::SidebarItem::ofGroup(group), false);
      co_await m->setViewMode(mode);
    }(m, *group, mode, there));
  }

  ui::MainWindow& window_;
  ui::AppSession& session_;

 private:
  PageSteps* steps_;
};

}  // namespace plimsa::bench
