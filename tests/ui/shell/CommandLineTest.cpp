// The command line, read without starting anything: what each launch asks for, its switches
// with their values, its files and the toolkit's options; the sentence for an unknown switch
// and for a switch's missing or unknown value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/model/settings/DemoEnvironment.h"
#include "ui/shell/CommandLine.h"

namespace plimsa::ui::test {
namespace {

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) out += (out.empty() ? "" : " ") + ("<" + text + ">");
  return out;
}

// Everything the rest of the program reads of a command line, on one line.
std::string read(std::vector<std::string> arguments) {
  const CommandLine line(std::move(arguments));
  std::string out;
  switch (line.request()) {
    case CommandLine::Request::run: out = "run"; break;
    case CommandLine::Request::help: out = "help"; break;
    case CommandLine::Request::version: out = "version"; break;
    case CommandLine::Request::refused: out = "refused"; break;
  }
  out += " | switches:";
  for (const char* name : {CommandLine::demo, CommandLine::demoServer, CommandLine::selfCheck, CommandLine::snapshots,
                           CommandLine::makeIcon, CommandLine::help, CommandLine::version}) {
    if (!line.has(name)) continue;
    out += std::string(" ") + name;
    if (const auto value = line.value(name)) out += "=<" + *value + ">";
  }
  out += " | files: " + joined(line.files()) + " | toolkit: " + joined(line.toolkitArguments());
  return out;
}

TEST(CommandLineTest, WhatEachLaunchReads) {
  struct Case {
    std::vector<std::string> arguments;
    std::string read;
  };
  const std::vector<Case> cases = {
      {{}, "run | switches: | files:  | toolkit: "},
      {{"veldrian"}, "run | switches: | files:  | toolkit: <veldrian>"},
      // The desktop entry's %F: paths as the file manager gives them, and file:// URLs.
      {{"/usr/bin/veldrian", "/home/u/a.nzb", "b c.nzb", "file:///tmp/d%20e.nzb"},
       "run | switches: | files: </home/u/a.nzb> <b c.nzb> <file:///tmp/d%20e.nzb> | toolkit: </usr/bin/veldrian>"},
      {{"veldrian", "--demo", "--demo-server", "refused", "x.nzb", "--selfcheck"},
       "run | switches: --demo --demo-server=<refused> --selfcheck | files: <x.nzb> | toolkit: <veldrian>"},
      // A value is the next argument as it is, also one that looks like a switch.
      {{"veldrian", "--snapshots", "--help", "--make-icon", "--bogus", "--demo-server", "offline"},
       "run | switches: --demo-server=<offline> --snapshots=<--help> --make-icon=<--bogus> | files:  | toolkit: "
       "<veldrian>"},
      // Given twice, the first value counts.
      {{"veldrian", "--make-icon", "a", "--make-icon", "b"},
       "run | switches: --make-icon=<a> | files:  | toolkit: <veldrian>"},
      // After "--" every argument is a file; "-" and an empty argument are files too.
      {{"veldrian", "--demo", "--", "--help", "-x.nzb", "--", "--demo"},
       "run | switches: --demo | files: <--help> <-x.nzb> <--> <--demo> | toolkit: <veldrian>"},
      {{"veldrian", "-", ""}, "run | switches: | files: <-> <> | toolkit: <veldrian>"},
      // The toolkit's options go to the toolkit with their values, and are no files.
      {{"veldrian", "-platform", "offscreen", "-style=Fusion", "a.nzb", "-reverse", "-session", "1a2b_3c",
        "-stylesheet", "s.qss", "-widgetcount", "-display", ":1", "-platform"},
       "run | switches: | files: <a.nzb> | toolkit: <veldrian> <-platform> <offscreen> <-style=Fusion> <-reverse> "
       "<-session> <1a2b_3c> <-stylesheet> <s.qss> <-widgetcount> <-display> <:1> <-platform>"},
      // "--help", "--version" or an unknown switch: the first of them decides.
      {{"veldrian", "--help"}, "help | switches: | files:  | toolkit: <veldrian>"},
      {{"veldrian", "--demo", "a.nzb", "--help", "--bogus"},
       "help | switches: --demo | files: <a.nzb> | toolkit: <veldrian>"},
      {{"veldrian", "--version", "--help"}, "version | switches: | files:  | toolkit: <veldrian>"},
      {{"veldrian", "--bogus", "--help"}, "refused | switches: | files:  | toolkit: <veldrian>"},
      {{"veldrian", "--demo", "--snapshots"}, "refused | switches: --demo | files:  | toolkit: <veldrian>"},
      {{"veldrian", "--demo-server", "Ready", "--help"}, "refused | switches: | files:  | toolkit: <veldrian>"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.arguments), c.read) << joined(c.arguments);
}

// A refused launch and the one line it says.
struct Refusal {
  std::vector<std::string> arguments;
  std::string said;
};

std::string refusedSaying(const std::string& why) {
  return "veldrian: " + why + ". Try 'veldrian --help' for more information.\n";
}

void expectRefused(const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    const CommandLine line(c.arguments);
    EXPECT_EQ(line.request(), CommandLine::Request::refused) << joined(c.arguments);
    EXPECT_EQ(line.refusalText(), c.said) << joined(c.arguments);
  }
}

TEST(CommandLineTest, AnUnknownSwitchIsNamedInOneSentence) {
  const auto sentence = [](const std::string& shown) { return refusedSaying("unknown option '" + shown + "'"); };
  // Near-misses of the program's switches and of the toolkit's options are unknown too.
  expectRefused({
      {{"veldrian", "--bogus"}, sentence("--bogus")},
      {{"veldrian", "a.nzb", "--demo=1", "--bogus"}, sentence("--demo=1")},
      {{"veldrian", "--Demo"}, sentence("--Demo")},
      {{"veldrian", "--help=1"}, sentence("--help=1")},
      {{"veldrian", "-h"}, sentence("-h")},
      {{"veldrian", "--platform", "offscreen"}, sentence("--platform")},
      {{"veldrian", "-style-sheet"}, sentence("-style-sheet")},
      {{"veldrian", "--line\nbreak\x1b[2J"}, sentence("--line?break?[2J")},
  });
  EXPECT_EQ(CommandLine({"veldrian", "--help"}).refusalText(), "") << "only a refused launch has a sentence";
}

// A switch without its value, or "--demo-server" with a word of no door, would otherwise
// start the window with the switch left out.
TEST(CommandLineTest, AMissingOrUnknownValueIsRefusedInOneSentence) {
  const auto sentence = refusedSaying;
  expectRefused({
      {{"veldrian", "--make-icon"}, sentence("option '--make-icon' requires an argument")},
      {{"veldrian", "--selfcheck", "--demo", "--snapshots"}, sentence("option '--snapshots' requires an argument")},
      {{"veldrian", "--demo", "--demo-server"}, sentence("option '--demo-server' requires an argument")},
      {{"veldrian", "--make-icon", "a", "--make-icon"}, sentence("option '--make-icon' requires an argument")},
      {{"veldrian", "--demo", "--demo-server", "nonsense"},
       sentence("invalid argument 'nonsense' for '--demo-server' (it takes ready, refused or offline)")},
      {{"veldrian", "--demo-server", "Ready"},
       sentence("invalid argument 'Ready' for '--demo-server' (it takes ready, refused or offline)")},
      {{"veldrian", "--demo-server", ""}, sentence("invalid argument '' for '--demo-server' (it takes ready, refused or offline)")},
      {{"veldrian", "--demo-server", "ready", "--demo-server", "x\ny"},
       sentence("invalid argument 'x?y' for '--demo-server' (it takes ready, refused or offline)")},
      // The first refusal decides, as with an unknown switch.
      {{"veldrian", "--demo-server", "off", "--bogus"},
       sentence("invalid argument 'off' for '--demo-server' (it takes ready, refused or offline)")},
      {{"veldrian", "--bogus", "--make-icon"}, sentence("unknown option '--bogus'")},
  });
  // Each door's word is taken, and they are the words the demo knows.
  std::vector<std::string> doors;
  for (const auto door : {DemoEnvironment::Door::ready, DemoEnvironment::Door::refused, DemoEnvironment::Door::offline}) {
    doors.emplace_back(DemoEnvironment::rawValue(door));
    EXPECT_EQ(CommandLine({"veldrian", "--demo-server", doors.back()}).value(CommandLine::demoServer), doors.back());
  }
  EXPECT_EQ(doors, std::vector<std::string>(CommandLine::demoServerWords.begin(), CommandLine::demoServerWords.end()));
}

TEST(CommandLineTest, ReadFromTheProcessArguments) {
  char program[] = "veldrian", demo[] = "--demo", file[] = "a.nzb";
  char* argv[] = {program, demo, file, nullptr};
  const CommandLine line(3, argv);
  EXPECT_EQ(line.request(), CommandLine::Request::run);
  EXPECT_TRUE(line.has(CommandLine::demo));
  EXPECT_EQ(line.files(), std::vector<std::string>{"a.nzb"});
  EXPECT_EQ(line.toolkitArguments(), std::vector<std::string>{"veldrian"});
}

}  // namespace
}  // namespace plimsa::ui::test
