#include "ui/shell/PlimsaMain.h"

#include <cstdio>
#include <string>
#include <vector>

#include "ui/shell/AppIcon.h"
#include "ui/shell/CommandLine.h"
#include "ui/selfcheck/SelfCheckProgram.h"
#include "ui/shell/PlimsaApp.h"

namespace plimsa::ui::PlimsaMain {

namespace {

// What the application object is made with: the program and the toolkit's own options. The
// object keeps the count and the list and reads them later, so both last the whole run.
class ToolkitArguments {
 public:
  explicit ToolkitArguments(std::vector<std::string> arguments)
      : texts_(std::move(arguments)), count_(static_cast<int>(texts_.size())) {
    for (auto& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  int& count() noexcept { return count_; }
  char** list() noexcept { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
  int count_;
};

}  // namespace

int run(int argc, char** argv) {
  // Every line leaves at once, also into a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const CommandLine line(argc, argv);
  switch (line.request()) {
    case CommandLine::Request::help:
      std::fputs(CommandLine::usageText().c_str(), stdout);
      return 0;
    case CommandLine::Request::version:
      std::fputs(CommandLine::versionText().c_str(), stdout);
      return 0;
    case CommandLine::Request::refused:
      std::fputs(line.refusalText().c_str(), stderr);
      return 2;
    case CommandLine::Request::run:
      break;
  }
  if (const auto folder = line.value(CommandLine::makeIcon)) return AppIcon::writeAll(*folder) ? 0 : 1;
  ToolkitArguments toolkit(line.toolkitArguments());
  if (!line.has(CommandLine::selfCheck)) return PlimsaApp::run(toolkit.count(), toolkit.list(), line);
  if (!line.has(CommandLine::demo)) {
    std::fprintf(stderr, "%s\n", selfCheckRefused);
    return 2;
  }
  return SelfCheckProgram::run(toolkit.count(), toolkit.list(), line.value(CommandLine::snapshots));
}

}  // namespace plimsa::ui::PlimsaMain
