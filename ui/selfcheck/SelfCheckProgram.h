// SelfCheckProgram: the process of "--selfcheck --demo". No window, menu or icon is shown:
// the platform is offscreen unless one was chosen. The run is one task on the Qt event loop's
// executor; when it returns, standard output is flushed and the loop ends with 0 (every check
// passed) or 1.
#pragma once

#include <optional>
#include <string>

namespace plimsa::ui::SelfCheckProgram {

// The process's exit status.
int run(int argc, char** argv, std::optional<std::string> snapshots);

}  // namespace plimsa::ui::SelfCheckProgram
