// Sidebar: the left column of the main window. A source list from which the user picks what
// the centre shows (Search, Home, one subscribed group, Downloads, Saved), sorts the groups,
// removes one (its context menu) and opens the add-group sheet; below the list the header
// move note, the sample badge or the demo note. It keeps no state: the selection shown is
// the model's `sidebar`, and choosing a row asks the model to select it.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/GroupRecords.h"
#include "core/engine/HeaderMove.h"
#include "ui/model/app/AppModelTypes.h"
#include "ui/model/observe/Watcher.h"
#include "ui/model/settings/DemoEnvironment.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QToolButton;

namespace plimsa::ui {

class AppModel;
class HeaderMoveNote;
class SampleBadge;

class Sidebar : public QWidget {
 public:
  static constexpr const char* demoNoteText =
      "Demo mode: made-up posts from a stand-in news server inside this app. No network is used and nothing is "
      "saved.";

  explicit Sidebar(QWidget* parent = nullptr);
  ~Sidebar() override;

  // Follows `model` from now on; none shows nothing.
  void bind(const std::shared_ptr<AppModel>& model);

  // The titles of the rows from top to bottom for these groups.
  static std::vector<std::string> rowTitles(const std::vector<GroupRow>& groups);
  // A group row's trailing item: "Removing…" while it is removed, else the spinner while a
  // fetch of it runs (`spinner` set, text empty), else its set count when it has sets.
  struct Trailing {
    QString text;
    bool spinner = false;
    QString tip;  // what the number counts
    bool operator==(const Trailing&) const = default;
  };
  // `count`: the rows of the group's list; `tip` says what they are.
  static Trailing trailingOf(bool removing, bool refreshing, std::int64_t count, const std::string& tip);
  // The Downloads row's badge for this many active downloads: the plain number, empty for none.
  static QString badgeText(int active);

  // ---- What the list shows, for tests and the self-check.
  QListWidget* list() const noexcept { return list_; }
  std::vector<std::string> shownTitles() const;
  // The row of a sidebar item; none when it is not listed.
  QListWidgetItem* itemOf(const SidebarItem& item) const;
  // The trailing text of a group's row ("Removing…", the set count); empty for none.
  QString trailingText(std::int64_t group) const;
  // The group's row shows the fetch spinner.
  bool spinning(std::int64_t group) const;
  // The group's second line, empty when it has none.
  QString captionText(std::int64_t group) const;
  QString downloadsBadge() const;
  QToolButton* sortButton() const noexcept { return sortButton_; }
  QToolButton* addGroupButton() const noexcept { return addGroup_; }
  // The context menu of a group's row, made afresh.
  QMenu* groupMenu(std::int64_t group);

  // The foot below the list: a move note while `move` is set, then the sample badge or the
  // demo note for the environment's kind. The model pass sets it; it is public so that a
  // picture can show a move, which only an engine's run starts.
  void showFoot(const std::optional<HeaderMove>& move, std::optional<DemoEnvironment::Kind> kind);
  HeaderMoveNote* moveNote() const noexcept { return moveNote_; }
  SampleBadge* sampleBadge() const noexcept { return sampleBadge_; }
  QLabel* demoNote() const noexcept { return demoNote_; }

 private:
  struct GroupLine;
  class Row;

  void apply(AppModel& model);
  void rebuild(AppModel& model);
  void selectShown(const std::optional<SidebarItem>& selected);
  void userSelected();
  Row* rowOf(std::int64_t group) const;
  QListWidgetItem* addRow(Row* row, std::optional<SidebarItem> tag);
  QListWidgetItem* addPlain(QWidget* widget);

  QListWidget* list_;
  QWidget* foot_;
  QToolButton* sortButton_ = nullptr;
  QToolButton* addGroup_ = nullptr;
  Row* downloads_ = nullptr;
  HeaderMoveNote* moveNote_ = nullptr;
  SampleBadge* sampleBadge_ = nullptr;
  QLabel* demoNote_ = nullptr;
  // The ids and names of the groups the rows were made for.
  std::vector<std::pair<std::int64_t, std::string>> shownGroups_;
  std::optional<int> shownSort_;
  bool applying_ = false;
  std::weak_ptr<AppModel> model_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
