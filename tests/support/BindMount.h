// BindMount: a test's own folder put over a fixed path for one child process, in a mount
// namespace of the child's own, for programs whose folders are compiled in. Nothing outside
// the child sees it. Making a mount namespace takes root (CAP_SYS_ADMIN); anyone else's child
// makes a user namespace with it. Where the machine refuses, the child is not started and the
// refusal says why.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace plimsa::test {

struct BindMount {
  std::string folder;  // the test's folder
  std::string over;    // the path the child finds it at
};

// Starts argv[0] (a full path) with exactly `env`, its standard input, output and error on
// these descriptors (a negative one: /dev/null), inside `mounts`; nothing else of the test
// process goes with it, and it is killed when the test process ends. Gives -1 with the
// reason in `whyNot` when the child could not be started so.
// A caller that is not root makes the user namespace too; in it the child is `inside` (a
// user and group that this caller's are mapped to), or else this caller's own.
pid_t spawnWithMounts(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::vector<BindMount>& mounts, int in, int out, int err, std::string& whyNot,
                      std::optional<Identity> inside = std::nullopt);

}  // namespace plimsa::test
