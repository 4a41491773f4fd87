// The progress lines a group shows while the model's header fetches run: the loop is run
// until no run is left, and each line the group's progress gave is kept once, in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/model/MainLoop.h"
#include "ui/model/app/AppModel.h"

namespace plimsa::ui::test {

inline std::vector<std::string> progressLinesUntilIdle(MainLoop& loop, const AppModel& model, std::int64_t group) {
  std::vector<std::string> lines;
  const bool ended = loop.until(
      [&] {
        if (const auto it = model.progress().find(group); it != model.progress().end()) {
          auto line = AppModel::progressCount(it->second);
          if (lines.empty() || lines.back() != line) lines.push_back(std::move(line));
        }
        return model.runningRefreshes() == 0;
      },
      "the header fetches to end");
  if (!ended) lines.push_back("(the fetches did not end)");
  return lines;
}

}  // namespace plimsa::ui::test
