// TextPostsModel: the list of a group's text posts (the plain articles that carry no files),
// newest first, a thousand at a time: the next page is loaded as the list is scrolled within
// 200 rows of its end, and stepping the selection past the loaded posts loads more. Each
// page continues from the last loaded post's date and article number, never from an offset.
//
// Confined to the main executor. Each open starts a new generation; answers of a replaced
// open are dropped. Held by a shared_ptr (make): the load-ahead tasks hold it weakly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/concurrency/Task.h"
#include "core/db/HeaderProgress.h"
#include "ui/model/base/ModelRuntime.h"
#include "ui/model/observe/Observed.h"
#include "ui/model/reader/TextPostSource.h"

namespace plimsa::ui {

class TextPostsModel : public std::enable_shared_from_this<TextPostsModel> {
 public:
  static constexpr std::int64_t pageSize = 1000;
  // A row this close to the end of the loaded posts loads the next page.
  static constexpr std::int64_t loadAhead = 200;

  static std::shared_ptr<TextPostsModel> make(ModelRuntime runtime);
  explicit TextPostsModel(ModelRuntime runtime);
  TextPostsModel(const TextPostsModel&) = delete;
  TextPostsModel& operator=(const TextPostsModel&) = delete;

  // ---- Observed.
  const std::optional<std::int64_t>& groupID() const { return groupID_.get(); }
  const std::vector<TextPost>& posts() const { return posts_.get(); }
  // The group's stored text posts; never below the loaded ones once a page has come.
  std::int64_t total() const { return total_.get(); }
  // No further page will be loaded.
  bool atEnd() const { return atEnd_.get(); }
  // Raised when the list is reset, a page arrives or fails, or the model moves the selection.
  std::int64_t revision() const { return revision_.get(); }
  const std::optional<std::string>& errorText() const { return errorText_.get(); }
  const std::optional<std::int64_t>& selected() const { return selected_.get(); }
  void setSelected(std::optional<std::int64_t> row) { selected_.set(row); }

  // Not observed: raised with revision whenever the selection is moved other than by the user.
  std::int64_t selectionMoves() const noexcept { return selectionMoves_; }
  // The post at the selected row; none without a selection or outside the list.
  std::optional<TextPost> selectedPost() const;

  // Lists the group's posts (none without an engine or a group).
  Task<void> open(std::shared_ptr<TextPostSource> engine, std::optional<std::int64_t> group);
  // The next page, when one is due.
  Task<void> loadMore();
  // The list view shows the row: near the end, the next page is loaded.
  void rowShown(std::int64_t row);
  // Moves the selection by `delta` rows (loading more past the end); the post selected, or
  // none when the move leaves the list.
  Task<std::optional<TextPost>> step(std::int64_t delta);
  // The caller moved the selection and wants the list to follow.
  void noteSelectionMoved();

  // For tests: a page load is under way.
  bool isLoading() const noexcept { return loading_; }

 private:
  static Task<void> loadPage(std::weak_ptr<TextPostsModel> weak);
  void raiseRevision() { revision_.set(revision_.peek() + 1); }

  ModelRuntime runtime_;
  Observed<std::optional<std::int64_t>> groupID_;
  Observed<std::vector<TextPost>> posts_;
  Observed<std::int64_t> total_{0};
  Observed<bool> atEnd_{false};
  Observed<std::int64_t> revision_{0};
  std::int64_t selectionMoves_ = 0;
  Observed<std::optional<std::string>> errorText_;
  Observed<std::optional<std::int64_t>> selected_;
  std::shared_ptr<TextPostSource> engine_;
  bool loading_ = false;
  std::int64_t generation_ = 0;
};

}  // namespace plimsa::ui
