// HelperExtractor: unpacks RAR, 7z, ZIP, gzip, bzip2 and xz sets by running the helper
// program plimsa-unpack as a child process. The helper is found beside the running
// executable, in its installed libexec folder or, for a program of the build folder, in the
// build, never through PATH. Passwords
// travel only inside the request on its standard input, never on its command line.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/post/Extractor.h"
#include "core/post/HelperProtocol.h"

namespace plimsa {

class HelperExtractor final : public Extractor {
 public:
  // The helper as found for this process (looked up once).
  HelperExtractor();
  // A helper at a known place (tests, or no helper at all).
  explicit HelperExtractor(std::optional<std::string> executable, std::optional<double> stallSeconds = std::nullopt);

  // Where the helper program is for this process: the first executable file of
  // helperCandidates(/proc/self/exe).
  static std::optional<std::string> helperExecutable();
  // Where a program at `program` (an absolute path; empty when unknown) looks for the helper,
  // in order: beside it, in the libexec folder of the tree it was installed into, in the
  // libexec folder of the prefix it was built for, and, for a program inside the build
  // folder only, the build's own helper.
  static std::vector<std::string> helperCandidates(const std::string& program);

  const std::optional<std::string>& executable() const noexcept { return executable_; }

  std::string name() const override { return "plimsa-unpack"; }
  bool canHandle(ArchiveFormat format) const override;
  bool wantsOneFile(const ArchiveSet& set) const override;
  Task<std::optional<std::vector<ArchiveEntry>>> list(ArchiveSet set, std::optional<std::string> password,
                                                      CancelToken token) const override;
  Task<Extracted> unpack(ArchiveSet set, std::string folder, std::vector<std::string> passwords,
                         ExtractProgress progress, CancelToken token, std::int64_t largestFile = kAnyFileSize) const override;
  Task<void> extract(ArchiveSet set, std::string folder, std::optional<std::string> password,
                     ExtractProgress progress, CancelToken token, std::int64_t largestFile = kAnyFileSize) const override;

  // What one run's answer lines told, shared with the reader thread under its lock.
  class Answers {
   public:
    void read(const std::string& line, const ExtractProgress& progress);
    HelperProtocol::Held held() const;

   private:
    mutable std::mutex lock_;
    HelperProtocol::Held held_;
  };

  // One run: the answers of a run that ended with status 0; every other end is thrown. The
  // helper limits its own address space (under a sanitizer its shadow memory could not live
  // under a limit set from outside); the largest file it may write is set from here.
  Task<HelperProtocol::Held> run(std::string mode, ArchiveSet set, std::optional<std::string> out,
                                 std::vector<std::string> passwords, ExtractProgress progress, CancelToken token,
                                 std::int64_t largestFile = kAnyFileSize) const;

  // The names under which the volume at `position` (from 0) is linked for the RAR reader.
  static std::vector<std::string> rarLinkNames(std::size_t position);
  // The error that a helper's exit status stands for (nothing for status 0).
  static std::optional<ExtractError> statusError(std::int32_t status, const std::string& mode, const ArchiveSet& set,
                                                 const HelperProtocol::Held& held);

 private:
  std::optional<std::string> executable_;
  std::optional<double> stallSeconds_;
};

}  // namespace plimsa
