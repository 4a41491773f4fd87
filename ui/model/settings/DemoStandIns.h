// DemoStandIns: what the self-check's pictures show in place of what differs from one run to
// the next on its made-up servers: the port each listens on, the throw-away folders it makes
// in the temporary folder, and the free space of the disk under them. Off unless the
// self-check turns it on before it makes any environment, so a normal run, a demo run among
// them, shows every port, folder and disk as it is. Connections and files use the real port
// and folders; only their texts change. The disk is the engine's too (its free-space source),
// so that what it says about room agrees with the pictures.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/DiskSpace.h"

namespace plimsa {
struct ServerConfig;
}

namespace plimsa::ui::DemoStandIns {

// The port every made-up server shows: the news servers' own.
inline constexpr int shownPort = 119;

void turnOn() noexcept;
bool on() noexcept;
// Off again, with every port and folder forgotten (tests that turned it on).
void reset();

// While on, `port` is a made-up server's and shows as shownPort.
void addPort(int port);
// While on, a path in `folder` (or the folder itself) shows with `shown` in its place.
void addFolder(std::string folder, std::string shown);
// While on, the user's home folder shows as standInHome and the data home (XDG_DATA_HOME,
// when it is set) as the usual one under it, so that no picture carries this machine's paths.
inline constexpr const char* standInHome = "/home/you";
void addHome(std::string_view home, std::string_view dataHome);
// The shown form of a throw-away folder "<parent>/<stem>-<random id>": "/tmp/<stem>".
std::string shownTemporary(std::string_view folder);

// The server's address as the interface writes it, host ":" port.
std::string address(const ServerConfig& server);
// The path as the interface writes it.
std::string path(std::string_view path);
// While on, a disk of fixed size and free space for every folder; else none (ask the system).
std::optional<DiskSpace> disk(const std::filesystem::path& folder);

}  // namespace plimsa::ui::DemoStandIns
