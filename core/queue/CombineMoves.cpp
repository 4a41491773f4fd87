/*
 * Carries out a combine journal's moves so that an interrupted run can be repeated, and takes them
 * back when one cannot be finished. The disk decides each item's state: present at `from` it still
 * has to move, present only at `to` it has already moved, at neither it may be gone. The first
 * failure ends the forward pass and starts a second one that returns items to `from`. Removing
 * emptied source folders is a separate call.
 */
#include "core/queue/CombineMoves.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "core/base/text/Decimal.h"
#include "core/platform/SafeFileName.h"
#include "core/queue/SafeMove.h"
#include "core/platform/PathFacts.h"

namespace plimsa {

namespace fs = std::filesystem;

namespace {

using paths::exists;
using paths::isFolder;
using paths::parentOf;

bool bothFoldersReachable(const CombineJournal::Move& move) {
  return isFolder(parentOf(move.from)) && isFolder(parentOf(move.to));
}

// `to`, or its first numbered variant that nothing occupies.
std::optional<std::string> freeDestination(const CombineJournal::Move& move) {
  if (!exists(move.to)) return move.to;
  const fs::path to(move.to);
  const std::string name = to.filename().string();
  for (long long n = 2; n < 100000; ++n) {
    // With "Show" and "Show (2)" both taken, a folder becomes "Show (3)".
    const std::string candidate =
        (to.parent_path() / (move.file ? SafeFileName::numbered(name, n) : name + " (" + decimal(n) + ")"))
            .string();
    if (!exists(candidate)) return candidate;
  }
  return std::nullopt;
}

void record(CombineMovesOutcome& outcome, const CombineJournal::Move& move, const std::optional<std::string>& path) {
  if (move.file) {
    outcome.finalPaths[*move.file] = path;
  } else {
    outcome.unpackFolder = path;
  }
}

}  // namespace

// `moves` must hold no identity entries, as realMoves() ensures: such an item would find its own
// name occupied and be renamed to a numbered variant.
CombineMovesOutcome completeCombineMoves(const CombineJournal& journal, const std::vector<CombineJournal::Move>& moves,
                                         const CombineJournal::StoreValues& start) {
  const std::string target = journal.target();
  for (const auto& move : moves) {
    // A missing item counts as gone only if its folders can be seen, since an unmounted disk looks
    // the same. This check runs before anything is changed.
    if (exists(move.from) || exists(move.to)) continue;
    if (!isFolder(parentOf(move.from)) || !(isFolder(target) || isFolder(journal.destination))) return {};
  }
  if (!exists(target) && isFolder(journal.destination)) ::mkdir(target.c_str(), 0755);

  CombineMovesOutcome outcome{.finalPaths = start.finalPaths, .unpackFolder = start.unpackFolder};
  // Where this run put each item, so that an undo takes back our item and never one that
  // happened to occupy the planned name.
  std::map<std::size_t, std::string> placed;
  bool failed = false;
  for (std::size_t i = 0; i < moves.size() && !failed; ++i) {
    const auto& move = moves[i];
    // `from` is tested first: if both paths exist, `to` is taken by something else and the item
    // needs a numbered name.
    if (exists(move.from)) {
      const auto destination = freeDestination(move);
      if (!destination) {
        failed = true;
        break;
      }
      try {
        SafeMove::moveItem(move.from, *destination);
      } catch (const std::exception&) {
        failed = true;
        break;
      }
      placed[i] = *destination;
      record(outcome, move, *destination);
    } else if (exists(move.to)) {
      record(outcome, move, move.to);
    } else if (bothFoldersReachable(move)) {
      record(outcome, move, std::nullopt);
    } else {
      failed = true;
    }
  }
  if (!failed) {
    outcome.completed = true;
    return outcome;
  }

  bool clean = true;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const auto& move = moves[i];
    if (exists(move.from)) continue;
    // An item moved by an earlier run has no entry in `placed`, so it is looked for at its planned
    // name.
    const auto found = placed.count(i) > 0 ? placed[i] : move.to;
    if (exists(found)) {
      try {
        SafeMove::moveItem(found, move.from);
      } catch (const std::exception&) {
        clean = false;
      }
    } else if (!bothFoldersReachable(move)) {
      clean = false;
    }
  }
  outcome.completed = false;
  // The recorded paths still describe the forward pass, even after a full undo.
  outcome.movedBack = clean;
  return outcome;
}

void tidyOldFolders(const CombineJournal& journal, const std::string& oldRoot) {
  const std::string root = fs::path(oldRoot).lexically_normal().string();
  std::set<std::string> tried;
  for (const auto& move : journal.moves) {
    if (!move.moves()) continue;
    std::string folder = parentOf(move.from);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string rootText = root;
    while (rootText.size() > 1 && rootText.back() == '/') rootText.pop_back();
    if (folder == rootText || !tried.insert(folder).second) continue;
    // rmdir removes only empty folders, so one with other files in it stays.
    if (SafeFileName::isInside(folder, oldRoot)) ::rmdir(folder.c_str());
  }
}

}  // namespace plimsa
