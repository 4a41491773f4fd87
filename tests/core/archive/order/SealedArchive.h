// An archive folder on disk with synthetic sealed blocks, for the registries' tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/archive/read/ArchiveStoreSource.h"
#include "core/archive/store/ArchiveStore.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"
#include "testsupport/SyntheticArchive.h"

namespace plimsa::test {

class SealedArchive {
 public:
  static constexpr const char* library = "0123456789abcdef0123456789abcdef";
  static constexpr double patience = 120;  // seconds; every wait ends as soon as its condition holds

  // The registries' runners work on threads of their own: waits poll (real time, bounded)
  // until they hold.
  static bool eventually(const std::function<bool()>& condition) {
    return test::eventually(condition, std::chrono::seconds(static_cast<int>(patience)));
  }

  ScratchFolder scratch;
  std::filesystem::path folder = std::filesystem::path(scratch.path()) / "group";

  // Seals the first stretch of each synthetic block into the folder with a writer that is
  // closed again (a stretch is enough rows for every order and keeps the builds short).
  void sealBlocks(std::initializer_list<std::int64_t> ids) {
    namespace Synthetic = testsupport::SyntheticArchive;
    auto writer = openWriter();
    for (const auto id : ids) {
      const std::int64_t first = id * Synthetic::blockSpan;
      auto sets = Synthetic::sets(id);
      std::erase_if(sets, [&](const ArchiveSetAggregate& set) { return set.lead >= first + Synthetic::stretchSpan; });
      writer->seal(id, sets, Synthetic::stretch(first));
    }
  }
  std::shared_ptr<ArchiveStore> openWriter() const { return std::make_shared<ArchiveStore>(folder, library, 7, false); }
  std::shared_ptr<ArchiveStore> openReader() const { return std::make_shared<ArchiveStore>(folder, library, 7, true); }
};

}  // namespace plimsa::test
