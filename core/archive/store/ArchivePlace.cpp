/*
 * Decides whether header archives may be kept in a folder, and words the refusal when they may
 * not. The check finds the nearest existing parent, asks for the facts of its volume and hands
 * them to the judgement, which works on given facts alone. Every refusal is thrown as a Refusal,
 * whose sentence is built once in its constructor.
 */
#include "core/archive/store/ArchivePlace.h"

#include <system_error>

namespace plimsa {
namespace {

std::string refusalSentence(ArchivePlace::Refusal::Kind kind, const std::string& nameGiven,
                            const std::string& fileSystemGiven) {
  using Kind = ArchivePlace::Refusal::Kind;
  // A disk whose name or file system nothing tells is still described in whole words.
  const std::string fileSystem = fileSystemGiven.empty() ? "an unknown file system" : fileSystemGiven;
  const std::string name = !nameGiven.empty() ? nameGiven : kind == Kind::notFound ? "The folder" : "This disk";
  switch (kind) {
    case Kind::network: return name + " is a network disk. Headers can be stored only on a disk of this computer.";
    case Kind::format:
      return name + " is formatted as " + fileSystem + ". Headers can be stored only on an ext4 or another Linux disk.";
    case Kind::readOnly: return name + " cannot be written to.";
    case Kind::notFound: return name + " cannot be found.";
  }
  // Reached only by a kind outside the enumeration, since each case above returns.
  return name;
}

}  // namespace

ArchivePlace::Refusal::Refusal(Kind kind, std::string name, std::string fileSystem)
    : Error(refusalSentence(kind, name, fileSystem)), kind_(kind), name_(std::move(name)), fileSystem_(std::move(fileSystem)) {}

std::string volumeNameOf(const VolumeFacts& facts) {
  if (facts.label && !facts.label->empty()) return *facts.label;
  const std::filesystem::path point(facts.mount.mountPoint);
  // The root has no last part to show, so a disk mounted at "/" falls through to its file system's
  // name.
  if (!facts.mount.mountPoint.empty() && point != point.root_path()) return point.filename().string();
  return facts.mount.fileSystem;
}

ArchivePlace ArchivePlace::judge(const std::filesystem::path& folder, const VolumeFacts& facts) {
  const std::string name = volumeNameOf(facts);
  const auto kind = Volumes::classify(facts.mount.fileSystem);
  // Network comes before the general test, since it too is not suitable and would otherwise be
  // refused as a wrong format.
  if (kind == Volumes::FileSystemClass::network) throw Refusal::network(name);
  if (kind != Volumes::FileSystemClass::suitable) throw Refusal::format(name, facts.mount.fileSystem);
  if (facts.readOnly) throw Refusal::readOnly(name);
  ArchivePlace place;
  place.folder = folder;
  place.volumeUUID = facts.uuid;
  place.volumeName = name;
  place.fileSystem = facts.mount.fileSystem;
  place.free = facts.free;
  place.total = facts.total;
  return place;
}

ArchivePlace ArchivePlace::check(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path p = std::filesystem::absolute(folder, error).lexically_normal();
  if (error) throw Refusal::notFound(folder.string());
  // A path that cannot be examined counts as missing here, so the search climbs on to its parent.
  while (!std::filesystem::exists(p, error)) {
    const auto parent = p.parent_path();
    if (parent == p || parent.empty()) throw Refusal::notFound(folder.string());
    p = parent;
  }
  const auto facts = Volumes::factsOf(p);
  if (!facts) throw Refusal::notFound(folder.string());
  // The facts come from the parent found, but the place keeps the folder as given, which may not
  // exist yet.
  return judge(folder, *facts);
}

ArchivePlace::Estimate ArchivePlace::estimate(std::int64_t numbers) noexcept {
  // A negative count is reckoned as 0. For 1,000,000 numbers the disk figure is 62,000,000 bytes
  // and the free space 62,000,000 + 41,333,333 = 103,333,333.
  const std::int64_t m = std::max<std::int64_t>(numbers, 0);
  Estimate e;
  e.disk = 62 * m;
  e.freeNeeded = e.disk + (2 * e.disk) / 3;
  return e;
}

}  // namespace plimsa
