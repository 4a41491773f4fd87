// CommandLine: the program's switches, matched exactly: an argument is a switch only when it
// equals it whole ("--demo=1" and "--Demo" are not "--demo"); a switch's value is the
// argument right after its first occurrence, taken as it is, and a switch that is the last
// argument has no value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plimsa::ui {

class CommandLine {
 public:
  // The arguments as the process got them, the program first.
  explicit CommandLine(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}
  CommandLine(int argc, char** argv);

  bool has(std::string_view name) const;
  std::optional<std::string> value(std::string_view name) const;
  const std::vector<std::string>& arguments() const noexcept { return arguments_; }

  static constexpr const char* makeIcon = "--make-icon";
  static constexpr const char* selfCheck = "--selfcheck";
  static constexpr const char* demo = "--demo";
  static constexpr const char* snapshots = "--snapshots";
  static constexpr const char* demoServer = "--demo-server";

 private:
  std::vector<std::string> arguments_;
};

}  // namespace plimsa::ui
