// AddGroupSheet: finds newsgroups among the names the library stores while the user types
// (one search 0.15 s after the last key, at most 300 rows), asks the main news server for
// names on request, shows that request's progress or failure, and subscribes a listed group
// or adds a complete name. The wait and the poll that fills an empty list while names arrive
// are tasks on the model's main executor, on the model's clock; a cancelled search never
// writes the rows. Shown while the model's showAddGroup is raised; Done lowers it.
#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/GroupRecords.h"
#include "ui/model/base/ModelTask.h"
#include "ui/model/observe/Watcher.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace plimsa::ui {

class AppModel;
class SignLine;

class AddGroupSheet : public QDialog {
 public:
  static constexpr int margin = 18;
  static constexpr double searchWait = 0.15;
  static constexpr double pollSeconds = 0.3;

  AddGroupSheet(std::shared_ptr<AppModel> model, QWidget* parent);
  ~AddGroupSheet() override;

  // Done, also Escape: the progress goes and the flag is lowered.
  void reject() override;

  // The rules, from the sheet's state.
  static std::string trimmed(std::string_view text);
  static std::string emptyText(bool fetching, const std::string& trimmedText, bool hideEmpty);
  static std::optional<std::string> nameToAdd(const std::string& trimmedText, const std::vector<GroupRow>& results);
  static std::string askLabel(std::string_view typed);
  // The line under a full list; none below the model's limit.
  static std::optional<std::string> caption(std::size_t rows);

  const std::vector<GroupRow>& results() const noexcept { return results_; }
  std::int64_t searches() const noexcept { return searches_; }
  bool fetching() const noexcept { return fetching_; }

  void returnPressed();
  void ask();
  void addByName();

 private:
  struct SearchKey {
    std::string text;
    GroupListSort sort;
    bool hideEmpty;
    std::int64_t reload;
    bool operator==(const SearchKey&) const = default;
  };

  SearchKey key() const;
  void keyChanged();
  void runSearch();
  void reloadNow();
  void draw();
  void drawRows();
  void drawProgress(AppModel& model);

  std::shared_ptr<AppModel> model_;
  std::string text_;
  std::vector<GroupRow> results_;
  bool fetching_ = false;
  GroupListSort sort_ = GroupListSort::name;
  bool hideEmpty_ = false;
  std::int64_t reload_ = 0;
  std::optional<std::string> shownText_;
  std::optional<SearchKey> running_;
  ModelTask search_;
  ModelTask poll_;
  std::int64_t searches_ = 0;

  QLineEdit* field_;
  QComboBox* sortChoice_;
  QCheckBox* hideEmptyBox_;
  QWidget* list_;
  QVBoxLayout* rows_;
  QLabel* empty_;
  QLabel* caption_;
  QLabel* progress_;
  QLabel* hint_;
  SignLine* error_;
  QPushButton* askButton_;
  QPushButton* addByName_;
  QPushButton* done_ = nullptr;
  Watcher watcher_;
};

}  // namespace plimsa::ui
