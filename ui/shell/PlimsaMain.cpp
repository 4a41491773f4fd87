#include "ui/shell/PlimsaMain.h"

#include <cstdio>

#include "ui/shell/AppIcon.h"
#include "ui/shell/CommandLine.h"
#include "ui/selfcheck/SelfCheckProgram.h"
#include "ui/shell/PlimsaApp.h"

namespace plimsa::ui::PlimsaMain {

int run(int argc, char** argv) {
  // Every line leaves at once, also into a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const CommandLine line(argc, argv);
  if (const auto folder = line.value(CommandLine::makeIcon)) return AppIcon::writeAll(*folder) ? 0 : 1;
  if (!line.has(CommandLine::selfCheck)) return PlimsaApp::run(argc, argv, line);
  if (!line.has(CommandLine::demo)) {
    std::printf("%s\n", selfCheckRefused);
    return 2;
  }
  return SelfCheckProgram::run(argc, argv, line.value(CommandLine::snapshots));
}

}  // namespace plimsa::ui::PlimsaMain
