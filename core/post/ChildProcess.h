// ChildProcess: runs the programs that unpack archives (the helper program and the system
// archiver) as child processes with a fixed, minimal environment: exactly LC_ALL=C.UTF-8
// and PATH=/usr/bin:/bin, working folder "/", a session of their own, no descriptor above
// 2, and the resource limits the caller gives, in place before the program's first
// instruction. Signals go through a pidfd and to the child's process group only while the child is
// not yet reaped, so a recycled process id is never hit. Blocking work runs on threads of
// its own (one per pipe); the calling task only waits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Task.h"

namespace plimsa::ChildProcess {

// Resource limits a program runs under from its start (nothing: the limit it inherits).
struct Limits {
  std::optional<std::uint64_t> addressSpace;  // bytes of address space
  // The largest file it may write: a write beyond it fails ("File too large") instead of
  // the signal that would otherwise end the program.
  std::optional<std::uint64_t> fileSize;
  friend bool operator==(const Limits&, const Limits&) = default;
};

// What every unpacker that reads outside input may take: the helper program limits its own
// address space to what it holds at its start plus 3 GiB (the largest dictionary LZMA data
// is written with, the ZIP reader's central directory, the buffers); another program gets
// those 3 GiB plus room for itself and its libraries. A hostile header that asks for more
// then fails at once instead of reserving it.
inline constexpr std::uint64_t kUnpackerAddressSpace = (std::uint64_t{3} << 30) + (std::uint64_t{256} << 20);

struct Outcome {
  std::int32_t status = 0;  // the exit status; -1 when a signal ended the program
  std::string errorText;    // the last 64 KiB of standard error, as repaired UTF-8
  std::vector<std::uint8_t> output;  // the first bytes of standard output, up to the cap
  bool outputCutOff = false;         // more standard output came than the cap kept
  bool timedOut = false;             // the program was stopped by the time-out
};

// Runs `executable` with `arguments`. `feedFiles` are written one after another into its
// standard input (the null device when empty); `fed` sees the running byte total after each
// block, on the feeding thread. Standard output is kept up to `captureOutput` bytes (0 or
// less: the null device). After `timeout` seconds the program is stopped. Cancelling `token`
// stops the program; neither cancellation nor the time-out throws: the caller checks.
// Throws ExtractError::failed("<name> could not be started") when the launch fails.
Task<Outcome> run(std::string executable, std::vector<std::string> arguments, std::vector<std::string> feedFiles,
                  std::int64_t captureOutput, std::optional<double> timeout,
                  std::function<void(std::int64_t)> fed, CancelToken token = {}, Limits limits = {});

// Writes `request` to the program's standard input (kept open while it runs), hands each
// line of its standard output to `onLine` as it arrives (on a reader thread), and gives
// the exit status, or the negated signal number when a signal ended it. Standard error
// goes to the null device. `stallSeconds`, when given, stops a program whose standard
// output stays silent that long, and `onStall` hears of it first. Cancelling `token` stops
// the program.
Task<std::int32_t> converse(std::string executable, std::vector<std::string> arguments, std::string request,
                            std::function<void(const std::string&)> onLine, CancelToken token = {},
                            std::optional<double> stallSeconds = std::nullopt, std::function<void()> onStall = {},
                            Limits limits = {});

// How long a program that was asked to end may take before it is killed.
inline constexpr double kKillDelaySeconds = 2.0;

}  // namespace plimsa::ChildProcess
