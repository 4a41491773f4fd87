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
  // The subject's part counter (SubjectParser::counters(line.subject)[*partIndex]); the
  // counters themselves are read again only for a new file, not kept for every line.
  std::optional<std::size_t> partIndex;
  // A part of a file (kind part): its number and the file's part total, template and key.
  std::int64_t part = 1;
  std::int64_t total = 1;
  std::string tmpl;
  std::uint64_t keyHash = 0;
  References::Hashes thread;  // text posts only

  // The normalised message-id (MessageID::normalize of line.messageID), a view into the
  // line's own message-id; nothing when unusable. Valid while this line lives unchanged.
  std::optional<std::string_view> messageID() const noexcept {
    if (!hasID_) return std::nullopt;
    return std::string_view(line.messageID).substr(idAt_, idLength_);
  }

  // Reads one line without its line end. Never throws but for memory exhaustion.
  static IngestLine read(std::string_view bytes);
  // Every line of the batches, in order.
  static std::vector<IngestLine> readAll(const std::vector<LineBatch>& batches);

 private:
  // The normalised id is a slice of the line's message-id: kept as a place, not a copy,
  // since every part line would otherwise carry one more heap block.
  bool hasID_ = false;
  std::uint32_t idAt_ = 0;
  std::uint32_t idLength_ = 0;
};

}  // namespace plimsa
