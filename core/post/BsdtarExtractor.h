// BsdtarExtractor: drives the system archiver /usr/bin/bsdtar for the sets the helper does
// not take. It lists single 7z and ZIP archives from the archiver's verbose listing,
// extracts with every ownership and metadata restore switched off and without the devices
// and pipes the archive's listing names, and turns the archiver's error text into an
// ExtractError. A real password never goes on its command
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

  // The archiver's arguments for extracting `set` into `folder`, skipping the entries that
  // the `leaveOut` patterns (from leaveOutPattern) name.
  static std::vector<std::string> extractArguments(const ArchiveSet& set, const std::string& folder,
                                                   const std::vector<std::string>& leaveOut = {});
  // The arguments of the listing taken before an extraction: every name as the archive
  // stores it, owners as numbers (an owner's name is the archive's text, and may hold blanks).
  static std::vector<std::string> listArguments(const ArchiveSet& set);
  // The names of the devices and pipes in such a listing, as the archive stores them (its
  // escapes undone), in listing order; nothing when any line does not read as an entry.
  static std::optional<std::vector<std::string>> specialEntries(std::string_view text);
  // The archiver's substitution ("-s") that skips the entry of exactly this name; nothing
  // when the name holds every byte the pattern could be delimited by.
  static std::optional<std::string> leaveOutPattern(std::string_view name);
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
