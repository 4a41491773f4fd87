// Putting whole copies under wrong names in place, and the counts over a report's verdicts.
#include <set>

#include "core/base/text/Decimal.h"
#include "core/par2/FileAccess.h"
#include "core/par2/FolderHelpers.h"
#include "core/par2/Verdicts.h"

#include <stdio.h>

namespace plimsa {

namespace {
std::string parkingName(const std::string& to, std::size_t n) {
  return to + "." + decimal(n) + Par2Folder::kMoveSuffix;
}
}  // namespace

// Moves in two rounds: every source first goes to a parking name, then each parked file goes to
// its target. This lets two files swap names, since both names are free before either is filled.
// Returns the moves that succeeded.
std::vector<std::pair<std::string, std::string>> VerifyReport::applyRenames() {
  struct Planned {
    std::string from, to, parked;
  };
  const std::size_t total = renames.size();
  std::set<std::string> sourcePaths;
  for (const auto& [from, to] : renames) sourcePaths.insert(par2io::standardized(from));

  std::vector<Planned> plan;
  for (std::size_t i = 0; i < total; ++i) {
    const auto& [from, to] = renames[i];
    // An occupied target is acceptable only if its occupant is itself due to move away; otherwise
    // the step is dropped and its file stays put.
    if (par2io::existsNoFollow(to) && !sourcePaths.contains(par2io::standardized(to))) continue;
    // Starting at i and stepping by `total` keeps the numbers of different steps apart, though no
    // file has been parked yet. With three renames, step 1 tries 1, 4, 7 and step 2 tries 2, 5, 8.
    std::size_t n = i;
    while (par2io::existsNoFollow(parkingName(to, n))) n += total;
    plan.push_back({from, to, parkingName(to, n)});
  }

  std::vector<Planned> parked;
  for (auto& step : plan) {
    if (Par2Folder::moveWithoutReplacing(step.from, step.parked)) parked.push_back(std::move(step));
  }

  std::vector<std::pair<std::string, std::string>> done;
  for (const auto& step : parked) {
    // The target is checked again because its occupant may have failed to park and still be there.
    if (!par2io::existsNoFollow(step.to) && Par2Folder::moveWithoutReplacing(step.parked, step.to)) {
      done.emplace_back(step.from, step.to);
    } else {
      // Back where it was; nothing else may have taken its old name since it was parked.
      Par2Folder::moveWithoutReplacing(step.parked, step.from);
    }
  }

  for (const auto& [from, to] : done) {
    for (auto& [slice, location] : found) {
      if (location.file == from) location.file = to;
    }
    for (auto& verdict : perFile) {
      if (verdict.target == to) {
        verdict.state = FileVerdict::State::complete;
        break;
      }
    }
  }
  // The list is used up, so a second call finds nothing to move.
  renames.clear();
  return done;
}

std::int64_t VerifyReport::damagedOrMissingCount() const {
  std::int64_t n = 0;
  for (const auto& verdict : perFile) {
    n += verdict.state == FileVerdict::State::damaged || verdict.state == FileVerdict::State::missing;
  }
  return n;
}

std::int64_t VerifyReport::outsideCount() const {
  std::int64_t n = 0;
  for (const auto& verdict : perFile) n += verdict.state == FileVerdict::State::outside;
  return n;
}

}  // namespace plimsa
