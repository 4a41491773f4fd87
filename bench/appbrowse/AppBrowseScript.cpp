/*
 * Plays a fixed list of steps against the open window and writes what it measured to the report
 * file. The constructor fills the list and starts a timer; each tick begins the current step once,
 * then asks whether it is done, and goes straight on to the next when it is. Meanwhile the event
 * filter notes the first paints, and the first step waits for one of them. Moves leave their
 * target in wanted_, which arrived() compares with the knob. Figures gather in report_ until
 * finish() writes them, after the last step or at one that ran out of time, and then signals the
 * process to quit.
 */
#include "bench/appbrowse/AppBrowseScript.h"

#include <QEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "bench/HeapPeak.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/app/session/AppSession.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/views/window/MainWindow.h"
#include "ui/views/window/Sidebar.h"
#include "ui/views/window/Toolbar.h"
#include "ui/views/center/BrowserTable.h"
#include "ui/views/center/PlimsaTableView.h"

namespace plimsa::bench {
namespace {

// These names must match the groups' full names. A group that is not found gives no error of its
// own: its step waits until the time limit.
constexpr const char* kLibraryGroup = "alt.binaries.bench.library";
constexpr const char* kArchivedGroup = "alt.binaries.bench.archived";
constexpr const char* kSearch = "beach sunset";
constexpr int kScrollSteps = 100;
// Places a user jumps to with the knob, as shares of the list.
constexpr double kJumps[] = {0.37, 0.81, 0.05, 0.63, 0.22};
// A step that has not settled by then ends the run: the program is stuck, not slow.
constexpr std::int64_t kStepLimitNanos = 60'000'000'000;

}  // namespace

// A line such as "VmHWM:   1234 kB" gives 1234 * 1024 = 1263616, as stoll skips the blanks and
// stops at the unit. The colon in the comparison keeps a name from matching a longer one, and a
// field that is absent gives 0.
std::int64_t AppBrowseScript::statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

std::int64_t AppBrowseScript::monotonicNanos() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // The seconds are widened before they are multiplied, so the product is worked out in 64 bits.
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// With several threads at work this clock can run faster than monotonicNanos, so a difference here
// may exceed the wall time of the same span.
std::int64_t AppBrowseScript::processCpuNanos() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The window is the parent, so the script is deleted with it; the session is held by reference and
// must stay alive as long as steps run.
AppBrowseScript::AppBrowseScript(ui::MainWindow& window, ui::AppSession& session, std::string reportPath,
                                 std::int64_t mainAt, std::int64_t mainCpu)
    : QObject(&window), window_(window), session_(session), reportPath_(std::move(reportPath)) {
  report_["main_at_ns"] = std::to_string(mainAt);
  report_["main_cpu_ns"] = std::to_string(mainCpu);
  report_["window_open_at_ns"] = std::to_string(monotonicNanos());
  report_["window_open_cpu_ns"] = std::to_string(processCpuNanos());
  window_.installEventFilter(this);
  // This step only waits, as eventFilter sets the time. The memory reading after it therefore
  // describes a program that has shown its first list.
  steps_.push_back({"first window", [] {}, [this] { return firstWindow_ != 0; }});
  steps_.push_back({"start memory", [this] { noteMemory("start"); }, [] { return true; }});
  // Scrolls and jumps act on whatever list is shown and do not open a group, so the start group's
  // steps must come before the archived group is opened.
  addScroll(kLibraryGroup, kScrollSteps);
  addJumps(kLibraryGroup);
  addOpen(kArchivedGroup, "archive_window");
  addScroll(kArchivedGroup, kScrollSteps);
  addJumps(kArchivedGroup);
  // The two functions of the step are separate objects that outlive this constructor, so they
  // share the start time through a pointer.
  auto searchStarted = std::make_shared<std::int64_t>(0);
  steps_.push_back({"search",
                    [this, searchStarted] {
                      *searchStarted = monotonicNanos();
                      window_.toolbar()->searchField()->setText(QString::fromUtf8(kSearch));
                    },
                    [this, searchStarted] {
                      const auto group = groupNamed(kArchivedGroup);
                      ui::BrowserModel* b = browser();
                      // Until the model reports this search as applied, the rows are still those
                      // of the unfiltered list, and the step would end too early.
                      if (!group || !b || b->appliedSearch() != kSearch || b->isOpening()) return false;
                      // A search without hits is a valid end, but shownAndLoaded refuses an empty
                      // list, so it is asked only when there are rows.
                      if (b->rowCount() > 0 && !shownAndLoaded(*group)) return false;
                      paintNow();
                      report_["search_ns"] = std::to_string(monotonicNanos() - *searchStarted);
                      report_["search_rows"] = std::to_string(b->rowCount());
                      return true;
                    }});
  steps_.push_back({"browse memory", [this] { noteMemory("browse"); }, [] { return true; }});
  // The table may not exist yet; tick() calls this again each time, which also catches a table
  // made later.
  watchTable();
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  // Steps are checked every 2 ms, so a measured time can be late by about that much.
  timer_.start(2);
}

void AppBrowseScript::addScroll(const std::string& group, int steps) {
  // Both ends are included: 100 steps give 101 positions, from 0.00 to 1.00.
  for (int k = 0; k <= steps; ++k) {
    const double share = static_cast<double>(k) / steps;
    steps_.push_back({group + " scroll " + std::to_string(k), [this, share] { moveTo(share); },
                      [this, group] {
                        const auto id = groupNamed(group);
                        // Loaded rows alone prove nothing, as those of the old position may still
                        // be on screen; the list must have arrived too.
                        if (!id || !arrived() || !shownAndLoaded(*id)) return false;
                        paintNow();
                        return true;
                      }});
  }
}

void AppBrowseScript::addJumps(const std::string& group) {
  for (const double share : kJumps) {
    // to_string writes six decimals, so a failed jump is reported with a name ending in "jump
    // 0.370000".
    steps_.push_back({group + " jump " + std::to_string(share), [this, share] { moveTo(share); },
                      [this, group] {
                        const auto id = groupNamed(group);
                        if (!id || !arrived() || !shownAndLoaded(*id)) return false;
                        paintNow();
                        return true;
                      }});
  }
}

void AppBrowseScript::addOpen(const std::string& group, const std::string& key) {
  auto started = std::make_shared<std::int64_t>(0);
  steps_.push_back({"open " + group,
                    [this, group, started] {
                      *started = monotonicNanos();
                      const auto id = groupNamed(group);
                      ui::Sidebar* sidebar = window_.sidebar();
                      // Without the group or its sidebar item nothing is selected, and the step
                      // then fails at the time limit.
                      QListWidgetItem* item = id ? sidebar->itemOf(ui::SidebarItem::ofGroup(*id)) : nullptr;
                      if (item) sidebar->list()->setCurrentItem(item);
                    },
                    [this, group, key, started] {
                      const auto id = groupNamed(group);
                      if (!id || !shownAndLoaded(*id)) return false;
                      paintNow();
                      report_[key + "_ns"] = std::to_string(monotonicNanos() - *started);
                      return true;
                    }});
}

void AppBrowseScript::noteMemory(const std::string& key) {
  report_[key + "_hwm_bytes"] = std::to_string(statusBytes("VmHWM"));
  report_[key + "_rss_bytes"] = std::to_string(statusBytes("VmRSS"));
  // What the resident memory is made of: the process's own pages (heap, stacks, SQLite's
  // caches) against pages of mapped files (the archive's blocks, the libraries).
  report_[key + "_anon_bytes"] = std::to_string(statusBytes("RssAnon"));
  report_[key + "_file_bytes"] = std::to_string(statusBytes("RssFile"));
  report_[key + "_heap_bytes"] = std::to_string(heapInUse());
}

// Null when the centre holds no table of this type. The result is fetched afresh on each use,
// because the table can be replaced.
ui::BrowserTable* AppBrowseScript::table() const {
  return dynamic_cast<ui::BrowserTable*>(window_.center()->table());
}

ui::BrowserModel* AppBrowseScript::browser() const {
  const auto& model = session_.model();
  return model ? model->browser().get() : nullptr;
}

std::optional<std::int64_t> AppBrowseScript::groupNamed(const std::string& name) const {
  const auto& model = session_.model();
  if (!model) return std::nullopt;
  for (const auto& row : model->groups()) {
    if (row.name == name) return row.id;
  }
  return std::nullopt;
}

// Rows are tested from the first to the last one in view, so the cost depends on the window's
// height and not on the list's length.
bool AppBrowseScript::shownAndLoaded(std::int64_t group) const {
  ui::BrowserTable* t = table();
  ui::BrowserModel* b = browser();
  if (!t || !b || !t->isVisible() || b->groupID() != group || b->isOpening() || b->rowCount() == 0) return false;
  QTableView* view = t->table();
  const int first = view->rowAt(0);
  if (first < 0) return false;
  int last = view->rowAt(view->viewport()->height() - 1);
  // A list that ends above the bottom edge has no row there, so the last row of the list is taken,
  // capped to fit an int.
  if (last < 0) last = static_cast<int>(std::min<std::int64_t>(b->rowCount(), 1'000'000'000)) - 1;
  for (int r = first; r <= last; ++r) {
    const auto row = b->row(r, false);
    // Only rows of the set kind carry a record to wait for; other kinds count as loaded.
    if (row.kind == ui::BrowserRow::Kind::set && !row.set) return false;
  }
  return true;
}

void AppBrowseScript::moveTo(double share) {
  // The target is stored even when there is no table, so arrived() and the failure report know
  // what was asked for.
  wanted_ = share;
  ui::BrowserTable* t = table();
  if (!t) return;
  if (t->knobMoved(share)) return;
  // A list held whole scrolls with the table's own bar.
  QScrollBar* bar = t->table()->verticalScrollBar();
  // With a bar from 0 to 200, a share of 0.37 sets it to 74.
  bar->setValue(bar->minimum() + static_cast<int>(std::lround(share * (bar->maximum() - bar->minimum()))));
}

bool AppBrowseScript::arrived() const {
  ui::BrowserTable* t = table();
  ui::BrowserModel* b = browser();
  if (!t || !b) return false;
  // The plain scroll bar takes its value at once, so only a windowed list has a move to wait for.
  if (!t->windowed()) return true;
  if (b->isMoving()) return false;
  const auto knob = t->knobPosition();
  // The knob may stand slightly off the target: for 0.37, a knob at 0.365 is accepted and one at
  // 0.35 is not.
  return knob && std::abs(knob->first - wanted_) < 0.01;
}

void AppBrowseScript::paintNow() {
  if (ui::BrowserTable* t = table()) {
    // repaint() draws before it returns, whereas update() would only queue the paint and leave it
    // out of the measured time.
    t->table()->viewport()->repaint();
    ++frames_;
  }
}

void AppBrowseScript::watchTable() {
  // Comparing the viewports avoids installing the filter again on each tick and notices a new
  // table.
  if (ui::BrowserTable* t = table(); t && t->table()->viewport() != watchedViewport_) {
    watchedViewport_ = t->table()->viewport();
    watchedViewport_->installEventFilter(this);
  }
}

bool AppBrowseScript::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint) {
    if (watched == &window_ && firstPaint_ == 0) firstPaint_ = monotonicNanos();
    if (watched == watchedViewport_ && firstWindow_ == 0) {
      const auto group = groupNamed(kLibraryGroup);
      // Early paints may show an empty or half-loaded list, so each one is tested until the rows
      // are there. The filter runs before the view handles the event, so the time is that of the
      // paint's start.
      if (group && shownAndLoaded(*group)) {
        firstWindow_ = monotonicNanos();
        report_["first_window_cpu_ns"] = std::to_string(processCpuNanos());
      }
    }
  }
  // The event is passed on, so watching does not change what the window does.
  return QObject::eventFilter(watched, event);
}

void AppBrowseScript::tick() {
  if (finished_) return;
  const auto& model = session_.model();
  if (engineReady_ == 0 && model && model->engine()) engineReady_ = monotonicNanos();
  watchTable();
  // The count is sampled once per tick, so a peak between two ticks is missed.
  if (ui::BrowserModel* b = browser()) mostRowsHeld_ = std::max(mostRowsHeld_, b->cachedSetRows());
  const std::int64_t now = monotonicNanos();
  // Steps that are done at once follow each other within one tick, and all of them use the time
  // read above as their start.
  while (at_ < steps_.size()) {
    Step& step = steps_[at_];
    if (!begun_) {
      begun_ = true;
      stepStarted_ = now;
      step.begin();
    }
    if (!step.done()) {
      // The limit is looked at only after the step has said it is not done, so a step that settles
      // late still passes.
      if (now - stepStarted_ > kStepLimitNanos) finish(step.name);
      return;
    }
    ++at_;
    begun_ = false;
  }
  finish("");
}

void AppBrowseScript::finish(const std::string& failure) {
  finished_ = true;
  timer_.stop();
  report_["first_window_at_ns"] = std::to_string(firstWindow_);
  report_["first_paint_at_ns"] = std::to_string(firstPaint_);
  report_["engine_at_ns"] = std::to_string(engineReady_);
  report_["frames"] = std::to_string(frames_);
  report_["rows_held_most"] = std::to_string(mostRowsHeld_);
  // The index equals the number of finished steps, 217 on a full run; after a failure it is also
  // the index of the step that hung.
  report_["steps_done"] = std::to_string(at_);
  if (!failure.empty()) {
    report_["failed"] = failure;
    // Where the list stood, to tell a stuck program from a script that asks the impossible.
    ui::BrowserTable* t = table();
    ui::BrowserModel* b = browser();
    report_["stuck_wanted"] = std::to_string(wanted_);
    // Without a table or a model there is no position to describe, and the report holds only the
    // target.
    if (t && b) {
      const auto knob = t->knobPosition();
      report_["stuck_knob"] = knob ? std::to_string(knob->first) : "none";
      report_["stuck_moving"] = std::to_string(b->isMoving());
      report_["stuck_opening"] = std::to_string(b->isOpening());
      report_["stuck_rows"] = std::to_string(b->rowCount());
      report_["stuck_top"] = std::to_string(t->table()->rowAt(0));
      report_["stuck_visible"] = std::to_string(t->isVisible());
      if (const auto& band = b->band()) {
        report_["stuck_band"] = std::to_string(band->start) + "+" + std::to_string(band->size) + "/" +
                                std::to_string(band->total);
      }
      std::string unloaded;
      // rowAt gives -1 when no row is there, so the search for missing records then starts at row
      // 0. It covers at most 40 rows.
      const int first = std::max(t->table()->rowAt(0), 0);
      for (int r = first; r < first + 40 && r < b->rowCount(); ++r) {
        const auto row = b->row(r, false);
        if (row.kind == ui::BrowserRow::Kind::set && !row.set) unloaded += std::to_string(r) + " ";
      }
      report_["stuck_unloaded"] = unloaded;
    }
  }
  {
    // The block closes the file before the signal below is sent, so the report is handed over
    // before the program starts to quit. Opening it this way replaces any earlier content.
    std::ofstream out(reportPath_);
    for (const auto& [key, value] : report_) out << key << "=" << value << "\n";
  }
  // The program's own quit path, as the desktop's session manager takes it.
  ::kill(::getpid(), SIGTERM);
}

}  // namespace plimsa::bench
