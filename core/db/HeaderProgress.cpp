/*
 * Adds up ingest counts and turns a group_ingest row into named totals, keeping both operations
 * independent of the database.
 */
#include "core/db/HeaderProgress.h"

#include "core/base/PlimsaError.h"

namespace plimsa {

IngestCounts& IngestCounts::operator+=(const IngestCounts& other) {
  // Summing aside leaves this object unchanged when a count overflows and the call throws. A count
  // missing from the list below would be reset to zero by the final assignment.
  IngestCounts sum;
  bool overflow = false;
  auto add = [&](std::int64_t IngestCounts::*field) {
    overflow |= __builtin_add_overflow(this->*field, other.*field, &(sum.*field));
  };
  for (auto field : {&IngestCounts::lines, &IngestCounts::stored, &IngestCounts::malformed,
                     &IngestCounts::descriptions, &IngestCounts::textPosts, &IngestCounts::duplicates,
                     &IngestCounts::alreadyKnown, &IngestCounts::badParts, &IngestCounts::badIDs,
                     &IngestCounts::newFiles, &IngestCounts::newSets, &IngestCounts::undated,
                     &IngestCounts::outside}) {
    add(field);
  }
  if (overflow) throw PlimsaError::invalid("The header counts are too large to add up.");
  *this = sum;
  return *this;
}

// The indexes follow kColumns, where undated and empty_replies come before bad_ids, unlike the
// struct's field order.
GroupIngestTotals GroupIngestTotals::fromColumns(const std::int64_t (&v)[13]) noexcept {
  GroupIngestTotals t;
  t.asked = v[0];
  t.rows = v[1];
  t.stored = v[2];
  t.duplicates = v[3];
  t.known = v[4];
  t.textPosts = v[5];
  t.descriptions = v[6];
  t.malformed = v[7];
  t.longLines = v[8];
  t.badParts = v[9];
  t.undated = v[10];
  t.emptyReplies = v[11];
  t.badIDs = v[12];
  return t;
}

}  // namespace plimsa
