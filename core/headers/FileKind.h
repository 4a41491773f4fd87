// The kind of a file by the extension of its name. The raw values are stored in the
// `kind` columns of the library, so they never change.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace plimsa {

enum class FileKind : std::uint8_t { other = 0, picture = 1, archive = 2, par2 = 3, audio = 4, video = 5, text = 6 };

namespace FileKinds {

inline constexpr std::array<FileKind, 7> allCases = {FileKind::other, FileKind::picture, FileKind::archive,
                                                     FileKind::par2,  FileKind::audio,   FileKind::video,
                                                     FileKind::text};

constexpr std::uint8_t rawValue(FileKind kind) noexcept { return static_cast<std::uint8_t>(kind); }

// The kind of a raw value 0 to 6, nothing for any other value.
constexpr std::optional<FileKind> fromRaw(std::int64_t raw) noexcept {
  if (raw < 0 || raw > 6) return std::nullopt;
  return static_cast<FileKind>(raw);
}

// The kind of a file name (its extension after the last dot, fully lower-cased).
FileKind of(std::string_view name);

// The kind of the bytes of an extension without its dot (ASCII letters folded); the same
// kind `of` gives a name ending in that extension, for every ASCII extension.
FileKind ofExtension(std::string_view extension) noexcept;

// True for picture, archive, par2, audio and video.
constexpr bool isMedia(FileKind kind) noexcept {
  return kind != FileKind::other && kind != FileKind::text;
}

}  // namespace FileKinds
}  // namespace plimsa
