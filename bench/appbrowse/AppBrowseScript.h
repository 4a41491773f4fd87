// AppBrowseScript: a user browsing the running program, played against its main window from
// inside the process (the benchmark's own program, never the shipped one). It notes when the
// list of the group shown at start is first painted with its rows, scrolls that list from
// top to bottom, jumps to five places, opens the archived group from the sidebar, does the
// same there, runs one search from the toolbar's field, and then writes what it saw as
// "key=value" lines to the report file and quits through the program's own quit path.
//
// It works in steps on a timer of the event loop: each step moves the list and waits until
// the rows on screen are loaded and painted. A step that never settles ends the run with
// "failed=" and the step's name.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plimsa::ui {
class AppSession;
class BrowserModel;
class BrowserTable;
class MainWindow;
}  // namespace plimsa::ui

namespace plimsa::bench {

class AppBrowseScript : public QObject {
 public:
  // `mainAt`, `mainCpu`: when the program's main() began (monotonicNanos) and the processor
  // time spent by then (processCpuNanos).
  AppBrowseScript(ui::MainWindow& window, ui::AppSession& session, std::string reportPath, std::int64_t mainAt,
                  std::int64_t mainCpu);

  // CLOCK_MONOTONIC in nanoseconds: comparable with the parent's clock across the spawn.
  static std::int64_t monotonicNanos();
  // The processor time of the whole process so far (every thread), in nanoseconds.
  static std::int64_t processCpuNanos();
  // A field of /proc/self/status in bytes ("VmHWM", "VmRSS").
  static std::int64_t statusBytes(const std::string& field);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Step {
    std::string name;
    // Starts the step; called once.
    std::function<void()> begin;
    // True once the step is done.
    std::function<bool()> done;
  };

  void tick();
  // Watches the list table's paints (the table is made anew with a new model).
  void watchTable();
  void finish(const std::string& failure);
  ui::BrowserTable* table() const;
  ui::BrowserModel* browser() const;
  std::optional<std::int64_t> groupNamed(const std::string& name) const;
  // The list of `group` is on screen, not opening, and every row in view has its record.
  bool shownAndLoaded(std::int64_t group) const;
  // Moves the list so that its top stands at `share` (0 top, 1 bottom) of the whole list.
  void moveTo(double share);
  bool arrived() const;
  // Paints the list now, counting the frame.
  void paintNow();
  void addScroll(const std::string& group, int steps);
  void addJumps(const std::string& group);
  void addOpen(const std::string& group, const std::string& key);
  void noteMemory(const std::string& key);

  ui::MainWindow& window_;
  ui::AppSession& session_;
  std::string reportPath_;
  QTimer timer_;
  std::vector<Step> steps_;
  std::size_t at_ = 0;
  bool begun_ = false;
  std::int64_t stepStarted_ = 0;
  std::int64_t lastProgress_ = 0;
  // The first paint of the start group's list with its rows loaded.
  std::int64_t firstWindow_ = 0;
  // The first paint of the main window, whatever it showed.
  std::int64_t firstPaint_ = 0;
  // When the application model first had its engine.
  std::int64_t engineReady_ = 0;
  QObject* watchedViewport_ = nullptr;
  double wanted_ = 0;
  std::int64_t frames_ = 0;
  std::int64_t mostRowsHeld_ = 0;
  std::map<std::string, std::string> report_;
  bool finished_ = false;
};

}  // namespace plimsa::bench
