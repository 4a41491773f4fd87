// StatusBar: the one-line bar at the foot of the centre area. From left to right: whether
// the main news server can be reached (a coloured dot, the door sentence, "Try again"), what
// happens to the selected group (its running header fetch, or its last note), how many sets
// the list holds, and the connections' activity, whose button opens the activity panel in a
// popover. Four levels of detail, of which the most detailed that fits the width shows; the
// door sentence is on every one, cut short where the room is short. It keeps no state:
// everything comes from the application model.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/db/HeaderProgress.h"
#include "core/net/activity/ActivityRecords.h"
#include "ui/model/app/AppModelTypes.h"
#include "ui/model/observe/Watcher.h"
#include "ui/views/status/ActivityPopover.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace plimsa::ui {

class ActivityButton;
class ActivityPanel;
class AppModel;
class ElidedLabel;
class ViewThatFits;

class StatusLine : public QWidget {
 public:
  // What one line reads from the model.
  struct Inputs {
    DoorState::Kind door = DoorState::Kind::unknown;
    std::string doorSentence;
    bool engine = false;
    bool group = false;
    std::optional<HeaderProgress> progress;
    std::optional<std::string> flash;
    std::optional<std::string> note;
    std::optional<std::string> upkeepNote;
    std::int64_t listCount = 0;
    // The list shows its sets grouped by title: its count is of titles.
    bool titles = false;
    // The activity line shows a warning.
    bool warning = false;
    // Seconds since 1970, for the retry time of a fetch whose connection is down.
    std::int64_t now = 0;
  };
  enum class Dot { green, orange, red };
  struct Note {
    std::string text;
    // The flash is cut in the middle; notes at the end, in the secondary tone.
    bool flash = false;
    bool operator==(const Note&) const = default;
  };
  // What one line shows at a level (0 full, 1 without the secondary texts, 2 narrow, 3 the
  // narrowest: the activity without its time left).
  static constexpr int levels = 4;
  struct Content {
    Dot dot = Dot::orange;
    std::string dotHelp;
    std::optional<std::string> sentence;
    bool tryAgain = false;
    std::optional<Note> note;
    // The fetch's share from 0 to 1, and the bar's width; none without a bar.
    std::optional<double> bar;
    int barWidth = 0;
    std::optional<std::string> count;
    std::optional<std::string> progressLine;
    std::optional<std::string> setCount;
    bool activity = false;
    bool operator==(const Content&) const = default;
  };
  static Content contentOf(const Inputs& in, int level);
  static Dot dotOf(DoorState::Kind door);

  StatusLine(int level, QWidget* parent = nullptr);
  int level() const noexcept { return level_; }
  void setContent(const Content& content, const ActivitySnapshot& snapshot, const std::optional<std::string>& group,
                  std::int64_t bytesLeft);
  const Content& content() const noexcept { return content_; }
  // The least width at which this line is worth showing rather than a narrower level: every
  // part whole but the door sentence and the progress line, which may give way down to a
  // readable start. The notes are sentences and stay whole.
  int enoughWidth() const;
  // As narrow as the line can be: the room the activity keeps while there is room is no
  // least width.
  QSize minimumSizeHint() const override;

  QWidget* dot() const noexcept { return dot_; }
  ElidedLabel* sentence() const noexcept { return sentence_; }
  QPushButton* tryAgain() const noexcept { return tryAgain_; }
  ElidedLabel* note() const noexcept { return note_; }
  QProgressBar* bar() const noexcept { return bar_; }
  QLabel* count() const noexcept { return count_; }
  ElidedLabel* progressLine() const noexcept { return progressLine_; }
  QLabel* setCount() const noexcept { return setCount_; }
  ActivityButton* activity() const noexcept { return activity_; }

  // Set by the bar: the buttons' actions.
  std::function<void()> onTryAgain;
  std::function<void()> onActivity;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The activity's warning is a sentence: it keeps its whole width while the door sentence
  // and the progress line can give theirs, and gives way only when they have none left.
  void keepActivityRoom();
  // How much of the activity's least width is the room kept for it.
  int keptForActivity() const;

  int level_;
  Content content_;
  QWidget* dot_;
  ElidedLabel* sentence_;
  QPushButton* tryAgain_;
  ElidedLabel* note_;
  QProgressBar* bar_;
  QLabel* count_;
  ElidedLabel* progressLine_;
  QLabel* setCount_;
  ActivityButton* activity_;
};

class StatusBar : public QWidget {
 public:
  static constexpr int padX = 14;
  static constexpr int padY = 6;
  // Where it stands at a page's foot: off the page's sides and bottom, and below the content.
  static constexpr int footSides = 12;
  static constexpr int footAbove = 4;
  static constexpr int footBelow = 8;

  explicit StatusBar(QWidget* parent = nullptr);
  ~StatusBar() override;

  void bind(const std::shared_ptr<AppModel>& model);
  // Shows this snapshot instead of the live one (the self-check's pictures); none: the live one.
  void setOverride(std::optional<ActivitySnapshot> snapshot);

  ViewThatFits* levels() const noexcept { return levels_; }
  StatusLine* line(int level) const;
  // The line on show.
  StatusLine* shown() const;
  // The activity popover while it is up.
  QFrame* popover() const noexcept { return popover_.frame(); }
  ActivityPanel* panel() const noexcept { return popover_.panel(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply(AppModel& model);

  ViewThatFits* levels_;
  ActivityPopover popover_{this};
  std::optional<ActivitySnapshot> override_;
  std::weak_ptr<AppModel> model_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
