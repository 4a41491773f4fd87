// One line of an overview answer (XOVER) to a post record. The only reader of overview
// lines; a pure function of the line's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plimsa {

struct OverviewLine {
  std::int64_t artnum = 0;
  std::string subject;               // decoded Subject
  std::string from;                  // decoded From
  std::optional<std::int64_t> date;  // Unix seconds; absent when unreadable
  std::string messageID;             // as sent, brackets kept
  std::int64_t bytes = 0;            // 0 when unreadable
  std::int64_t lines = 0;            // 0 when missing or unreadable
  // Raw References bytes: a view into the parsed line, which must outlive this record.
  std::string_view references;
  friend bool operator==(const OverviewLine&, const OverviewLine&) = default;
};

namespace OverviewParser {

// The record of one line without its line end, or nothing when the line has fewer than
// 7 TAB-separated fields or its first field is no article number. Never throws.
std::optional<OverviewLine> parse(std::string_view line) noexcept;

}  // namespace OverviewParser
}  // namespace plimsa
