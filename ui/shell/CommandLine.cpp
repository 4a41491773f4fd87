/*
 * Sorts the arguments in one pass into switches_, files_ and toolkit_, or stops early with
 * request_ set to help, version or refused. The constructor does all the parsing, and the other
 * methods only read what it left. Two option tables tell the walk whether the next argument
 * belongs to the current one. refuse() records the reason without its surroundings, and
 * refusalText() later builds the printed line from it.
 */
#include "ui/shell/CommandLine.h"

#include <algorithm>
#include <array>
#include <span>

#include "core/base/Brand.h"
#include "core/base/text/Decimal.h"

namespace plimsa::ui {

namespace {

// One row of an option table. A row with words must also have takesValue set, because the walk
// reads the value without a further check when words is not empty.
struct Option {
  std::string_view name;
  bool takesValue;
  // The words the value may be; any value when empty.
  std::span<const std::string_view> words = {};
};

constexpr std::array<Option, 7> programSwitches = {{{CommandLine::makeIcon, true},
                                                     {CommandLine::snapshots, true},
                                                     {CommandLine::demoServer, true, CommandLine::demoServerWords},
                                                     {CommandLine::selfCheck, false},
                                                     {CommandLine::demo, false},
                                                     {CommandLine::help, false},
                                                     {CommandLine::version, false}}};

// The toolkit's documented options: the application object's, and the X11 display's.
constexpr std::array<Option, 14> toolkitOptions = {{{"-platform", true},
                                                    {"-platformpluginpath", true},
                                                    {"-platformtheme", true},
                                                    {"-plugin", true},
                                                    {"-qwindowgeometry", true},
                                                    {"-qwindowicon", true},
                                                    {"-qwindowtitle", true},
                                                    {"-session", true},
                                                    {"-display", true},
                                                    {"-geometry", true},
                                                    {"-style", true},
                                                    {"-stylesheet", true},
                                                    {"-reverse", false},
                                                    {"-widgetcount", false}}};
// The toolkit's options that also take their value in the same argument.
constexpr std::array<std::string_view, 2> toolkitJoined = {"-style=", "-stylesheet="};

constexpr std::string_view programName = "veldrian";

const Option* findOption(const auto& options, std::string_view argument) {
  // The whole name must match, so "--demo" does not find "--demo-server", nor the other way round.
  const auto it = std::find_if(options.begin(), options.end(), [&](const Option& o) { return o.name == argument; });
  // The pointer leads into the table passed in, which must outlive it; both tables here are
  // constants that last as long as the program.
  return it == options.end() ? nullptr : &*it;
}

// An argument as one line: a control character shows as '?'.
std::string shownOnOneLine(std::string text) {
  // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 text, would be
  // negative there and count as control characters.
  std::replace_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; },
                  '?');
  return text;
}

// "a", "a or b", "a, b or c".
std::string listed(std::span<const std::string_view> words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // For three words, i = 1 adds ", " and i = 2 adds " or ", giving "ready, refused or offline".
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += words[i];
  }
  return out;
}

}  // namespace

CommandLine::CommandLine(int argc, char** argv)
    : CommandLine([&] {
        std::vector<std::string> arguments;
        // A null entry becomes an empty string, since building a std::string from a null pointer
        // is undefined.
        for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
        return arguments;
      }()) {}

CommandLine::CommandLine(std::vector<std::string> arguments) {
  // Without even a program name the request stays run and all the lists stay empty; front() below
  // needs at least one element.
  if (arguments.empty()) return;
  toolkit_.push_back(arguments.front());
  bool onlyFiles = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string& argument = arguments[i];
    const bool last = i + 1 == arguments.size();
    // An empty argument and a lone "-" are shorter than two characters and so count as files.
    // After "--" this test comes out true for the rest, so "--help" is then a file too.
    if (onlyFiles || argument.size() < 2 || argument.front() != '-') {
      files_.push_back(std::move(argument));
    } else if (argument == "--") {
      onlyFiles = true;
    } else if (argument == help) {
      request_ = Request::help;
      return;
    } else if (argument == version) {
      request_ = Request::version;
      return;
    } else if (const Option* known = findOption(programSwitches, argument)) {
      // A switch's value missing, or not one of its words, would start the window with the
      // switch left out: the launch is refused as an unknown switch is.
      if (known->takesValue && last) {
        // The name equals a table entry here, so it needs no cleaning for the message, unlike the
        // user's own text in the refusals below.
        refuse("option '" + argument + "' requires an argument");
        return;
      }
      // The argument is moved from here on, so the refusal below takes the name from given. known
      // stays valid, as it points into the table and not into the argument.
      Given given{std::move(argument), std::nullopt};
      // Stepping i past the value keeps it from being read as an argument of its own: "--snapshots
      // --demo" stores "--demo" as the folder, and has(demo) stays false.
      if (known->takesValue) given.value = std::move(arguments[++i]);
      if (!known->words.empty() && std::find(known->words.begin(), known->words.end(), *given.value) == known->words.end()) {
        // "--demo-server loud" gives "invalid argument 'loud' for '--demo-server' (it takes ready,
        // refused or offline)".
        refuse("invalid argument '" + shownOnOneLine(*given.value) + "' for '" + given.name + "' (it takes " +
               listed(known->words) + ")");
        return;
      }
      switches_.push_back(std::move(given));
    } else if (const Option* toolkit = findOption(toolkitOptions, argument)) {
      toolkit_.push_back(std::move(argument));
      // "-platform offscreen a.nzb" puts the first two in toolkit_ and a.nzb in files_; without
      // this step "offscreen" would be taken for a file. A missing value is no refusal here: the
      // option is passed on alone.
      if (toolkit->takesValue && !last) toolkit_.push_back(std::move(arguments[++i]));
    } else if (std::any_of(toolkitJoined.begin(), toolkitJoined.end(),
                           [&](std::string_view start) { return argument.starts_with(start); })) {
      toolkit_.push_back(std::move(argument));
    } else {
      refuse("unknown option '" + shownOnOneLine(std::move(argument)) + "'");
      return;
    }
  }
}

// Searches in the order given, so "--snapshots a --snapshots b" yields a. The pointer leads into
// switches_, which is not changed after construction.
const CommandLine::Given* CommandLine::first(std::string_view name) const {
  const auto named = [&](const Given& given) { return given.name == name; };
  const auto it = std::find_if(switches_.begin(), switches_.end(), named);
  return it == switches_.end() ? nullptr : &*it;
}

bool CommandLine::has(std::string_view name) const { return first(name) != nullptr; }

// Empty both for a switch that was not given and for one that takes no value, such as "--demo";
// has() tells these apart.
std::optional<std::string> CommandLine::value(std::string_view name) const {
  const Given* given = first(name);
  return given ? given->value : std::nullopt;
}

// The text is written out by hand: a change to the switches, to demoServerWords or to programName
// has to be made here as well.
std::string CommandLine::usageText() {
  return "Usage: veldrian [OPTION]... [FILE.nzb]...\n"
         "Read Usenet groups and download what they hold. Each FILE.nzb, a path or a file://\n"
         "URL, is opened by the program already running with the library, if there is one.\n"
         "\n"
         "      --demo               run against the built-in news server with made-up posts\n"
         "                             and no network\n"
         "      --demo-server STATE  how the demo's news server answers: ready (the default),\n"
         "                             refused or offline\n"
         "      --selfcheck          with --demo: run the built-in self-check and exit\n"
         "      --snapshots DIR      with --selfcheck --demo: write the self-check's pictures\n"
         "                             of the views into DIR\n"
         "      --make-icon DIR      write the program's icons into DIR as PNG files and exit\n"
         "      --help               display this help and exit\n"
         "      --version            output version information and exit\n"
         "\n"
         "Every argument after -- is a file. The toolkit's own options, such as\n"
         "-platform NAME or -style NAME, are passed on to it.\n";
}

std::string CommandLine::versionText() {
  return std::string(programName) + " " + decimal(Brand::majorVersion) + "\n";
}

// Only records the refusal; the walk goes on unless the caller returns right after it.
void CommandLine::refuse(std::string why) {
  request_ = Request::refused;
  refused_ = std::move(why);
}

std::string CommandLine::refusalText() const {
  if (request_ != Request::refused) return {};
  const std::string name(programName);
  // For "--Demo" the line reads: veldrian: unknown option '--Demo'. Try 'veldrian --help' for more
  // information.
  return name + ": " + refused_ + ". Try '" + name + " --help' for more information.\n";
}

}  // namespace plimsa::ui
