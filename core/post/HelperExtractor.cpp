/*
 * Runs the helper program to list or unpack an archive set and turns its answers into entries, a
 * password or an ExtractError. list, extract and unpack go through run, which sends a request to
 * the helper's standard input, gathers its lines in an Answers object from a reader thread, and
 * judges the exit status once the program has ended. RAR volumes first get uniform names, as links
 * in a temporary folder that lasts as long as the run.
 */
#include "core/post/HelperExtractor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>

#include "core/base/Error.h"
#include "core/base/RandomUUID.h"
#include "core/base/text/Decimal.h"
#include "core/post/ArchiveFinder.h"
#include "core/post/ChildProcess.h"
#include "core/post/unpack/UnpackSafety.h"

#ifndef PLIMSA_HELPER_LIBEXEC_PATH
#define PLIMSA_HELPER_LIBEXEC_PATH "/usr/libexec/veldrian/plimsa-unpack"
#endif
#ifndef PLIMSA_HELPER_FROM_BINDIR
#define PLIMSA_HELPER_FROM_BINDIR "../libexec/veldrian/plimsa-unpack"
#endif

namespace plimsa {
namespace {

// A helper that writes nothing at all for this long is stuck: it says "read" while it works.
constexpr double kHelperStallSeconds = 120.0;

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  // The regular file test is needed because access with X_OK also succeeds for a folder that may
  // be entered.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> findHelper() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // When the program's own path cannot be read, the empty string leaves only the fixed libexec
  // path to try.
  for (const std::string& candidate : HelperExtractor::helperCandidates(error ? "" : self.string())) {
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// The format's name in the request to the helper. Nothing means the helper does not take the
// format, which canHandle and run both rely on.
std::optional<std::string> formatWord(ArchiveFormat format) {
  switch (format) {
    case ArchiveFormat::rar4:
    case ArchiveFormat::rar5: return "rar";
    case ArchiveFormat::sevenZip: return "7z";
    case ArchiveFormat::zip: return "zip";
    case ArchiveFormat::gzip: return "gz";
    case ArchiveFormat::bzip2: return "bz2";
    case ArchiveFormat::xz: return "xz";
    default: return std::nullopt;
  }
}

bool isStream(ArchiveFormat format) {
  return format == ArchiveFormat::gzip || format == ArchiveFormat::bzip2 || format == ArchiveFormat::xz;
}

std::string temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored, since the helper runs in "/" and would look for the links in
  // another place. Trailing slashes go, so "/var/tmp//" becomes "/var/tmp", while "/" alone stays.
  std::string folder = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Makes the path absolute because it becomes the target of a link: a relative target would be
// resolved against the link's folder, not the current one.
std::string standardPath(const std::string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  return (error ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

// Removes the link folder whatever way the run ends.
struct LinkFolder {
  // Set only once the folder has been made, so a failed mkdir removes nothing.
  std::optional<std::string> path;
  ~LinkFolder() {
    if (path) UnpackSafety::removeTree(*path);
  }
};

}  // namespace

void HelperExtractor::Answers::read(const std::string& line, const ExtractProgress& progress) {
  // Progress goes out without the lock; the rest is written under it.
  if (line.rfind("read", 0) == 0 || line.rfind("try", 0) == 0) {
    // The line is parsed into a throwaway record, so progress lines leave held_ untouched and a
    // slow progress function cannot keep held() waiting.
    HelperProtocol::Held none;
    HelperProtocol::readLine(line, none, progress);
    return;
  }
  std::lock_guard lock(lock_);
  HelperProtocol::readLine(line, held_, {});
}

// Gives a copy, which stays valid after the lock is released.
HelperProtocol::Held HelperExtractor::Answers::held() const {
  std::lock_guard lock(lock_);
  return held_;
}

// Lists where the helper may be, in order of preference. For "/opt/x/bin/app" that is the same
// folder first, then with the default macro "/opt/x/libexec/veldrian/plimsa-unpack", then the
// fixed path.
std::vector<std::string> HelperExtractor::helperCandidates(const std::string& program) {
  namespace fs = std::filesystem;
  std::vector<std::string> candidates;
  const fs::path folder = fs::path(program).parent_path();
  if (!program.empty()) {
    candidates.push_back((folder / "plimsa-unpack").string());
    // An installed tree wherever it stands: under a DESTDIR, or installed with another prefix.
    candidates.push_back((folder / PLIMSA_HELPER_FROM_BINDIR).lexically_normal().string());
  }
  candidates.emplace_back(PLIMSA_HELPER_LIBEXEC_PATH);
#ifdef PLIMSA_HELPER_BUILD_PATH
  // Only a program of the build folder takes the build's helper: an installed program that
  // lacks its own would run whatever that folder holds later, or nothing once it is gone.
  std::error_code error;
  const fs::path build = fs::weakly_canonical(fs::path(PLIMSA_HELPER_BUILD_PATH).parent_path().parent_path(), error);
  // Compares whole path components, so "/src/build2" does not count as lying inside "/src/build"
  // as it would with a plain string prefix.
  const auto [end, inside] = std::mismatch(build.begin(), build.end(), folder.begin(), folder.end());
  if (!program.empty() && !error && end == build.end()) candidates.emplace_back(PLIMSA_HELPER_BUILD_PATH);
#endif
  return candidates;
}

std::optional<std::string> HelperExtractor::helperExecutable() {
  // Looked up once per process, and a failed search is remembered too: a helper installed later is
  // found only after a restart.
  static const std::optional<std::string> found = findHelper();
  return found;
}

HelperExtractor::HelperExtractor() : HelperExtractor(helperExecutable(), kHelperStallSeconds) {}

HelperExtractor::HelperExtractor(std::optional<std::string> executable, std::optional<double> stallSeconds)
    : executable_(std::move(executable)), stallSeconds_(stallSeconds) {}

bool HelperExtractor::canHandle(ArchiveFormat format) const {
  return executable_.has_value() && formatWord(format).has_value();
}

bool HelperExtractor::wantsOneFile(const ArchiveSet& set) const {
  // The size test also guards the access to volumes[1] below.
  if (set.volumes.size() < 2 || !set.joinedName) return false;
  if (set.format != ArchiveFormat::rar4 && set.format != ArchiveFormat::rar5) return false;
  // Pieces cut from one RAR file by a splitter carry no signature after the first; real
  // RAR volumes all start with one.
  return !ArchiveFinder::magic(set.volumes[1]).has_value();
}

// Gives the link names for the volume at a zero-based position under both RAR naming schemes, so
// the reader finds the next volume whichever one the archive follows. Position 0 is just
// "v.part00001.rar"; position 1 is "v.part00002.rar" and "v.part00001.r00".
std::vector<std::string> HelperExtractor::rarLinkNames(std::size_t position) {
  char name[40];
  std::snprintf(name, sizeof name, "v.part%05zu.rar", position + 1);
  std::vector<std::string> names{name};
  // The old scheme counts r00 to r99, then s00, and ends at z99. Position 101 gives n = 100, hence
  // "s00"; position 900 gives n = 899, hence "z99". Later positions get only the new name.
  if (position >= 1 && position - 1 <= 899) {
    const std::size_t n = position - 1;
    std::snprintf(name, sizeof name, "v.part00001.%c%02zu", char(114 + n / 100), n % 100);
    names.emplace_back(name);
  }
  return names;
}

// Turns the helper's exit status into the error to throw, or nothing for success. A signal arrives
// as a negative number and so falls to the default case, for example -9 for SIGKILL.
std::optional<ExtractError> HelperExtractor::statusError(std::int32_t status, const std::string& mode,
                                                         const ArchiveSet& set, const HelperProtocol::Held& held) {
  const std::string name = set.volumes.empty() ? set.baseName : ArchiveFinder::lastComponent(set.volumes.front());
  switch (status) {
    case 0: return std::nullopt;
    case 2: return ExtractError::needsPassword();
    case 3: return ExtractError::wrongPassword();
    case 4:
      // Damage counts as partial success only when unpacking saved at least one file; a damaged
      // listing is always reported as damaged.
      if (mode == "extract" && held.good >= 1) return ExtractError::partly(held.good, held.bad);
      return ExtractError::damaged("\u201C" + name + "\u201D is damaged");
    case 5:
      // Without a part number from the helper, the one after the last known volume is assumed:
      // with 3 volumes, part 4.
      return ExtractError::missingPart(held.part >= 1 ? held.part : std::int64_t(set.volumes.size()) + 1);
    case 6: return ExtractError::unsupported("\u201C" + name + "\u201D is packed in a way the unpacker does not know");
    // The status brings no sizes with it, so both are 0 and the error takes its sentence without
    // figures.
    case 7: return ExtractError::noSpace(0, 0);
    default: return ExtractError::failed("the unpacker stopped unexpectedly (" + decimal(status) + ")");
  }
}

Task<HelperProtocol::Held> HelperExtractor::run(std::string mode, ArchiveSet set, std::optional<std::string> out,
                                                std::vector<std::string> passwords, ExtractProgress progress,
                                                CancelToken token, std::int64_t largestFile) const {
  if (!executable_) throw ExtractError::unsupported("no unpacker");
  const auto word = formatWord(set.format);
  if (!word) throw ExtractError::unsupported("no unpacker");

  LinkFolder links;
  std::vector<std::string> volumes;
  if (*word == "rar") {
    // The random name keeps runs at the same time apart, and mkdir fails on an existing folder
    // instead of sharing it. Mode 0700 keeps other users out.
    const std::string folder = temporaryFolder() + "/unpack-" + randomUUID();
    if (::mkdir(folder.c_str(), 0700) != 0) throw ExtractError::failed("the work folder could not be made");
    links.path = folder;
    for (std::size_t k = 0; k < set.volumes.size(); ++k) {
      const std::string target = standardPath(set.volumes[k]);
      for (const std::string& linkName : rarLinkNames(k)) {
        // A link that cannot be made is passed over: the reader then reports the volume missing.
        [[maybe_unused]] const int made = ::symlink(target.c_str(), (folder + "/" + linkName).c_str());
      }
    }
    // Only the first link is named in the request; the reader finds the other volumes beside it by
    // their names.
    volumes.push_back(folder + "/v.part00001.rar");
  } else {
    volumes = set.volumes;
  }

  // The passwords travel in this text over standard input. The mode is the only argument, so they
  // do not show in a process listing.
  const std::string text =
      HelperProtocol::request(*word, volumes, out, set.innerName ? *set.innerName : set.baseName, passwords);
  // Shared pointers, because the callbacks keep their own reference and the line callback runs on
  // another thread.
  auto answers = std::make_shared<Answers>();
  auto stalled = std::make_shared<std::atomic<bool>>(false);
  ChildProcess::Limits limits;
  // A negative size or kAnyFileSize sets no limit, and the helper keeps the one it inherits.
  if (largestFile >= 0 && largestFile < kAnyFileSize) limits.fileSize = std::uint64_t(largestFile);
  const std::int32_t status = co_await ChildProcess::converse(
      *executable_, {mode}, text, [answers, progress](const std::string& line) { answers->read(line, progress); },
      token, stallSeconds_, [stalled] { stalled->store(true); }, limits);
  // The order matters: a cancelled or stalled helper is stopped from outside, and its exit status
  // would otherwise be reported as an unexpected stop or some other error.
  token.throwIfCancelled();
  if (stalled->load()) throw ExtractError::failed("the unpacker stopped moving and was ended");
  HelperProtocol::Held held = answers->held();
  if (auto error = statusError(status, mode, set, held)) throw *error;
  co_return held;
}

Task<std::optional<std::vector<ArchiveEntry>>> HelperExtractor::list(ArchiveSet set, std::optional<std::string> password,
                                                                     CancelToken token) const {
  // A single compressed stream is not listed by the helper, so the answer is nothing rather than
  // an empty list.
  if (isStream(set.format)) co_return std::nullopt;
  std::vector<std::string> passwords;
  if (password) passwords.push_back(*password);
  HelperProtocol::Held held = co_await run("list", std::move(set), std::nullopt, std::move(passwords), {}, token);
  co_return std::move(held.entries);
}

Task<void> HelperExtractor::extract(ArchiveSet set, std::string folder, std::optional<std::string> password,
                                    ExtractProgress progress, CancelToken token, std::int64_t largestFile) const {
  std::vector<std::string> passwords;
  // An empty password counts as none.
  if (password && !password->empty()) passwords.push_back(*password);
  co_await run("extract", std::move(set), std::move(folder), std::move(passwords), std::move(progress), token,
               largestFile);
}

Task<Extracted> HelperExtractor::unpack(ArchiveSet set, std::string folder, std::vector<std::string> passwords,
                                        ExtractProgress progress, CancelToken token, std::int64_t largestFile) const {
  const HelperProtocol::Held held =
      co_await run("extract", std::move(set), std::move(folder), passwords, std::move(progress), token, largestFile);
  Extracted result;
  // With two passwords, opened = 1 picks the second; an index outside the list leaves the password
  // unset.
  if (held.opened >= 0 && held.opened < std::int64_t(passwords.size())) result.password = passwords[std::size_t(held.opened)];
  co_return result;
}

}  // namespace plimsa
