#include "core/queue/CombineJournal.h"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/base/text/Utf8.h"

namespace plimsa {

using nlohmann::json;

namespace {

// How many bytes the UTF-8 sequence led by `lead` takes; 1 for a byte that leads none.
std::size_t sequenceLength(unsigned char lead) noexcept {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// A path as JSON. File names are bytes, not text: a folder named in Latin-1 holds bytes that
// are not UTF-8, which a JSON string cannot carry. Such a path becomes an array of its valid
// stretches (strings) and its other bytes (numbers 0 to 255); a valid path stays one string,
// as journals have always held it.
json pathValue(const std::string& path) {
  if (isValidUtf8(path)) return path;
  json pieces = json::array();
  std::string run;
  for (std::size_t i = 0; i < path.size();) {
    const auto lead = static_cast<unsigned char>(path[i]);
    const std::size_t n = std::min(sequenceLength(lead), path.size() - i);
    if (lead >= 0x80 && !isValidUtf8(std::string_view(path).substr(i, n))) {
      if (!run.empty()) pieces.push_back(std::move(run));
      run.clear();
      pieces.push_back(static_cast<int>(lead));
      ++i;
      continue;
    }
    run.append(path, i, n);
    i += n;
  }
  if (!run.empty()) pieces.push_back(std::move(run));
  return pieces;
}

// The path a value holds: a string, or an array of strings and byte values; none otherwise.
std::optional<std::string> pathOf(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return std::nullopt;
  std::string path;
  for (const auto& piece : value) {
    if (piece.is_string()) {
      path += piece.get_ref<const std::string&>();
    } else if (piece.is_number_unsigned() && piece.get<std::uint64_t>() <= 255) {
      path.push_back(static_cast<char>(piece.get<std::uint64_t>()));
    } else {
      return std::nullopt;
    }
  }
  return path;
}

}  // namespace

std::string CombineJournal::encode() const {
  json moveList = json::array();
  for (const auto& move : moves) {
    json entry = {{"from", pathValue(move.from)}, {"to", pathValue(move.to)}};
    if (move.file) entry["file"] = *move.file;
    moveList.push_back(std::move(entry));
  }
  json object = {{"download", download}, {"destination", pathValue(destination)}, {"folder", pathValue(folder)},
                 {"moves", std::move(moveList)}, {"absent", absent}};
  if (created) object["created"] = *created;
  return object.dump();
}

namespace {

// Whole numbers that fit in 64 signed bits (the parser keeps non-negative ones unsigned).
std::optional<std::int64_t> wholeNumber(const json& value) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::optional<CombineJournal> CombineJournal::decode(std::string_view text) {
  const json object = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;
  const auto has = [&](const char* key) { return object.contains(key); };
  if (!has("download") || !has("destination") || !has("folder") || !has("moves") || !has("absent")) {
    return std::nullopt;
  }
  CombineJournal journal;
  const auto id = wholeNumber(object["download"]);
  auto destination = pathOf(object["destination"]);
  auto folder = pathOf(object["folder"]);
  if (!id || !destination || !folder || !object["moves"].is_array() || !object["absent"].is_array()) {
    return std::nullopt;
  }
  journal.download = *id;
  journal.destination = std::move(*destination);
  journal.folder = std::move(*folder);
  if (has("created") && !object["created"].is_null()) {
    const auto created = wholeNumber(object["created"]);
    if (!created) return std::nullopt;
    journal.created = created;
  }
  for (const auto& entry : object["moves"]) {
    if (!entry.is_object() || !entry.contains("from") || !entry.contains("to")) return std::nullopt;
    auto from = pathOf(entry["from"]);
    auto to = pathOf(entry["to"]);
    if (!from || !to) return std::nullopt;
    Move move{.file = std::nullopt, .from = std::move(*from), .to = std::move(*to)};
    if (entry.contains("file") && !entry["file"].is_null()) {
      move.file = wholeNumber(entry["file"]);
      if (!move.file) return std::nullopt;
    }
    journal.moves.push_back(std::move(move));
  }
  for (const auto& entry : object["absent"]) {
    const auto file = wholeNumber(entry);
    if (!file) return std::nullopt;
    journal.absent.push_back(*file);
  }
  return journal;
}

std::vector<CombineJournal::Move> CombineJournal::realMoves() const {
  std::vector<Move> result;
  for (const auto& move : moves) {
    if (move.moves()) result.push_back(move);
  }
  return result;
}

CombineJournal::StoreValues CombineJournal::storeValues() const {
  StoreValues values;
  for (const auto file : absent) values.finalPaths[file] = std::nullopt;
  for (const auto& move : moves) {
    if (move.file) {
      values.finalPaths[*move.file] = move.to;
    } else {
      values.unpackFolder = std::optional<std::string>(move.to);
    }
  }
  return values;
}

std::string CombineJournal::target() const {
  return (std::filesystem::path(destination) / folder).lexically_normal().string();
}

}  // namespace plimsa
