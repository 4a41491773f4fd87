/*
 * Keeps one process-wide table of ports and folder pairs and rewrites addresses and paths through
 * it as they are turned into text. turnOn has to come first, because addPort, addFolder and
 * addHome drop what they are given while the switch is off. The lookups fall back to the unchanged
 * text when the switch is off or nothing matches. The switch is an atomic, read before the lock is
 * taken; the ports and folders are touched only under the mutex.
 */
#include "ui/model/settings/DemoStandIns.h"

#include <atomic>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/base/text/Decimal.h"
#include "core/net/ServerConfig.h"
#include "core/net/door/DoorPolicy.h"

namespace plimsa::ui::DemoStandIns {
namespace {

struct StandInRegistry {
  std::atomic<bool> on{false};
  std::mutex mutex;
  std::set<int> ports;
  // Real folder first, shown text second. The same folder may be entered twice; path then keeps
  // the earlier entry.
  std::vector<std::pair<std::string, std::string>> folders;
};

StandInRegistry& standInRegistry() {
  static StandInRegistry* const instance = new StandInRegistry;  // lives to the end: views read it as they go
  return *instance;
}

// "-" and a random id of 36 letters, digits and dashes at the end of a folder's name.
std::string_view withoutRandomID(std::string_view name) {
  constexpr std::size_t idLength = 36;
  // Something must stand before the dash, so a name is never cut to nothing. For "plimsa-demo-"
  // and 36 id characters, 48 in all, the dash is looked for at index 11 and "plimsa-demo" is left.
  if (name.size() <= idLength + 1 || name[name.size() - idLength - 1] != '-') return name;
  for (const char c : name.substr(name.size() - idLength)) {
    const bool idCharacter = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == '-';
    if (!idCharacter) return name;
  }
  return name.substr(0, name.size() - idLength - 1);
}

}  // namespace

void turnOn() noexcept { standInRegistry().on = true; }

bool on() noexcept { return standInRegistry().on; }

void reset() {
  auto& r = standInRegistry();
  std::lock_guard lock(r.mutex);
  r.on = false;
  r.ports.clear();
  r.folders.clear();
}

void addPort(int port) {
  auto& r = standInRegistry();
  if (!r.on) return;
  std::lock_guard lock(r.mutex);
  r.ports.insert(port);
}

void addFolder(std::string folder, std::string shown) {
  auto& r = standInRegistry();
  if (!r.on) return;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::lock_guard lock(r.mutex);
  r.folders.emplace_back(std::move(folder), std::move(shown));
}

void addHome(std::string_view home, std::string_view dataHome) {
  if (home.size() > 1 && home.front() == '/') addFolder(std::string(home), standInHome);
  // With the data home inside the home folder both entries match a path in it, and this longer one
  // wins in path.
  if (dataHome.size() > 1 && dataHome.front() == '/') addFolder(std::string(dataHome), std::string(standInHome) + "/.local/share");
}

std::string shownTemporary(std::string_view folder) {
  const auto slash = folder.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
  return "/tmp/" + std::string(withoutRandomID(name));
}

std::string address(const ServerConfig& server) {
  auto& r = standInRegistry();
  if (r.on) {
    std::lock_guard lock(r.mutex);
    // Only the port is compared; the host is written as the server has it.
    if (r.ports.count(server.port)) return DoorPolicy::hostAndPort(server.host, shownPort);
  }
  return server.addressText();
}

std::string path(std::string_view path) {
  auto& r = standInRegistry();
  if (!r.on) return std::string(path);
  std::lock_guard lock(r.mutex);
  // The longest folder that holds the path: a folder made inside another made one wins.
  const std::pair<std::string, std::string>* best = nullptr;
  for (const auto& entry : r.folders) {
    const std::string& folder = entry.first;
    // The slash test keeps neighbours apart: the folder "/tmp/a" holds "/tmp/a/x" but not
    // "/tmp/ab".
    const bool inside = path == folder ||
                        (path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/');
    if (inside && (!best || folder.size() > best->first.size())) best = &entry;
  }
  if (!best) return std::string(path);
  return best->second + std::string(path.substr(best->first.size()));
}

std::optional<DiskSpace> disk(const std::filesystem::path&) {
  if (!on()) return std::nullopt;
  // Ample room, so that no check of room ever stops the made-up work.
  return DiskSpace{412'300'000'000, 1'000'000'000'000, DiskSpace::unnamed};
}

}  // namespace plimsa::ui::DemoStandIns
