// The plain values of the set list: a display row of the table (BrowserRow), a selected
// entry (BrowserItem), the top row the table shows (TopRow), a line under a set opened by
// title (BrowserLine) and one opened set (BrowserExpansion). All compare member by member,
// shared records by value.
#pragma once

#include <cstdint>
#include <memory>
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

// One selected entry whose record is at hand. The record is shared with the rows it was
// selected from (an opened set's listing), never copied: selecting every row under many
// opened sets of thousands of files costs a pointer per row.
struct BrowserItem {
  enum class Kind { set, file, post };
  Kind kind = Kind::set;
  // The set's index; for a file or post, the index of the set it lies under.
  std::int64_t index = 0;
  // The file index or line under that set.
  std::int64_t offset = 0;
  std::shared_ptr<const SetRow> setRecord;    // set and post
  std::shared_ptr<const FileRow> fileRecord;  // file

  // The records; an empty one where the kind has none.
  const SetRow& set() const noexcept { return setRecord ? *setRecord : none<SetRow>(); }
  const FileRow& file() const noexcept { return fileRecord ? *fileRecord : none<FileRow>(); }

  static BrowserItem ofSet(std::shared_ptr<const SetRow> row, std::int64_t index) {
    return {Kind::set, index, 0, std::move(row), nullptr};
  }
  static BrowserItem ofSet(SetRow row, std::int64_t index) {
    return ofSet(std::make_shared<const SetRow>(std::move(row)), index);
  }
  static BrowserItem ofFile(std::shared_ptr<const FileRow> file, std::int64_t setIndex, std::int64_t fileIndex) {
    return {Kind::file, setIndex, fileIndex, nullptr, std::move(file)};
  }
  static BrowserItem ofFile(FileRow file, std::int64_t setIndex, std::int64_t fileIndex) {
    return ofFile(std::make_shared<const FileRow>(std::move(file)), setIndex, fileIndex);
  }
  static BrowserItem ofPost(std::shared_ptr<const SetRow> post, std::int64_t setIndex, std::int64_t line) {
    return {Kind::post, setIndex, line, std::move(post), nullptr};
  }
  static BrowserItem ofPost(SetRow post, std::int64_t setIndex, std::int64_t line) {
    return ofPost(std::make_shared<const SetRow>(std::move(post)), setIndex, line);
  }
  // Member by member, the records by value.
  bool operator==(const BrowserItem& other) const {
    return kind == other.kind && index == other.index && offset == other.offset &&
           (setRecord == other.setRecord || set() == other.set()) &&
           (fileRecord == other.fileRecord || file() == other.file());
  }

 private:
  template <class Record>
  static const Record& none() noexcept {
    static const Record empty{};
    return empty;
  }
};

// A list of selected items shared by whoever holds it: the model's selection, a rebuild that
// keeps it and a task that resolves it hold one list without copying it. Never changed in
// place; compared by content.
class BrowserItems {
 public:
  BrowserItems() = default;
  // Implicit: a list of items is a selection.
  BrowserItems(std::vector<BrowserItem> items)
      : list_(items.empty() ? nullptr : std::make_shared<const std::vector<BrowserItem>>(std::move(items))) {}

  const std::vector<BrowserItem>& items() const noexcept {
    static const std::vector<BrowserItem> none;
    return list_ ? *list_ : none;
  }
  auto begin() const noexcept { return items().begin(); }
  auto end() const noexcept { return items().end(); }
  std::size_t size() const noexcept { return items().size(); }
  bool empty() const noexcept { return items().empty(); }
  const BrowserItem& operator[](std::size_t i) const { return items()[i]; }
  bool operator==(const BrowserItems& other) const { return list_ == other.list_ || items() == other.items(); }

 private:
  std::shared_ptr<const std::vector<BrowserItem>> list_;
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

// The listings are shared with the selected items that point into them, so they are
// replaced whole and never changed in place; a copy of an expansion copies no rows.
struct BrowserExpansion {
  std::int64_t setIndex = 0;
  SetRow set;
  std::shared_ptr<const std::vector<FileRow>> fileList;
  // The listing stopped at its limit.
  bool truncated = false;
  // Opened by title: its rows are `lines`, else `files`.
  bool title = false;
  std::shared_ptr<const std::vector<BrowserLine>> lineList;

  const std::vector<FileRow>& files() const noexcept { return fileList ? *fileList : noRows<FileRow>(); }
  const std::vector<BrowserLine>& lines() const noexcept { return lineList ? *lineList : noRows<BrowserLine>(); }
  std::int64_t rows() const noexcept {
    return static_cast<std::int64_t>(title ? lines().size() : files().size());
  }
  // The selected entry of row `k` under the set, sharing its record.
  BrowserItem item(std::int64_t k) const {
    const auto at = static_cast<std::size_t>(k);
    if (!title) return BrowserItem::ofFile(std::shared_ptr<const FileRow>(fileList, &(*fileList)[at]), setIndex, k);
    const auto& line = (*lineList)[at];
    if (line.isPost) return BrowserItem::ofPost(std::shared_ptr<const SetRow>(lineList, &line.post), setIndex, k);
    return BrowserItem::ofFile(std::shared_ptr<const FileRow>(lineList, &line.file), setIndex, k);
  }
  // Member by member, the listings by value.
  bool operator==(const BrowserExpansion& other) const {
    return setIndex == other.setIndex && set == other.set && truncated == other.truncated && title == other.title &&
           files() == other.files() && lines() == other.lines();
  }

 private:
  template <class Row>
  static const std::vector<Row>& noRows() noexcept {
    static const std::vector<Row> empty;
    return empty;
  }
};

}  // namespace plimsa::ui
