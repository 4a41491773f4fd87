// UnpackStep: the unpack step of post-processing in its plainest form: it finds the archive
// sets among a download's files, unpacks each with the first extractor that takes its
// format into a hidden work folder beside it, removes links and special files from what
// came out, and moves the result into place under the set's name without ever replacing
// anything; split files are joined. Archives inside archives, size limits and removing
// the archives afterwards are not done here.
#pragma once

#include <memory>
#include <vector>

#include "core/post/Extractor.h"
#include "core/post/PostStep.h"

namespace plimsa {

class UnpackStep final : public PostStep {
 public:
  // The standard extractors (the helper program, then the system archiver).
  UnpackStep();
  explicit UnpackStep(std::vector<std::shared_ptr<const Extractor>> extractors);

  Task<StepOutcome> perform(const PostJob& job, const StepContext& context) override;

  // The sentence that stands for an extractor's error.
  static StepOutcome outcomeOf(const ExtractError& error);

 private:
  std::vector<std::shared_ptr<const Extractor>> extractors_;
};

}  // namespace plimsa
