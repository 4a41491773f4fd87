/*
 * Runs the sn programs against one scratch spool, which they find through SNROOT. The start-up
 * creates the groups with snnewgroup and only then opens the listener, so a reader that connects
 * meets a finished spool. Posting starts one snstore per article and waits for its exit, so the
 * article has been handed over when the call returns. Both paths rely on bin_ and root_, which
 * start() fills in before it runs a program.
 */
#include "support/SnServer.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/ChildProcess.h"
#include "support/DebianPackage.h"

namespace plimsa::test {

namespace fs = std::filesystem;

std::vector<std::string> SnServer::environment() const {
  auto env = plainEnvironment();
  env.push_back("SNROOT=" + root_);
  return env;
}

std::unique_ptr<SnServer> SnServer::start(const std::vector<std::string>& groups, int idleSeconds,
                                          std::string& whyNot) {
  const std::string unpacked = unpackedDebianPackage("sn", "usr/sbin/snntpd.bin", whyNot);
  if (unpacked.empty()) return nullptr;
  std::unique_ptr<SnServer> sn(new SnServer());
  sn->bin_ = unpacked + "/usr/sbin";
  sn->root_ = sn->folder_.file("spool");
  fs::create_directories(sn->root_);
  const std::string log = sn->folder_.file("sn.log");
  for (const auto& group : groups) {
    // Output goes to a log in the scratch folder, so that the end of it can explain a failure in
    // whyNot. One failed group gives up the whole server.
    if (runProcess({sn->bin_ + "/snnewgroup", group}, sn->environment(), log) != 0) {
      whyNot = "snnewgroup " + group + " failed: " + endOfFile(log);
      return nullptr;
    }
  }
  const std::string idle = std::to_string(idleSeconds);
  sn->listener_ = InetdListener::start({sn->bin_ + "/snntpd.bin", "-t", idle}, sn->environment(),
                                       sn->folder_.file("snntpd.log"), {}, whyNot);
  if (!sn->listener_) return nullptr;
  return sn;
}

void SnServer::post(const Article& article) {
  std::string text = "Path: test\nFrom: " + article.from + "\nNewsgroups: " + article.group +
                     "\nSubject: " + article.subject + "\nMessage-ID: " + article.messageID + "\nDate: " + article.date +
                     "\n\n";
  // A batch holds articles with plain line ends.
  for (std::size_t i = 0; i < article.body.size(); ++i) {
    // Drops a CR only when LF follows: "a\r\nb\rc" becomes "a\nb\rc", and a CR that ends the body
    // stays.
    if (article.body[i] == '\r' && i + 1 < article.body.size() && article.body[i + 1] == '\n') continue;
    text += article.body[i];
  }
  // The count covers headers, blank line and body as written, so it is taken after the CRs are
  // gone.
  const std::string batch = "#! rnews " + std::to_string(text.size()) + "\n" + text;
  const std::string input = folder_.file("article.batch");
  {
    // The inner block closes the stream, which flushes the batch before snstore's input is opened.
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out << batch;
  }
  const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  const std::string log = folder_.file("snstore.log");
  const pid_t pid = spawnProcess({bin_ + "/snstore", "-r", "-c"}, environment(), log, in);
  ::close(in);
  int status = 0;
  // The status is read only after a successful wait; death by a signal counts as a failure, like a
  // non-zero exit code.
  if (pid < 0 || !waitForExit(pid, std::chrono::seconds(30), &status) || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error("sn did not store " + article.messageID + ": " + endOfFile(log));
  }
}

SnServer::~SnServer() = default;

}  // namespace plimsa::test
