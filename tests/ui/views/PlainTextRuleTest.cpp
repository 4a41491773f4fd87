// The views show text only through PlainText's helpers, so a new view cannot forget them:
// no label, message box, tool tip or painted text of the views is made from a model's text
// past them, no label reads markup or opens links itself, and nothing is elided before
// PlainText has cut it to what can show. Read from the sources, line by line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/BuildPaths.h"

namespace plimsa::ui::test {
namespace {

struct Rule {
  const char* what;
  // A word every line the rule looks for holds, to pass the others over quickly.
  const char* needle;
  std::regex pattern;
};

// What only ui/views/text/PlainText.cpp may write.
const std::vector<Rule>& rules() {
  static const std::vector<Rule> all = {
      {"a label is made with plainLabel", "QLabel", std::regex(R"(new\s+QLabel\b)")},
      {"a message box is made with plainBox", "QMessageBox",
       std::regex(R"(new\s+QMessageBox\b|QMessageBox\s+\w+\s*[({])")},
      {"a box's texts go through plainBox", "Text", std::regex(R"(set(Informative|Detailed)Text\s*\()")},
      {"a tool tip is escaped by plainToolTip", "convertFromPlainText", std::regex(R"(convertFromPlainText)")},
      {"a text is cut by elided or fitted first", "elidedText", std::regex(R"(\.elidedText\s*\()")},
      {"no widget reads markup", "Qt::", std::regex(R"(Qt::(RichText|AutoText|MarkdownText))")},
      {"links open through LinkOpener only", "setOpenExternalLinks", std::regex(R"(setOpenExternalLinks\s*\(\s*true)")},
      {"a model's text reaches a widget through qt or qtLines", "fromStdString",
       std::regex(R"((setText|setToolTip|drawText|setWindowTitle|setAccessibleName|addAction|showText|setPlaceholderText)\s*\(.*QString::fromStdString)")},
  };
  return all;
}

TEST(PlainTextRuleTest, TheViewsShowTextOnlyThroughPlainText) {
  const std::filesystem::path views = std::filesystem::path(plimsa::test::sourceDir()) / "ui" / "views";
  std::size_t files = 0;
  // The declaration and the definitions of a class, by the files' shared stem.
  std::map<std::filesystem::path, std::string> classes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(views)) {
    const auto path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
    if (path.stem() == "PlainText") continue;
    ++files;
    std::ifstream in(path);
    std::string line;
    std::string& whole = classes[std::filesystem::path(path).replace_extension()];
    for (int number = 1; std::getline(in, line); ++number) {
      whole += line + "\n";
      for (const auto& rule : rules()) {
        if (line.find(rule.needle) == std::string::npos) continue;
        EXPECT_FALSE(std::regex_search(line, rule.pattern))
            << rule.what << ": " << path.lexically_relative(views).string() << ":" << number << ": " << line;
      }
    }
  }
  // A label of its own kind is plain from its making.
  for (const auto& [stem, whole] : classes) {
    if (std::regex_search(whole, std::regex(R"(public\s+QLabel\b)"))) {
      EXPECT_NE(whole.find("keepPlain(this)"), std::string::npos)
          << stem.lexically_relative(views).string() << " makes a label that does not keep plain";
    }
  }
  EXPECT_GT(files, 100u) << "the views were found";
}

}  // namespace
}  // namespace plimsa::ui::test
