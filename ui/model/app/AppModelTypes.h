// The application model's enumerations and question records: what the sidebar selects, what
// the door check found, what the centre area shows, and the questions that wait for the
// user's answer. Plain values with field-by-field equality.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/GroupRecords.h"
#include "core/db/LibraryRows.h"
#include "core/db/RefreshRecords.h"
#include "core/headers/FileKind.h"

namespace plimsa::ui {

// One entry of the sidebar: a subscribed group (by id), Search, Home, Downloads or Saved.
struct SidebarItem {
  enum class Kind { group, search, home, downloads, saved };
  Kind kind = Kind::home;
  std::int64_t group = 0;  // the group's id; 0 for the other kinds

  static SidebarItem ofGroup(std::int64_t id) { return {Kind::group, id}; }
  static SidebarItem search() { return {Kind::search, 0}; }
  static SidebarItem home() { return {Kind::home, 0}; }
  static SidebarItem downloads() { return {Kind::downloads, 0}; }
  static SidebarItem saved() { return {Kind::saved, 0}; }

  bool isGroup() const noexcept { return kind == Kind::group; }
  friend bool operator==(const SidebarItem&, const SidebarItem&) = default;
  friend auto operator<=>(const SidebarItem&, const SidebarItem&) = default;
};

// The main news server as the door check saw it. `text`: the greeting of ready (empty after
// a header fetch that worked), the code, a space and the reply of refused, the sentence of
// failed; empty for the other kinds.
struct DoorState {
  enum class Kind { ready, refused, failed, unknown, checking, notRunning, busy };
  Kind kind = Kind::unknown;
  std::string text;

  static DoorState ready(std::string text) { return {Kind::ready, std::move(text)}; }
  static DoorState refused(std::string text) { return {Kind::refused, std::move(text)}; }
  static DoorState failed(std::string text) { return {Kind::failed, std::move(text)}; }
  static DoorState unknown() { return {}; }
  static DoorState checking() { return {Kind::checking, {}}; }
  static DoorState notRunning() { return {Kind::notRunning, {}}; }
  static DoorState busy() { return {Kind::busy, {}}; }

  friend bool operator==(const DoorState&, const DoorState&) = default;
};

// What the centre area shows, in the order the rule that picks it tries them. `text` carries
// the sentence of problem, doorRefused, listProblem, noSuchGroup and doorFailed; `done` and
// `total` the progress of preparingList; `done` the file count of removing.
struct CenterState {
  enum class Kind {
    problem,
    doorRefused,
    listProblem,
    preparingList,
    noSuchGroup,
    doorFailed,
    removing,
    firstRun,
    opening,
    noGroups,
    noSelection,
    table,
    fetching,
    noMatches,
    doorDown,
    doorBusy,
    neverUpdated,
    emptyOnServer,
    nothingFound,
    onlyTextPosts,
    listStopped
  };
  Kind kind = Kind::noSelection;
  std::string text;
  std::int64_t done = 0;
  std::int64_t total = 0;

  friend bool operator==(const CenterState&, const CenterState&) = default;
};

// An NZB file whose contents were imported before.
struct PendingNZB {
  std::string url;
  std::string title;
  friend bool operator==(const PendingNZB&, const PendingNZB&) = default;
};

// A download whose posts are partly gone from the server; `downloadID` names the download an
// NZB import already made.
struct PendingGone {
  std::string title;
  std::vector<std::int64_t> sets;
  std::vector<std::int64_t> files;
  GoneCount count;
  std::optional<std::int64_t> downloadID;
  friend bool operator==(const PendingGone&, const PendingGone&) = default;
};

// A header fetch large enough to be confirmed first.
struct PendingFetch {
  std::int64_t groupID = 0;
  std::string groupName;
  RefreshPlan plan;
  std::optional<FetchAmount> remember;
  std::int64_t count = 0;
  std::optional<FetchEstimate> estimate;
  friend bool operator==(const PendingFetch&, const PendingFetch&) = default;
};

// A download of sets that were downloaded before.
struct PendingDownload {
  std::string title;
  std::vector<std::int64_t> sets;
  std::vector<std::int64_t> files;
  friend bool operator==(const PendingDownload&, const PendingDownload&) = default;
};

// The question about something downloaded before, as it is shown.
struct DownloadAgainQuestion {
  std::string title;
  std::string message;
  friend bool operator==(const DownloadAgainQuestion&, const DownloadAgainQuestion&) = default;
};

// A temporary show-all visit of one group's list, with the filters to put back at its end.
struct ShowAllVisit {
  struct Filters {
    bool completeOnly = false;
    bool hasPar2 = false;
    std::optional<FileKind> kind;
    friend bool operator==(const Filters&, const Filters&) = default;
  };
  std::int64_t group = 0;
  Filters before;
  Filters applied;
  friend bool operator==(const ShowAllVisit&, const ShowAllVisit&) = default;
};

}  // namespace plimsa::ui
