#include "core/net/ServerTraitsStore.h"

#include <fstream>
#include <system_error>
#include <utility>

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
    learnt.*field = it != entry.end() && it->is_boolean() && it->get<bool>();
  }
  return learnt;
}

}  // namespace

std::shared_ptr<ServerTraitsStore> ServerTraitsStore::open(const std::filesystem::path& folder) {
  return std::make_shared<ServerTraitsStore>(folder / kFileName);
}

ServerTraitsStore::ServerTraitsStore(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  auto parsed = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return;
  for (auto& [key, entry] : parsed.items())
    if (entry.is_object()) entries_[key] = std::move(entry);
}

std::optional<ServerTraits::Learnt> ServerTraitsStore::stored(const ServerConfig& server) const {
  std::lock_guard g(lock_);
  const auto it = entries_.find(key(server));
  if (it == entries_.end()) return std::nullopt;
  return fromEntry(*it);
}

std::shared_ptr<ServerTraits> ServerTraitsStore::traitsFor(const ServerConfig& server) {
  const std::string k = key(server);
  return std::make_shared<ServerTraits>(stored(server).value_or(Learnt{}),
                                        [weak = weak_from_this(), k](const Learnt& learnt) {
                                          if (auto self = weak.lock()) self->keep(k, learnt);
                                        });
}

void ServerTraitsStore::keep(const std::string& key, const Learnt& learnt) {
  std::lock_guard g(lock_);
  auto& entry = entries_[key];
  if (!entry.is_object()) entry = nlohmann::json::object();
  for (const auto& [name, field] : kFields) entry[name] = learnt.*field;
  write();
}

// Under the lock, so two changes never write at once and the last one stands.
void ServerTraitsStore::write() const {
  std::error_code ec;
  const auto temp = std::filesystem::path(file_).concat(".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << entries_.dump(2) << '\n';
    if (!out.flush()) {
      out.close();
      std::filesystem::remove(temp, ec);
      return;
    }
  }
  std::filesystem::rename(temp, file_, ec);
  if (ec) std::filesystem::remove(temp, ec);
}

}  // namespace plimsa
