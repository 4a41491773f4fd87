// The program the AppBrowse benchmark starts: the windowed program's own start-up (settings,
// engine and read store over the folders the XDG variables name), with a browsing script
// played against its window once it is open. The script writes its figures to the file
// PLIMSA_APPBROWSE_REPORT names. Not installed: the shipped program has no script.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/appbrowse/AppBrowseScript.h"
#include "ui/shell/CommandLine.h"
#include "ui/shell/PlimsaApp.h"

int main(int argc, char** argv) {
  const std::int64_t started = plimsa::bench::AppBrowseScript::monotonicNanos();
  const std::int64_t startedCpu = plimsa::bench::AppBrowseScript::processCpuNanos();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* report = std::getenv("PLIMSA_APPBROWSE_REPORT");
  if (!report || !report[0]) {
    std::fprintf(stderr, "PLIMSA_APPBROWSE_REPORT names no report file.\n");
    return 2;
  }
  const std::string reportPath = report;
  const plimsa::ui::CommandLine line(argc, argv);
  const int status = plimsa::ui::PlimsaApp::run(
      argc, argv, line, [reportPath, started, startedCpu](plimsa::ui::MainWindow& window, plimsa::ui::AppSession& session) {
        // Owned by the window.
        new plimsa::bench::AppBrowseScript(window, session, reportPath, started, startedCpu);
      });
  // The peak of the whole run, shut-down included, as this process's own memory saw it
  // (the parent's rusage of a spawned child also counts the parent's pages before the exec).
  std::ofstream(reportPath, std::ios::app) << "exit_hwm_bytes=" << plimsa::bench::AppBrowseScript::statusBytes("VmHWM")
                                           << "\n";
  return status;
}
