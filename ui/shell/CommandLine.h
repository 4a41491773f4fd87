// CommandLine: the program's command line, read once, before anything starts. Walked from
// left to right, an argument is
// - one of the program's switches when it equals it whole ("--demo=1" and "--Demo" are not
//   "--demo"). A switch that takes a value takes the argument right after it, as it is, even
//   one that looks like a switch; given twice, the first value counts. A switch that takes a
//   value given as the last argument, or "--demo-server" with a word other than its own,
//   refuses the launch;
// - one of the toolkit's own options ("-platform offscreen", "-style=Fusion", "-session ID"
//   when the desktop's session manager starts the program again), kept with its value for the
//   application object;
// - "--", after which every argument is a file;
// - else, when it starts with "-" (and is more than "-"), an unknown switch;
// - else a file: an NZB file's path or file:// URL, as the desktop entry's %F gives them.
// "--help", "--version", an unknown switch and a refused value each decide the launch: it
// only prints and ends. The first of them decides, and the arguments after it are not looked at.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plimsa::ui {

class CommandLine {
 public:
  enum class Request { run, help, version, refused };

  // The arguments as the process got them, the program first.
  explicit CommandLine(std::vector<std::string> arguments);
  CommandLine(int argc, char** argv);

  Request request() const noexcept { return request_; }
  bool has(std::string_view name) const;
  std::optional<std::string> value(std::string_view name) const;
  // The file arguments, in order and as given.
  const std::vector<std::string>& files() const noexcept { return files_; }
  // The program, then the toolkit's options with their values, in order: what the
  // application object is made with. It sees no switch and no file of the program's.
  const std::vector<std::string>& toolkitArguments() const noexcept { return toolkit_; }

  // What "--help" prints on standard output.
  static std::string usageText();
  // What "--version" prints on standard output.
  static std::string versionText();
  // What a refused launch prints on standard error, one line; empty unless the request is refused.
  std::string refusalText() const;

  static constexpr const char* makeIcon = "--make-icon";
  static constexpr const char* selfCheck = "--selfcheck";
  static constexpr const char* demo = "--demo";
  static constexpr const char* snapshots = "--snapshots";
  static constexpr const char* demoServer = "--demo-server";
  static constexpr const char* help = "--help";
  static constexpr const char* version = "--version";
  // The words "--demo-server" takes: the demo's doors, by their raw words.
  static constexpr std::array<std::string_view, 3> demoServerWords = {"ready", "refused", "offline"};

 private:
  struct Given {
    std::string name;
    std::optional<std::string> value;
  };
  const Given* first(std::string_view name) const;
  void refuse(std::string why);

  Request request_ = Request::run;
  // Why the launch is refused, without the program's name and the pointer to "--help".
  std::string refused_;
  std::vector<Given> switches_;
  std::vector<std::string> files_;
  std::vector<std::string> toolkit_;
};

}  // namespace plimsa::ui
