// The questions the downloads model asks before it removes, trashes, re-points or unpacks
// again, and the draft of the combine sheet. Plain values: the views show a dialog while
// one is set, and answer it through the model's confirm operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plimsa::ui {

struct RemoveQuestion {
  std::vector<std::int64_t> ids;
  std::string title;
  std::string message;
  bool canTrash = false;  // false when only folder-tool jobs are asked about
  bool operator==(const RemoveQuestion&) const = default;
};

struct TrashQuestion {
  std::vector<std::int64_t> ids;
  std::string title;
  bool operator==(const TrashQuestion&) const = default;
};

// A moved saved download and the folder the user picked for it.
struct FindQuestion {
  std::int64_t id = 0;
  std::string folder;
  std::int64_t found = 0;
  std::int64_t of = 0;
  std::optional<std::string> unpacked;  // the folder there that would serve as its unpacked folder
  bool operator==(const FindQuestion&) const = default;
};

struct UnpackQuestion {
  std::vector<std::int64_t> ids;
  std::string text;
  bool operator==(const UnpackQuestion&) const = default;
};

struct CombineDraft {
  std::vector<std::int64_t> ids;       // in the order given
  std::string name;                    // as typed, untrimmed
  std::optional<std::string> inside;   // the folder the new folder is made in
  std::optional<std::int64_t> moved;   // none while the sheet is filled in; set once the move starts
  std::int64_t total = 0;              // files to move, as the engine last said
  bool runs() const noexcept { return moved.has_value(); }
  bool operator==(const CombineDraft&) const = default;
};

}  // namespace plimsa::ui
