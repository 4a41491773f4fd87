#include "core/headers/FileKind.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/base/text/Unicode.h"
#include "core/base/text/ByteText.h"

namespace plimsa::FileKinds {
namespace {

struct KindList {
  FileKind kind;
  std::vector<std::string_view> extensions;
};

// The one table of extensions, per kind, in the order they are tried.
const std::vector<KindList>& extensionTable() {
  static const std::vector<KindList> table = {
      {FileKind::picture, {"jpg", "jpeg", "png", "gif", "webp", "heic", "bmp", "tif", "tiff"}},
      {FileKind::archive, {"rar", "7z", "zip"}},
      {FileKind::par2, {"par2"}},
      {FileKind::audio, {"mp3", "flac", "ogg", "m4a", "wav", "aac", "opus", "ape", "wma"}},
      {FileKind::video, {"mkv", "mp4", "avi", "mov", "wmv", "m4v", "mpg", "mpeg", "ts", "webm", "flv"}},
      {FileKind::text, {"nfo", "sfv", "nzb", "txt"}},
  };
  return table;
}

// Extensions of up to 5 bytes packed into one integer, first byte highest.
std::uint64_t pack(std::string_view ext) noexcept {
  std::uint64_t v = 0;
  for (const char c : ext) v = (v << 8) | static_cast<std::uint8_t>(c);
  return v;
}

const std::vector<std::pair<std::uint64_t, FileKind>>& packedTable() {
  static const auto table = [] {
    std::vector<std::pair<std::uint64_t, FileKind>> t;
    for (const auto& list : extensionTable()) {
      for (const auto ext : list.extensions) {
        const auto key = pack(ext);
        if (std::none_of(t.begin(), t.end(), [&](const auto& e) { return e.first == key; })) t.emplace_back(key, list.kind);
      }
    }
    return t;
  }();
  return table;
}

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The digit and "r" rules for numbered split volumes and old-style RAR volumes.
bool numberedVolume(std::string_view ext) noexcept {
  if (ext.size() == 3 && std::all_of(ext.begin(), ext.end(), isDigit)) return true;
  return (ext.size() == 3 || ext.size() == 4) && ext[0] == 'r' && std::all_of(ext.begin() + 1, ext.end(), isDigit);
}

}  // namespace

FileKind ofExtension(std::string_view extension) noexcept {
  if (extension.empty() || extension.size() > 5) return FileKind::other;
  char lower[5];
  for (std::size_t i = 0; i < extension.size(); ++i) {
    lower[i] = bytetext::lowerAscii(extension[i]);
  }
  const std::string_view ext(lower, extension.size());
  const auto key = pack(ext);
  for (const auto& [k, kind] : packedTable()) {
    if (k == key) return kind;
  }
  return numberedVolume(ext) ? FileKind::archive : FileKind::other;
}

FileKind of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return FileKind::other;
  const auto tail = name.substr(dot + 1);
  const bool ascii = std::all_of(tail.begin(), tail.end(), [](char c) { return static_cast<std::uint8_t>(c) < 0x80; });
  if (ascii) return ofExtension(tail);
  // Full lower-casing of the whole name; only the part after its last dot matters.
  const auto lowered = unicode::toLower(name);
  const auto ext = std::string_view(lowered).substr(lowered.rfind('.') + 1);
  for (const auto& list : extensionTable()) {
    for (const auto e : list.extensions) {
      if (ext == e) return list.kind;
    }
  }
  return FileKind::other;  // a non-ASCII extension is never a numbered volume
}

}  // namespace plimsa::FileKinds
