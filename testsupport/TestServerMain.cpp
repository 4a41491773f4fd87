// plimsa-testserver: the built-in news server as a program of its own, serving the synthetic
// groups, so scripts and real NNTP clients can drive it from outside. Not part of the
// product. Prints "listening on 127.0.0.1:PORT" first and runs until SIGTERM or SIGINT.
#include "core/base/text/Decimal.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/Synthetic.h"
#include "testsupport/SyntheticGroup.h"
#include "testsupport/SyntheticStream.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace plimsa::testsupport;

namespace {

// The group names and the welcome message-id also stand as plain text in the help below, a raw
// string that does not follow a change made here.
constexpr const char* kFilesGroup = "alt.binaries.veldrian.files";
constexpr const char* kBigGroup = "alt.binaries.veldrian.big";
constexpr const char* kEmptyGroup = "alt.test.veldrian.empty";
constexpr std::int64_t kStartDate = 1767225600;  // 2026-01-01 00:00:00 UTC
constexpr const char* kWelcomeID = "welcome@groups.veldrian.invalid";

void printHelp() {
  std::cout <<
      R"(usage: plimsa-testserver [options]

A built-in news server on 127.0.0.1 for tests and NNTP clients. Prints
"listening on 127.0.0.1:PORT" on its first line and runs until SIGTERM or SIGINT.

Groups served:
  alt.binaries.veldrian.files  articles 1-5: a noise file of 250000 bytes in three yEnc
                               parts (noise.bin), a 64x48 PNG in one part (picture.png),
                               and a text post "Welcome" (<welcome@groups.veldrian.invalid>,
                               also readable by ARTICLE 5)
  alt.binaries.veldrian.big    a computed group of 1000000000 articles (1-1000000000),
                               40 parts a file, 25 files a set; overview lines only
  alt.test.veldrian.empty      a group without articles (low 1, high 0)

Options:
  --port N                     listen on port N (default: any free port)
  --login USER:PASS            require this login
  --tls CERT KEY               speak TLS with a PEM certificate and key (plain TCP when
                               they cannot be used; the second line says which)
  --tls-self-signed FILE       speak TLS with a fresh self-signed certificate for localhost
                               and 127.0.0.1, written to FILE for the client to trust
  --max-connections N          limit of open connections
  --say-when-full              send "400 too many connections" when full
  --new-connection-limit N[:S] at most N new connections in S seconds (default 60)
  --greeting CODE[:TEXT]       greeting code and text
  --greeting-delay S           wait S seconds before greeting
  --close-without-greeting     close every admitted connection at once
  --idle-drop S                close a connection that sends no command for S seconds
  --mode-reader-required       answer reader commands "401 MODE-READER" until MODE READER
  --auth-refusal CODE:TEXT     answer every AUTHINFO line so (e.g. 483:Encryption required)
  --over-unsupported           answer OVER as an unknown command
  --xzver FORM                 refused[:CODE], damaged, unknown, scripted:FILE[:PIECES],
                               or compressed[:LEVEL] (the asked range, zlib level 1-9)
  --group-delay S              delay of GROUP answers
  --body-delay S               fixed delay of article answers
  --body-latency S             simulated latency of article commands
  --body-rate B                pace article answers at B bytes a second
  --allow-pipelining           count commands sent ahead as allowed
  --overview-rate L            pace overview answers at L lines a second
  --pause-overview N           park overview answers after N numbers
  --cut-overview T:N           cut the next T overview answers after N numbers
  --fault KIND[:TIMES]:ID      corrupt, cut or missing for a message-id (no brackets)
  --command-log FILE           write the command log to FILE on exit
  --help                       this text
)";
}

// Not derived from std::exception, so main needs a handler of its own for it and can return 2 for
// a bad command line and 1 for other failures.
struct UsageError {
  std::string message;
};

// Accepts the text only when from_chars succeeds and stops exactly at its end: "12x" leaves the x
// over, an empty text has no digits, and 70000 does not fit a 16-bit T, so all three throw.
// Negative numbers pass for signed types; no other range is checked here.
template <class T>
T number(std::string_view text, std::string_view option) {
  T value{};
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    throw UsageError{"plimsa-testserver: " + std::string(option) + " needs a number, not \"" +
                     std::string(text) + "\""};
  }
  return value;
}

// Splits at the first separator only, so "a:b:c" gives "a" and "b:c". Without a separator the
// second half is empty, which means callers cannot tell "5" from "5:". Both halves are views into
// the given text.
std::pair<std::string_view, std::string_view> splitOnce(std::string_view text, char at) {
  auto pos = text.find(at);
  if (pos == std::string_view::npos) return {text, {}};
  return {text.substr(0, pos), text.substr(pos + 1)};
}

// An empty file puts the string stream into a failed state, since nothing was inserted, but str()
// still gives an empty string and so the result is empty bytes.
Bytes readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError{"plimsa-testserver: cannot read " + path};
  std::ostringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  return Bytes(s.begin(), s.end());
}

// The order of the posts fixes their article numbers: the noise file takes 1 to 3, the picture 4
// and the welcome text 5, as the help text promises.
void installContent(FakeNNTPServer& server) {
  using plimsa::asBytes;
  SyntheticGroup files(kFilesGroup, 1);
  const std::string poster = "Tester <tester@posters.veldrian.invalid>";
  // 250000 bytes cut at 100000 give parts of 100000, 100000 and 50000 bytes, so the last part is a
  // short one.
  const Bytes noise = Synthetic::bytes(250000, 7);
  files.addFile("noise.bin", noise, 100000, poster, kStartDate, {}, std::nullopt, 10,
                [](std::int64_t part, std::int64_t parts) {
                  return "Noise \"noise.bin\" yEnc (" + plimsa::decimal(part) + "/" +
                         plimsa::decimal(parts) + ")";
                });
  const Bytes picture = Synthetic::png(64, 48, std::uint64_t{3});
  files.addFile("picture.png", picture, 100000, poster, kStartDate + 60, {}, std::nullopt, 10,
                [](std::int64_t part, std::int64_t parts) {
                  return "Picture \"picture.png\" yEnc (" + plimsa::decimal(part) + "/" +
                         plimsa::decimal(parts) + ")";
                });
  // The second line begins with a dot, which NNTP sends doubled; it shows whether a client removes
  // the extra dot again.
  const std::string text = "Welcome to the made-up groups.\r\n.A line that starts with a dot.\r\n";
  const Bytes body(text.begin(), text.end());
  // Must be read before addRaw uses the number up; the same number is needed again for the article
  // source below.
  const std::int64_t welcomeNumber = files.next();
  files.addRaw(asBytes("Welcome"), asBytes(poster), kStartDate + 120,
               static_cast<std::int64_t>(body.size()), kWelcomeID, body);
  files.install(server);
  // The full article: headers, an empty line, then the same text as the body above. The message-id
  // gets its angle brackets only here; the calls around it take it bare.
  const std::string source = "From: " + poster + "\r\nSubject: Welcome\r\nMessage-ID: <" +
                             kWelcomeID + ">\r\n\r\n" + text;
  server.addArticleSource(kWelcomeID, Bytes(source.begin(), source.end()), kFilesGroup,
                          welcomeNumber);

  // 40 parts times 25 files make 1000 articles a set, so the billion articles form a million sets.
  SyntheticStream big{kBigGroup, 1, 1000000000, 40, 25, kStartDate};
  server.addGroup(big.group());
  SyntheticGroup(kEmptyGroup, 1).install(server);
}

// Goes through the options, installs the groups, starts the server and then blocks until a signal
// arrives. The caller must already have blocked the given signals in this thread. Most options act
// on the server as soon as they are read, and a bad one ends the run by a throw before anything
// listens.
int run(int argc, char** argv, sigset_t signals) {
  FakeNNTPServer server;
  std::optional<FakeNNTPServer::TlsIdentity> tls;
  // Kept apart from the identity, so that the second output line also appears when TLS was asked
  // for but the server ended up on plain TCP.
  bool tlsAsked = false;
  std::uint16_t port = 0;
  std::optional<int> maxConnections;
  bool sayWhenFull = false;
  // Applied after all options, so --greeting does not undo an earlier --greeting-delay.
  std::optional<std::pair<int, std::string>> greeting;
  std::optional<double> greetingDelay;
  std::string logPath;

  // The views point into argv, which lives as long as the program, so they stay valid throughout.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view option = args[i];
    // Takes the next argument and moves the loop's own index onto it, so the loop then continues
    // after the value. Each call uses up one argument, whatever it looks like: in "--port --help"
    // the second word is taken as the port and refused as a number.
    auto value = [&]() -> std::string_view {
      if (i + 1 >= args.size()) {
        throw UsageError{"plimsa-testserver: " + std::string(option) + " needs a value"};
      }
      return args[++i];
    };
    // Ends at once with success; options after it are not looked at, though those before it have
    // already taken effect.
    if (option == "--help" || option == "-h") {
      printHelp();
      return 0;
    } else if (option == "--port") {
      // The 16-bit type is the range check: 65535 passes and 65536 throws. The initial 0 asks for
      // any free port.
      port = number<std::uint16_t>(value(), option);
    } else if (option == "--login") {
      // Splitting at the first colon lets the password contain colons, but not the user name.
      auto [user, password] = splitOnce(value(), ':');
      server.setAuth(std::string(user), std::string(password));
    } else if (option == "--tls") {
      // Two separate statements, because C++ leaves the order of argument evaluation open: with
      // both value() calls inside fromFiles, certificate and key could be swapped.
      const std::string cert(value());
      const std::string key(value());
      tlsAsked = true;
      tls = FakeNNTPServer::TlsIdentity::fromFiles(cert, key);
    } else if (option == "--tls-self-signed") {
      const std::string path(value());
      tlsAsked = true;
      tls = FakeNNTPServer::TlsIdentity::selfSigned();
      if (!tls) throw UsageError{"plimsa-testserver: could not make a self-signed certificate"};
      // Only the certificate is written; the key stays in memory. This happens before the server
      // listens, so a client that waits for the "listening" line finds the file complete. The
      // flush brings a write error to light here instead of losing it in the destructor.
      std::ofstream out(path, std::ios::binary);
      out << tls->certificatePem;
      if (!out.flush()) throw UsageError{"plimsa-testserver: cannot write " + path};
    } else if (option == "--max-connections") {
      maxConnections = number<int>(value(), option);
    } else if (option == "--say-when-full") {
      sayWhenFull = true;
    } else if (option == "--new-connection-limit") {
      auto [limit, window] = splitOnce(value(), ':');
      // "5:10" means 5 connections in 10 seconds; "5" and "5:" both fall back to 60 seconds.
      server.setNewConnectionLimit(number<int>(limit, option),
                                   window.empty() ? 60.0 : number<double>(window, option));
    } else if (option == "--greeting") {
      auto [code, text] = splitOnce(value(), ':');
      greeting.emplace(number<int>(code, option),
                       text.empty() ? "Stand-in news server, made-up posts" : std::string(text));
    } else if (option == "--greeting-delay") {
      greetingDelay = number<double>(value(), option);
    } else if (option == "--close-without-greeting") {
      server.setCloseWithoutGreeting(true);
    } else if (option == "--idle-drop") {
      server.setIdleDrop(number<double>(value(), option));
    } else if (option == "--mode-reader-required") {
      server.setModeReaderRequired(true);
    } else if (option == "--auth-refusal") {
      auto [code, text] = splitOnce(value(), ':');
      // "483:Encryption required" becomes the reply line "483 Encryption required". The code goes
      // through a number and back, so a code that is not numeric is refused.
      server.setAuthRefusal(plimsa::decimal(number<int>(code, option)) + " " + std::string(text));
    } else if (option == "--over-unsupported") {
      server.setOverUnsupported(true);
    } else if (option == "--xzver") {
      auto [form, rest] = splitOnce(value(), ':');
      if (form == "refused") {
        server.setXZVER(FakeNNTPServer::XZVERReply::refused(
            rest.empty() ? 500 : number<int>(rest, option)));
      } else if (form == "damaged") {
        server.setXZVER(FakeNNTPServer::XZVERReply::damaged());
      } else if (form == "unknown") {
        server.setXZVER(FakeNNTPServer::XZVERReply::unknownForm());
      } else if (form == "compressed") {
        // Without a level -1 is passed, which in zlib stands for its default level.
        server.setXZVER(FakeNNTPServer::XZVERReply::compressed(
            rest.empty() ? -1 : number<int>(rest, option)));
      } else if (form == "scripted") {
        // The rest is split once more: "scripted:reply.bin:3" reads reply.bin and passes 3 pieces,
        // while "scripted:reply.bin" passes 1. The file is read now, so an unreadable one stops
        // the program before it listens.
        auto [file, pieces] = splitOnce(rest, ':');
        server.setXZVER(FakeNNTPServer::XZVERReply::scripted(
            readWhole(std::string(file)), pieces.empty() ? 1 : number<int>(pieces, option)));
      } else {
        throw UsageError{"plimsa-testserver: unknown --xzver form \"" + std::string(form) + "\""};
      }
    } else if (option == "--group-delay") {
      server.setGroupDelay(number<double>(value(), option));
    } else if (option == "--body-delay") {
      server.setBodyDelay(number<double>(value(), option));
    } else if (option == "--body-latency") {
      server.setBodyLatency(number<double>(value(), option));
    } else if (option == "--body-rate") {
      server.setBodyRate(number<double>(value(), option));
    } else if (option == "--allow-pipelining") {
      server.setAllowPipelining(true);
    } else if (option == "--overview-rate") {
      server.setOverviewRate(number<double>(value(), option));
    } else if (option == "--pause-overview") {
      server.pauseOverview(number<int>(value(), option));
    } else if (option == "--cut-overview") {
      auto [times, after] = splitOnce(value(), ':');
      // Both numbers are required: "2" alone leaves the second half empty, which number() refuses.
      server.cutOverview(number<int>(times, option), number<int>(after, option));
    } else if (option == "--fault") {
      // For "cut:2:a@b" the kind is "cut", the count "2" and the id "a@b". The kind "missing"
      // takes no count, so everything after its colon is the id.
      auto [kind, rest] = splitOnce(value(), ':');
      auto [first, second] = splitOnce(rest, ':');
      if (kind == "missing") {
        server.setFault(FakeNNTPServer::Fault::missing(), std::string(rest));
      } else if (kind == "corrupt" || kind == "cut") {
        // Checked before the count is parsed, so that "cut:a@b" gets a message about the expected
        // form and not one about a@b being no number.
        if (second.empty()) throw UsageError{"plimsa-testserver: --fault " + std::string(kind) +
                                             " needs TIMES:ID"};
        const int times = number<int>(first, option);
        server.setFault(kind == "cut" ? FakeNNTPServer::Fault::cut(times)
                                      : FakeNNTPServer::Fault::corrupt(times),
                        std::string(second));
      } else {
        throw UsageError{"plimsa-testserver: unknown fault \"" + std::string(kind) + "\""};
      }
    } else if (option == "--command-log") {
      logPath = std::string(value());
    } else {
      throw UsageError{"plimsa-testserver: unknown option \"" + std::string(option) +
                       "\" (see --help)"};
    }
  }
  // One call carries both settings, so it waits until all options are read and their order does
  // not matter. With --say-when-full alone the limit is passed as empty.
  if (maxConnections || sayWhenFull) server.setMaxConnections(maxConnections, sayWhenFull);
  if (greeting) server.setGreeting(greeting->first, greeting->second, greetingDelay.value_or(0));
  else if (greetingDelay) server.setGreetingDelay(*greetingDelay);
  // The groups are in place before the server starts, so even the first client sees all of them.
  installContent(server);

  server.start(tls, port);
  // The port is asked for after start, since with port 0 it is chosen only then. std::endl
  // matters: output to a pipe is buffered, and the program is about to block, so without the flush
  // a waiting script would never see the line.
  std::cout << "listening on 127.0.0.1:" << server.port() << std::endl;
  if (tlsAsked) {
    std::cout << (server.usesTls() ? "TLS" : "TLS identity unusable, plain TCP") << std::endl;
  }
  int received = 0;
  // A signal that arrived earlier, even during startup, has stayed pending because it is blocked;
  // sigwait then returns at once.
  sigwait(&signals, &received);
  server.stop();
  // The log is written only on this orderly way out, after the server has stopped. A run that ends
  // by an exception leaves no log.
  if (!logPath.empty()) {
    std::ofstream out(logPath, std::ios::binary);
    for (const auto& line : server.commandLog()) out << line << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Signals are taken by sigwait; blocked before the server's threads exist so none of
  // them gets one.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection or pipe whose reader has gone would otherwise kill the process; now
  // the write just fails. Unlike the signal mask, this setting holds for the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run(argc, argv, signals);
  } catch (const UsageError& e) {
    std::cerr << e.message << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "plimsa-testserver: " << e.what() << '\n';
    return 1;
  }
}
