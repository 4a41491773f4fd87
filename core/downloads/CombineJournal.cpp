/*
 * Turns a journal into JSON text and back, and derives values from a filled one. Decoding is all
 * or nothing: one missing key or wrongly typed value yields no journal rather than a partial one.
 * The remaining methods only read the journal, to filter its moves, fold moves and absent files
 * into values keyed by file number, and build the target path.
 */
#include "core/downloads/CombineJournal.h"

#include <filesystem>

#include <nlohmann/json.hpp>

namespace plimsa {

using nlohmann::json;

std::string CombineJournal::encode() const {
  json moveList = json::array();
  for (const auto& move : moves) {
    json entry = {{"from", move.from}, {"to", move.to}};
    // An unset number is left out, not written as null; decode reads both forms as unset.
    if (move.file) entry["file"] = *move.file;
    moveList.push_back(std::move(entry));
  }
  json object = {{"download", download}, {"destination", destination}, {"folder", folder},
                 {"moves", std::move(moveList)}, {"absent", absent}};
  if (created) object["created"] = *created;
  return object.dump();
}

namespace {

// Whole numbers that fit in 64 signed bits (the parser keeps non-negative ones unsigned).
std::optional<std::int64_t> wholeNumber(const json& value) {
  // Tested before the signed case, because is_number_integer also holds for unsigned values and
  // would let 9223372036854775808 through. A fraction such as 3.0 passes neither test and is
  // refused.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::optional<CombineJournal> CombineJournal::decode(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which fails the object test
  // below.
  const json object = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;
  const auto has = [&](const char* key) { return object.contains(key); };
  // Presence comes first because operator[] on a const json must not be given a missing key.
  if (!has("download") || !has("destination") || !has("folder") || !has("moves") || !has("absent")) {
    return std::nullopt;
  }
  CombineJournal journal;
  const auto id = wholeNumber(object["download"]);
  if (!id || !object["destination"].is_string() || !object["folder"].is_string() || !object["moves"].is_array() ||
      !object["absent"].is_array()) {
    return std::nullopt;
  }
  journal.download = *id;
  journal.destination = object["destination"].get<std::string>();
  journal.folder = object["folder"].get<std::string>();
  if (has("created") && !object["created"].is_null()) {
    const auto created = wholeNumber(object["created"]);
    if (!created) return std::nullopt;
    journal.created = created;
  }
  for (const auto& entry : object["moves"]) {
    if (!entry.is_object() || !entry.contains("from") || !entry.contains("to") || !entry["from"].is_string() ||
        !entry["to"].is_string()) {
      return std::nullopt;
    }
    Move move{.file = std::nullopt, .from = entry["from"].get<std::string>(), .to = entry["to"].get<std::string>()};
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
  // Absent files go in first, so a move of the same file overrides them: absent 7 plus a move of 7
  // to "/a" leaves "/a".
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

// Works on the text alone, without touching the disk: "/tv" and "a/../b" give "/tv/b".
std::string CombineJournal::target() const {
  return (std::filesystem::path(destination) / folder).lexically_normal().string();
}

}  // namespace plimsa
