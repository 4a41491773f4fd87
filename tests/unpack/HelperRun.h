// Runs the real plimsa-unpack as the application does: the mode as its only argument, the
// request on standard input (kept open until the helper has ended), answer lines read from
// standard output, and the exit status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/BuildPaths.h"
#include "support/ScratchFolder.h"
#include "unpack/Text.h"

namespace plimsa::unpack::test {

inline const std::string kHelper = PLIMSA_UNPACK_EXECUTABLE;
inline const std::string kFixtures = plimsa::test::archiveFixtures() + "/";

struct HelperRequest {
  std::string format;
  std::vector<std::string> volumes;
  std::string out;
  std::string name;
  std::vector<std::string> passwords;
};

// The request as the application writes it: format, vol..., out, name, pw..., go.
inline std::string requestText(const HelperRequest& r) {
  std::string text = "format " + r.format + "\n";
  for (const auto& v : r.volumes) text += "vol " + b64(v) + "\n";
  if (!r.out.empty()) text += "out " + b64(r.out) + "\n";
  text += "name " + b64(r.name) + "\n";
  for (const auto& p : r.passwords) text += "pw " + b64(p) + "\n";
  text += "go\n";
  return text;
}

struct HelperRun {
  int status = -1;  // the exit status, or minus the signal that ended it
  std::vector<std::string> lines;
  std::string errors;

  // The answer lines without "read" lines, which depend on timing.
  std::vector<std::string> answers() const {
    std::vector<std::string> kept;
    for (const auto& line : lines)
      if (line.rfind("read ", 0) != 0) kept.push_back(line);
    return kept;
  }
  bool has(const std::string& line) const {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
};

struct RunOptions {
  bool closeInput = false;              // close standard input after the request (the app going away)
  std::optional<rlim_t> fileSizeLimit;  // the largest file the helper may write
};

// Starts the helper with `args`, writes `input`, and keeps standard input open until the
// helper ends unless told otherwise.
inline HelperRun runHelperWith(const std::vector<std::string>& args, const std::string& input,
                               const RunOptions& options = {}) {
  const bool closeInput = options.closeInput;
  const auto limit = std::chrono::seconds(120);
  int in[2], out[2], err[2];
  HelperRun run;
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return run;
  std::vector<char*> argv;
  std::string program = kHelper;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string locale = "LC_ALL=en_US.UTF-8", path = "PATH=/usr/bin:/bin", tz = "TZ=UTC";
  char* envp[] = {locale.data(), path.data(), tz.data(), nullptr};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    if (options.fileSizeLimit) {
      const rlimit fileSize{*options.fileSizeLimit, *options.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &fileSize);
    }
    if (::chdir("/") != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  std::size_t written = 0;
  while (written < input.size()) {
    const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  if (closeInput) ::close(in[1]);
  std::string stdoutText;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds, 2, 1000) <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      } else {
        (k == 0 ? stdoutText : run.errors).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  if (open > 0) ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (!closeInput) ::close(in[1]);
  for (int k = 0; k < 2; ++k)
    if (fds[k].fd >= 0) ::close(fds[k].fd);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  std::size_t start = 0;
  while (start < stdoutText.size()) {
    std::size_t end = stdoutText.find('\n', start);
    if (end == std::string::npos) end = stdoutText.size();
    run.lines.push_back(stdoutText.substr(start, end - start));
    start = end + 1;
  }
  return run;
}

inline HelperRun runHelper(const std::string& mode, const HelperRequest& request) {
  return runHelperWith({mode}, requestText(request));
}

// An answer line with a base64 field: "skip outside " + b64(name) and the like.
inline std::string line(const std::string& word, const std::string& field, const std::string& name) {
  return word + " " + (field.empty() ? "" : field + " ") + b64(name);
}

// Runs an outside program (python3, 7zz, bsdtar, zip) with a plain environment; its exit
// status, or -1. Its output goes to `log`.
inline int runTool(const std::vector<std::string>& argv, const std::string& log) {
  return plimsa::test::runProcess(argv, {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", "TZ=UTC"}, log);
}

// Every regular file below `folder` (paths relative to it, sorted) with its contents; links
// are not followed.
inline std::vector<std::pair<std::string, std::string>> filesBelow(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file() || item.is_symlink()) continue;
    files.emplace_back(std::filesystem::relative(item.path(), folder).string(),
                       plimsa::test::readWholeFile(item.path().string()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

inline std::string readFile(const std::string& path) { return plimsa::test::readWholeFile(path); }

inline void writeFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::size_t done = 0;
  while (fd >= 0 && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace plimsa::unpack::test
