// The activity of the news-server connections, from the engine's snapshots: ActivityLine, a
// one-line summary (a warning, the rate, the time left, the connections in use);
// ActivityButton, a plain button whose label is that line and which turns a flag over; and
// ActivityPanel, the panel the flag shows: a summary, warnings, login problems, one line per
// header fetch and a table of every open connection. Every text comes from ActivityWords or
// the snapshot; nothing here computes a rate or a time.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/net/activity/ActivityRecords.h"
#include "ui/model/activity/ActivityWords.h"
#include "ui/model/observe/Watcher.h"

class QGridLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace plimsa::ui {

class AppModel;
class ElidedLabel;
class SymbolLabel;

class ActivityLine : public QWidget {
 public:
  // What the line shows for a snapshot at a level (2 is narrow).
  struct Content {
    std::optional<ActivityWords::Warning> warning;
    std::optional<std::string> rate;
    std::optional<std::string> timeLeft;
    std::string connections;
    // No connection is in use: the connection text is dimmed.
    bool idle = false;
    bool operator==(const Content&) const = default;
  };
  static Content contentOf(const ActivitySnapshot& snapshot, const std::optional<std::string>& group,
                           std::int64_t downloadBytesLeft, int level);
  static constexpr const char* connectionSymbol = "point.3.connected.trianglepath.dotted";
  static constexpr const char* hint = "Shows what each connection is doing";

  explicit ActivityLine(QWidget* parent = nullptr);
  void setContent(const Content& content);
  const Content& content() const noexcept { return content_; }
  ElidedLabel* warning() const noexcept { return warning_; }

 private:
  Content content_;
  SymbolLabel* warningSymbol_;
  ElidedLabel* warning_;
  QLabel* rate_;
  QLabel* timeLeft_;
  SymbolLabel* connectionSymbol_;
  QLabel* connections_;
};

class ActivityButton : public QAbstractButton {
 public:
  static constexpr const char* help = "Show what each connection is doing";
  // `toggle` turns the flag the button stands for over.
  explicit ActivityButton(std::function<void()> toggle, QWidget* parent = nullptr);
  ActivityLine* line() const noexcept { return line_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The help at `point` of the button: over the warning its whole text (the line takes no
  // pointer events of its own), elsewhere what pressing does.
  QString helpAt(QPoint point) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  ActivityLine* line_;
};

class ActivityPanel : public QWidget {
 public:
  static constexpr int width = 560;
  // Up to this many connections stand in the panel; more scroll in an area this high.
  static constexpr int unscrolledRows = 18;
  static constexpr int scrollHeight = 420;
  static constexpr const char* noConnection = "No connection is open.";

  // A header job's line: "Headers of <group>: 1,000 of 2,000 numbers asked, 950 headers
  // received", then ", " and its note, its time range or its seconds left when it has one.
  static std::string jobLine(const HeaderJobActivity& job);
  // A connection row's tone: orange when stalled, else secondary while idle.
  enum class Tone { primary, secondary, orange };
  static Tone toneOf(const ConnectionActivity& connection);

  explicit ActivityPanel(QWidget* parent = nullptr);
  ~ActivityPanel() override;
  // Follows the model's activity snapshot.
  void bind(const std::shared_ptr<AppModel>& model);
  void setSnapshot(const ActivitySnapshot& snapshot);

  // ---- For the tests.
  // Every text shown above the divider, in order.
  std::vector<std::string> lines() const;
  // The red lines of login problems.
  int loginProblemLines() const;
  QGridLayout* grid() const noexcept { return grid_; }
  QScrollArea* scrollArea() const noexcept { return scroll_; }
  // The table's cells of a row (0 is the header row), left to right.
  std::vector<QLabel*> row(int index) const;

 private:
  QVBoxLayout* content_;
  QWidget* body_ = nullptr;
  QGridLayout* grid_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  std::vector<QWidget*> lines_;
  int loginProblems_ = 0;
  std::optional<ActivitySnapshot> shown_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
