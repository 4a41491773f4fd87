// A set row as one line of text with every field, so that a test comparing whole list rows
// shows which field differs.
#pragma once

#include <string>
#include <vector>

#include "core/db/SetRecords.h"

namespace plimsa::test {

inline std::string setRowText(const SetRow& r) {
  const auto n = [](std::int64_t v) { return std::to_string(v); };
  return "id " + n(r.id) + ", group " + n(r.groupID) + ", \"" + r.name + "\" by \"" + r.poster + "\", kind " +
         n(static_cast<std::int64_t>(r.kind)) + ", files " + n(r.filesSeen) + "/" + n(r.fileTotal) + " (" +
         n(r.filesComplete) + " complete, " + n(r.par2Files) + " par2, " + n(r.archiveFiles) + " archives), parts " +
         n(r.partsSeen) + "/" + n(r.partsTotal) + ", " + n(r.bytes) + " bytes, dates " + n(r.dateMin) + "-" +
         n(r.dateMax) + ", gone " + n(r.goneFiles) + "/" + n(r.goneParts) + ", dead " + n(r.deadFiles) + ", posts " +
         n(r.posts);
}

inline std::vector<std::string> setRowTexts(const std::vector<SetRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(setRowText(r));
  return out;
}

}  // namespace plimsa::test
