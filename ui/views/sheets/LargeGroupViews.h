// The tools for a group too large to fetch whole: the Update button's amount menu, the
// large-group menu (any part of the group: by dates, a gap, a paused fetch, counts, older
// posts, the header limit), the question before a large fetch, and the coverage bar over
// the group's stored ranges (the line over the list that holds it is CoverageLine). Menus are made afresh each time they open, so
// their titles, enabling and marks follow the model; every action is one call of the model's.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/GroupRecords.h"
#include "ui/views/sheets/Questions.h"

class QAction;
class QMenu;

namespace plimsa::ui {

class AppModel;

namespace UpdateAmountMenu {

inline constexpr const char* header = "Fetch and remember for this group";
struct Entry {
  std::string title;
  bool checked = false;
  // None for "Other amount…".
  std::optional<FetchAmount> amount;
  bool operator==(const Entry&) const = default;
};
// The seven fixed amounts and "Other amount…", marked against the selected group's amount.
std::vector<Entry> entries(const AppModel& model);
// Adds the section to `menu` before `before` (at the end when none); the actions it made.
std::vector<QAction*> fill(QMenu* menu, QAction* before, const std::shared_ptr<AppModel>& model,
                           std::function<void()> onOther);

}  // namespace UpdateAmountMenu

namespace LargeGroupMenu {

inline constexpr const char* header = "Any part of the group";
inline constexpr const char* limitNote = "Stops fetching when the group holds this many; nothing is removed";
inline constexpr std::size_t gapsListed = 12;
struct LimitChoice {
  const char* title;
  std::optional<std::int64_t> cap;
};
const std::vector<LimitChoice>& limitChoices();
// Adds the section to `menu` before `before` (at the end when none); the actions it made.
std::vector<QAction*> fill(QMenu* menu, QAction* before, const std::shared_ptr<AppModel>& model,
                           std::function<void()> onDates);
// Adds one entry per gap, the first twelve, each fetching its gap.
void fillGaps(QMenu* menu, const std::vector<StoredRange>& gaps, const std::shared_ptr<AppModel>& model);

}  // namespace LargeGroupMenu

// A gap's title: its dates ("d MMM yyyy" in the locale and time zone) or its article numbers,
// then ", about " and its header count.
std::string gapTitle(const StoredRange& gap);

namespace LargeFetchQuestion {
inline constexpr const char* title = "Fetch this many headers?";
// The question while the model holds a large fetch; none otherwise.
std::optional<Questions::Question> of(const AppModel& model);
}  // namespace LargeFetchQuestion

// CoverageBar: a capsule track with one mark per stored range, older numbers on the left.
class CoverageBar : public QWidget {
 public:
  static constexpr int barWidth = 120;
  static constexpr int barHeight = 8;
  struct Mark {
    double x = 0;
    double width = 0;
    bool operator==(const Mark&) const = default;
  };
  // The marks of `coverage` across `width` points. Server numbers are taken as doubles, so
  // no span or difference can overflow.
  static std::vector<Mark> marks(const GroupCoverage& coverage, double width);

  explicit CoverageBar(QWidget* parent = nullptr);
  void setCoverage(GroupCoverage coverage);
  const GroupCoverage& coverage() const noexcept { return coverage_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  GroupCoverage coverage_;
};

}  // namespace plimsa::ui
