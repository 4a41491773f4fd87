// One overview line read and keyed for the library's ingest: everything about it that
// depends on its bytes alone, so that the network side can work it out in parallel and the
// single library writer only looks up and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/headers/OverviewParser.h"
#include "core/headers/References.h"
#include "core/headers/SubjectParser.h"

namespace plimsa {

struct LineBatch;

struct IngestLine {
  enum class Kind { malformed, text, description, part };

  Kind kind = Kind::malformed;
  OverviewLine line;  // its `references` views the line's bytes, which must outlive it
  std::vector<SubjectParser::Counter> counters;
  std::optional<std::size_t> partIndex;
  // A part of a file (kind part): its number and the file's part total, template and key.
  std::int64_t part = 1;
  std::int64_t total = 1;
  std::string tmpl;
  std::uint64_t keyHash = 0;
  std::optional<std::string> messageID;  // normalised; nothing when unusable
  References::Hashes thread;             // text posts only

  // Reads one line without its line end. Never throws but for memory exhaustion.
  static IngestLine read(std::string_view bytes);
  // Every line of the batches, in order.
  static std::vector<IngestLine> readAll(const std::vector<LineBatch>& batches);
};

}  // namespace plimsa
