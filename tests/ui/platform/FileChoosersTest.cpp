// The new download folder's place: a folder already named after the program is taken
// itself, any other gets one of that name inside; a cancel gives nothing, and nothing is
// made on disk either way.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <filesystem>

#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "ui/platform/FileChoosers.h"

namespace plimsa::ui::test {
namespace {

TEST(FileChoosersTest, NewDownloadFolderIsNamedAfterTheProgram) {
  struct Case {
    const char* chosen;
    const char* folder;
  };
  const Case cases[] = {
      {"/home/ann/Veldrian", "/home/ann/Veldrian"},
      {"/home/ann/Veldrian/", "/home/ann/Veldrian"},
      {"/home/ann/veldrian", "/home/ann/veldrian/Veldrian"},
      {"/home/ann/VELDRIAN", "/home/ann/VELDRIAN/Veldrian"},
      {"/home/ann/Downloads", "/home/ann/Downloads/Veldrian"},
      {"/", "/Veldrian"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileChoosers::newDownloadFolder(c.chosen), c.folder) << c.chosen;
  EXPECT_EQ(FileChoosers::newDownloadFolderMessage(),
            "Choose the place for a folder named \u201CVeldrian\u201D. Downloads go into that folder. It is made when "
            "you press Start.");
}

TEST(FileChoosersTest, ChoosingMakesNothingAndCancelGivesNothing) {
  plimsa::test::ScratchFolder scratch;
  const std::string lower = scratch.file("veldrian");
  std::filesystem::create_directories(lower);
  asio::io_context context;
  std::vector<std::string> asked;
  std::optional<std::string> answer = lower;
  const auto choose = [&](std::string message) -> Task<std::optional<std::string>> {
    asked.push_back(std::move(message));
    co_return answer;
  };
  const auto chosen = plimsa::test::runTask(context, FileChoosers::chooseNewDownloadFolder(choose));
  EXPECT_EQ(chosen, lower + "/Veldrian");
  EXPECT_FALSE(std::filesystem::exists(lower + "/Veldrian")) << "the folder is made by Start, not here";
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked.front(), FileChoosers::newDownloadFolderMessage());

  answer = std::nullopt;
  EXPECT_EQ(plimsa::test::runTask(context, FileChoosers::chooseNewDownloadFolder(choose)), std::nullopt);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1) << "nothing new on disk";

  const auto filters = FileChoosers::nzbFilters();
  ASSERT_FALSE(filters.empty());
  EXPECT_NE(filters.front().find("*.nzb"), std::string::npos);
  EXPECT_NE(filters.front().find("*.gz"), std::string::npos);
}

}  // namespace
}  // namespace plimsa::ui::test
