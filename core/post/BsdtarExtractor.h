// BsdtarExtractor: drives the system archiver /usr/bin/bsdtar for the sets the helper does
// not take. It lists single 7z and ZIP archives from the archiver's verbose listing,
// extracts with every ownership and metadata restore switched off, and turns the
// archiver's error text into an ExtractError. A real password never goes on its command
// line (any local user can read a command line): the archiver only ever gets a fixed
// placeholder passphrase, and an archive that needs a real one gives a password error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/post/Extractor.h"

namespace plimsa {

class BsdtarExtractor final : public Extractor {
 public:
  static constexpr const char* path = "/usr/bin/bsdtar";
  static constexpr const char* placeholderPassphrase = "quaint-fog-wicker-lumber";

  BsdtarExtractor() = default;
  explicit BsdtarExtractor(std::string executable) : executable_(std::move(executable)) {}

  const std::string& executable() const noexcept { return executable_; }

  std::string name() const override { return "bsdtar"; }
  bool canHandle(ArchiveFormat format) const override;
  bool wantsOneFile(const ArchiveSet& set) const override;
  Task<std::optional<std::vector<ArchiveEntry>>> list(ArchiveSet set, std::optional<std::string> password,
                                                      CancelToken token) const override;
  // The archiver reads outside input as the helper does, so it runs under the same limits:
  // the unpackers' address space and the largest file.
  Task<void> extract(ArchiveSet set, std::string folder, std::optional<std::string> password,
                     ExtractProgress progress, CancelToken token, std::int64_t largestFile = kAnyFileSize) const override;

  // The archiver's arguments for extracting `set` into `folder`.
  static std::vector<std::string> extractArguments(const ArchiveSet& set, const std::string& folder);
  // The entries of a verbose listing, or nothing when any line does not read as one.
  static std::optional<std::vector<ArchiveEntry>> parseListing(std::string_view text);
  // The error the archiver's error text stands for. `realPassword` says whether the caller
  // had a password of its own (which the archiver never saw).
  static ExtractError mapError(std::string_view errorText, bool realPassword);
  // The first non-empty line, without control and format characters, at most 200 characters.
  static std::string shortText(std::string_view errorText);

 private:
  std::string executable_ = path;
};

}  // namespace plimsa
