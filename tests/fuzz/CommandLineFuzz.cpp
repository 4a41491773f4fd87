// The program's command line: any arguments (the input cut at NUL bytes, the program first)
// are read without a crash; the files and the toolkit's options are arguments given, in
// their order; a launch that runs has its switches' values; only a refused launch has a
// sentence, and that is one line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
// The reader has no Qt; the program's shell library is not linked into the fuzz targets.
#include "ui/shell/CommandLine.cpp"

namespace {

// Whether `part` is `whole` with some of its items left out.
bool keepsOrder(const std::vector<std::string>& part, const std::vector<std::string>& whole, std::size_t from) {
  std::size_t at = from;
  for (const auto& item : part) {
    while (at < whole.size() && whole[at] != item) ++at;
    if (at == whole.size()) return false;
    ++at;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using plimsa::fuzz::require;
  using plimsa::ui::CommandLine;
  std::vector<std::string> arguments;
  std::string_view rest = plimsa::fuzz::text(data, size);
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  const CommandLine line(arguments);
  require(keepsOrder(line.files(), arguments, 1), "the files are arguments given, in order");
  require(keepsOrder(line.toolkitArguments(), arguments, 0), "the toolkit's arguments are arguments given, in order");
  const auto& toolkit = line.toolkitArguments();
  require(arguments.empty() || (!toolkit.empty() && toolkit.front() == arguments.front()),
          "the toolkit's arguments start with the program");
  require(line.files().size() + line.toolkitArguments().size() <= arguments.size(), "no argument is read twice");
  // A launch that runs has every value its switches take, and a door's word for the demo.
  if (line.request() == CommandLine::Request::run) {
    for (const char* name : {CommandLine::makeIcon, CommandLine::snapshots, CommandLine::demoServer}) {
      require(!line.has(name) || line.value(name).has_value(), "a switch that takes a value has one");
    }
    const auto door = line.value(CommandLine::demoServer);
    const auto& words = CommandLine::demoServerWords;
    require(!door || std::find(words.begin(), words.end(), *door) != words.end(), "the demo's door is a word of its");
  }
  const std::string said = line.refusalText();
  require((line.request() == CommandLine::Request::refused) == !said.empty(), "only a refused launch has a sentence");
  if (!said.empty()) {
    require(said.back() == '\n', "the sentence ends its line");
    for (std::size_t i = 0; i + 1 < said.size(); ++i) {
      const auto c = static_cast<unsigned char>(said[i]);
      require(c >= 0x20 && c != 0x7f, "the sentence is one line of printable text");
    }
  }
  return 0;
}
