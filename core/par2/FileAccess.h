// The file access rules of verification and repair: files are opened without following a
// final symbolic link and closed on exec; reads and writes are positional, repeat short
// transfers and retry transfers a signal interrupted; a read that meets the end of the
// file before the requested count has failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/FileHandle.h"

namespace plimsa::par2io {

// Read-only, no final symbolic link followed, closed on exec; an empty holder on failure.
FileHandle openForReading(const std::string& path) noexcept;

// Reads exactly `count` bytes at `offset`; false on an error or an early end of file.
bool readFully(int fd, void* buffer, std::size_t count, std::int64_t offset) noexcept;
// Writes exactly `count` bytes at `offset`; false on an error.
bool writeFully(int fd, const void* buffer, std::size_t count, std::int64_t offset) noexcept;

// Asks the system to start writing `count` bytes at `offset` (0: to the end) to storage,
// so that a later flush finds little left to do; it may wait for room in the device's
// queue. Failures are the flush's to report.
void startWriteback(int fd, std::int64_t offset, std::int64_t count) noexcept;

// Copies exactly `count` bytes inside the kernel, without passing them through this
// process; false when that cannot be done (the caller then reads and writes them itself,
// which tells a failed read from a failed write).
bool copyInKernel(int in, std::int64_t inOffset, int out, std::int64_t outOffset, std::size_t count) noexcept;

// The size of the regular file at `path` (status not following links); nothing for
// anything else or when the query fails.
std::optional<std::int64_t> regularFileSize(const std::string& path) noexcept;
// True when something of any kind exists at `path` (status not following links).
bool existsNoFollow(const std::string& path) noexcept;

// The last path component ("b.par2" of "/a/b.par2").
std::string lastPathComponent(const std::string& path);
// The folder of a path ("/a" of "/a/b.par2").
std::string parentFolder(const std::string& path);
// "." and ".." components resolved, no trailing "/" (symbolic links are not looked at).
std::string standardized(const std::string& path);
// folder + "/" + name, with no doubled "/".
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace plimsa::par2io
