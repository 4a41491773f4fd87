// The plain values of the set list: a display row of the table (BrowserRow), a selected
// entry (BrowserItem), the top row the table shows (TopRow), a line under a set opened by
// title (BrowserLine) and one opened set (BrowserExpansion). All compare member by member.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/db/SetRecords.h"

namespace plimsa::ui {

// One display row: a set row (absent record while its page is not loaded), a file row
// under an opened set, or a post line under a set opened by title.
struct BrowserRow {
  enum class Kind { set, file, post };
  Kind kind = Kind::set;
  // The set index of a set row; the opened set's index for a file or post row.
  std::int64_t index = 0;
  // The file index or line under the opened set.
  std::int64_t offset = 0;
  // The set row's record, or the post's.
  std::optional<SetRow> set;
  std::optional<FileRow> file;
  // A set row that is opened; a post line whose files are listed.
  bool expanded = false;

  static BrowserRow ofSet(std::int64_t index, std::optional<SetRow> row, bool expanded) {
    return {Kind::set, index, 0, std::move(row), std::nullopt, expanded};
  }
  static BrowserRow ofFile(FileRow file, std::int64_t setIndex, std::int64_t fileIndex) {
    return {Kind::file, setIndex, fileIndex, std::nullopt, std::move(file), false};
  }
  static BrowserRow ofPost(SetRow post, std::int64_t setIndex, std::int64_t line, bool expanded) {
    return {Kind::post, setIndex, line, std::move(post), std::nullopt, expanded};
  }
  bool operator==(const BrowserRow&) const = default;
};

// One selected entry whose record is at hand.
struct BrowserItem {
  enum class Kind { set, file, post };
  Kind kind = Kind::set;
  // The set's index; for a file or post, the index of the set it lies under.
  std::int64_t index = 0;
  // The file index or line under that set.
  std::int64_t offset = 0;
  SetRow set;    // set and post
  FileRow file;  // file

  static BrowserItem ofSet(SetRow row, std::int64_t index) { return {Kind::set, index, 0, std::move(row), {}}; }
  static BrowserItem ofFile(FileRow file, std::int64_t setIndex, std::int64_t fileIndex) {
    return {Kind::file, setIndex, fileIndex, {}, std::move(file)};
  }
  static BrowserItem ofPost(SetRow post, std::int64_t setIndex, std::int64_t line) {
    return {Kind::post, setIndex, line, std::move(post), {}};
  }
  bool operator==(const BrowserItem&) const = default;
};

struct TopRow {
  std::int64_t row = 0;
  // Points by which the row's top lies above the visible top.
  double inset = 0;
  bool operator==(const TopRow&) const = default;
};

// A line under a set opened by title: a post (open when its files follow it) or a file of
// an open post.
struct BrowserLine {
  bool isPost = true;
  SetRow post;
  bool open = false;
  FileRow file;
  std::int64_t postID = 0;  // a file line's post

  static BrowserLine ofPost(SetRow post, bool open) { return {true, std::move(post), open, {}, 0}; }
  static BrowserLine ofFile(FileRow file, std::int64_t post) { return {false, {}, false, std::move(file), post}; }
  bool operator==(const BrowserLine&) const = default;
};

struct BrowserExpansion {
  std::int64_t setIndex = 0;
  SetRow set;
  std::vector<FileRow> files;
  // The listing stopped at its limit.
  bool truncated = false;
  // Opened by title: its rows are `lines`, else `files`.
  bool title = false;
  std::vector<BrowserLine> lines;

  std::int64_t rows() const noexcept {
    return static_cast<std::int64_t>(title ? lines.size() : files.size());
  }
  bool operator==(const BrowserExpansion&) const = default;
};

}  // namespace plimsa::ui
