// verifySet: decides for one recovery set and the folder that holds its files which files
// are intact, damaged, missing or not part of the download, where every intact slice lies,
// and which files of the folder are whole copies of set files under other names. Changes
// nothing on disk.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/par2/Par2Progress.h"
#include "core/par2/Par2Set.h"
#include "core/par2/Verdicts.h"

namespace plimsa {

struct VerifyOptions {
  VerifyOptions() = default;
  explicit VerifyOptions(std::size_t threadCount, Par2PhaseEnded ended = {})
      : threads(threadCount), phaseEnded(std::move(ended)) {}

  // Threads of the in-place phase; 0: one per active processor.
  std::size_t threads = 0;
  Par2PhaseEnded phaseEnded;
};

// `folder` holds the set's first PAR2 file; `listing` is listCandidateFiles of it. Throws
// Par2Error::unreadable or Cancelled.
VerifyReport verifySet(const Par2Set& set, const std::string& folder, const std::vector<std::string>& listing,
                       const std::optional<DownloadView>& view, const Par2ProgressReport& report,
                       const Par2StopCheck& shouldStop, VerifyOptions options = {});

}  // namespace plimsa
