// ArchiveFinder: recognises archive formats by their first bytes and groups the files of a
// folder into archive sets, first by the volume names posters use (name.part01.rar,
// name.r00, name.7z.001, name.z01 + name.zip, name.tgz ...), then by content for the
// files no name rule claimed (extensionless 7z and ZIP archives, RAR volumes under any
// name, ordered by the numbers in their own headers).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/post/ArchiveSet.h"

namespace plimsa::ArchiveFinder {

// Extensions of documents and containers that are ZIP or RAR files inside but are never
// unpacked as archives.
const std::unordered_set<std::string>& documentExtensions();
// Extensions of single compressed streams, each with the suffix the unpacked name gets.
const std::unordered_map<std::string, std::string>& singleStreamExtensions();
// Extensions of archives that are always one file.
const std::unordered_map<std::string, ArchiveFormat>& singleFileArchiveExtensions();

// The format whose signature the bytes start with, if any (never splitPlain).
std::optional<ArchiveFormat> magic(std::span<const std::uint8_t> bytes) noexcept;
// The same for the first bytes (at most 512) of a file; a link is refused, not followed.
std::optional<ArchiveFormat> magic(const std::string& path) noexcept;

// The set of one gzip, bzip2 or xz stream, with base and inner name taken from `name`.
ArchiveSet singleStreamSet(ArchiveFormat format, const std::string& name, std::vector<std::string> volumes);

// The archive sets among the files: name-found split ZIP sets, the other name-found sets
// in the order their first file was given, then the sets found by content.
std::vector<ArchiveSet> find(const std::vector<std::string>& paths);

// The second stage of find on its own: the leftover files' sets found by content.
std::vector<ArchiveSet> findByContent(const std::vector<std::string>& paths);

// Helpers of the name rules, open for tests.
std::optional<std::int64_t> smallNumber(std::string_view text) noexcept;
std::string dropCopyNumber(const std::string& stem);
// The text after the last "." of a file name, when that "." is not its first character.
std::string pathExtension(std::string_view name);
std::string lastComponent(std::string_view path);

}  // namespace plimsa::ArchiveFinder
