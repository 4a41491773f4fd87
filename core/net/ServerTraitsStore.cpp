/*
 * Loads the learnt flags once at construction, hands out ServerTraits seeded from them, and
 * rewrites the file when those traits report a change. A change travels from the traits' callback
 * to keep(), which updates entries_ and counts it, and then to flush(), directly or through the
 * writer. Two mutexes divide the work: lock_ guards the entries and their counter, writing_ the
 * disk work, and writing_ is taken first when both are needed.
 */
#include "core/net/ServerTraitsStore.h"

#include <fstream>
#include <system_error>
#include <utility>

#include <asio/post.hpp>

namespace plimsa {
namespace {

using Learnt = ServerTraits::Learnt;

// The stored names of the learnt flags; a missing or non-boolean one reads as false.
constexpr std::pair<const char*, bool Learnt::*> kFields[] = {
    {"overRefused", &Learnt::overRefused},
    {"xzverRefused", &Learnt::xzverRefused},
    {"dateRefused", &Learnt::dateRefused},
    {"needsModeReader", &Learnt::needsModeReader},
};

Learnt fromEntry(const nlohmann::json& entry) {
  Learnt learnt;
  for (const auto& [name, field] : kFields) {
    const auto it = entry.find(name);
    // The type is tested before get<bool>(), which would throw on a string or a number.
    learnt.*field = it != entry.end() && it->is_boolean() && it->get<bool>();
  }
  return learnt;
}

}  // namespace

// The store must be owned by a shared_ptr: traitsFor and keep rely on weak_from_this(), which is
// empty otherwise, and changes would then be dropped.
std::shared_ptr<ServerTraitsStore> ServerTraitsStore::open(const std::filesystem::path& folder,
                                                           asio::any_io_executor writer) {
  return std::make_shared<ServerTraitsStore>(folder / kFileName, std::move(writer));
}

ServerTraitsStore::ServerTraitsStore(std::filesystem::path file, asio::any_io_executor writer)
    : file_(std::move(file)), writer_(std::move(writer)) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  auto parsed = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  // Covers a failed parse as well, because a discarded value is not an object.
  if (!parsed.is_object()) return;
  // Members that are not objects are left out here and so vanish from the file at the next
  // rewrite.
  for (auto& [key, entry] : parsed.items())
    if (entry.is_object()) entries_[key] = std::move(entry);
}

std::optional<ServerTraits::Learnt> ServerTraitsStore::stored(const ServerConfig& server) const {
  std::lock_guard g(lock_);
  const auto it = entries_.find(key(server));
  if (it == entries_.end()) return std::nullopt;
  return fromEntry(*it);
}

// The callback holds the store weakly, so traits may outlive it; their later changes are then not
// stored. The key is fixed here, so traits go on writing to the same entry.
std::shared_ptr<ServerTraits> ServerTraitsStore::traitsFor(const ServerConfig& server) {
  const std::string k = key(server);
  return std::make_shared<ServerTraits>(stored(server).value_or(Learnt{}),
                                        [weak = weak_from_this(), k](const Learnt& learnt) {
                                          if (auto self = weak.lock()) self->keep(k, learnt);
                                        });
}

void ServerTraitsStore::keep(const std::string& key, const Learnt& learnt) {
  {
    std::lock_guard g(lock_);
    // A new key starts as null and is turned into an object before the flags are set.
    auto& entry = entries_[key];
    if (!entry.is_object()) entry = nlohmann::json::object();
    for (const auto& [name, field] : kFields) entry[name] = learnt.*field;
    ++changes_;
  }
  // Must stay outside the block above: flush() takes lock_ itself and would deadlock.
  if (!writer_) return flush();
  asio::post(writer_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->flush();
  });
}

// Writes go one at a time, each with the entries as they are when it begins: a write that
// finds a later one done already has nothing to add, and the last change always stands.
void ServerTraitsStore::flush() {
  std::lock_guard w(writing_);
  std::string text;
  std::uint64_t changes = 0;
  {
    std::lock_guard g(lock_);
    // Counter and text are taken under one lock, so they describe the same state. After three
    // quick changes the first flush may write all three; the other two find 3 equal to 3 and
    // return.
    changes = changes_;
    if (changes == written_) return;
    text = entries_.dump(2);
  }
  written_ = changes;
  std::error_code ec;
  // Lies beside the real file, so the rename stays within one folder and a failed write leaves the
  // old file whole.
  const auto temp = std::filesystem::path(file_).concat(".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << text << '\n';
    // Buffered output may fail only here, for instance on a full disk; the partial file is removed
    // instead of renamed.
    if (!out.flush()) {
      out.close();
      std::filesystem::remove(temp, ec);
      return;
    }
  }
  // Runs after the block has closed the stream, so the complete text is in the file being moved.
  std::filesystem::rename(temp, file_, ec);
  if (ec) std::filesystem::remove(temp, ec);
}

}  // namespace plimsa
