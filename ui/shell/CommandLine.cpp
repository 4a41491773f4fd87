#include "ui/shell/CommandLine.h"

#include <algorithm>

namespace plimsa::ui {

CommandLine::CommandLine(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) arguments_.emplace_back(argv[i] ? argv[i] : "");
}

bool CommandLine::has(std::string_view name) const {
  return std::find(arguments_.begin(), arguments_.end(), name) != arguments_.end();
}

std::optional<std::string> CommandLine::value(std::string_view name) const {
  const auto it = std::find(arguments_.begin(), arguments_.end(), name);
  if (it == arguments_.end() || it + 1 == arguments_.end()) return std::nullopt;
  return *(it + 1);
}

}  // namespace plimsa::ui
