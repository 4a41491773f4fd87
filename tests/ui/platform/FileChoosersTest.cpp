// The new download folder's place: a folder already named after the program is taken
// itself, any other gets one of that name inside; a cancel gives nothing, and nothing is
// made on disk either way.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QScreen>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <filesystem>
#include <fstream>

#include "support/EnvironmentScope.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "ui/platform/FileChoosers.h"
#include "ui/views/WidgetApp.h"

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

// The chooser the program has open now.
QFileDialog* openChooser() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// Choosers open in the home folder the first time, whatever the process's working folder,
// and after that in the folder last used by any of them while it is there.
TEST(FileChoosersTest, ChoosersOpenAtHomeFirstAndThenWhereTheUserLastWas) {
  widgetApplication();
  plimsa::test::ScratchFolder scratch;
  const std::string home = scratch.file("home");
  const std::string nzbs = scratch.file("elsewhere/nzbs");
  const std::string work = scratch.file("work");
  for (const auto& folder : {home, nzbs, work}) std::filesystem::create_directories(folder);
  std::ofstream(nzbs + "/show.nzb") << "<nzb/>";
  std::ofstream(work + "/passwords.txt") << "one\n";
  plimsa::test::EnvironmentScope homeScope("HOME", home);
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(work);

  asio::io_context context;
  // The pool that asks the disk whether the last folder is still there.
  asio::thread_pool disk(1);
  // Runs one chooser, answers it with `answer` and gives where it opened.
  const auto chooseWith = [&](auto task, const std::function<void(QFileDialog&)>& answer) {
    bool done = false;
    asio::co_spawn(context, std::move(task), [&](std::exception_ptr, auto) { done = true; });
    std::string openedIn;
    for (int turn = 0; turn < 100000 && !done; ++turn) {
      context.poll();
      QCoreApplication::processEvents();
      if (QFileDialog* dialog = openChooser(); dialog && openedIn.empty()) {
        openedIn = dialog->directory().absolutePath().toStdString();
        answer(*dialog);
      }
      context.restart();
    }
    EXPECT_TRUE(done);
    return openedIn;
  };
  // Answers a chooser as a user who went into `folder`, picked `file` there (none: the folder
  // itself) and pressed the button.
  const auto choosing = [](const std::string& folder, const std::string& file = {}) {
    return [folder, file](QFileDialog& d) {
      d.setDirectory(QString::fromStdString(folder));
      if (!file.empty()) d.selectFile(QString::fromStdString(file));
      QMetaObject::invokeMethod(&d, "done", Q_ARG(int, QDialog::Accepted));
    };
  };
  const auto cancelling = [](QFileDialog& d) { d.reject(); };
  // A folder used before and gone since counts for nothing.
  const std::string gone = scratch.file("gone");
  std::filesystem::create_directories(gone);
  FileChoosers::rememberFolder(gone);
  std::filesystem::remove(gone);
  EXPECT_EQ(chooseWith(FileChoosers::chooseFolder(nullptr, "Choose a folder.", std::nullopt, disk.get_executor()), choosing(nzbs)), home);
  // The title carries the message: the chooser is wide enough for the whole of it.
  const std::string longMessage = FileChoosers::newDownloadFolderMessage();
  int titleWidth = 0;
  int chooserWidth = 0;
  int screenWidth = 0;
  chooseWith(FileChoosers::chooseFolder(nullptr, longMessage, std::nullopt, disk.get_executor()), [&](QFileDialog& d) {
    titleWidth = QFontMetrics(QApplication::font()).horizontalAdvance(d.windowTitle());
    chooserWidth = d.width();
    screenWidth = d.screen()->availableGeometry().width();
    d.reject();
  });
  EXPECT_GE(chooserWidth, std::min(titleWidth + 160, screenWidth)) << longMessage << " (its screen is " << screenWidth
                                                                   << " wide)";
  EXPECT_LE(chooserWidth, screenWidth);
  EXPECT_EQ(chooseWith(FileChoosers::chooseNZBFiles(nullptr, disk.get_executor()), choosing(nzbs, "show.nzb")), nzbs);
  EXPECT_EQ(chooseWith(FileChoosers::chooseFolder(nullptr, "Choose a folder.", work, disk.get_executor()), cancelling), work)
      << "a place the caller names comes first";
  EXPECT_EQ(chooseWith(FileChoosers::chooseNZBFiles(nullptr, disk.get_executor()), cancelling), nzbs) << "a cancel changes no place";
  // The text file is taken as a user types its name and presses Open, which checks it is there.
  const auto typing = [&](QFileDialog& d) {
    auto* name = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(work + "/passwords.txt"));
    static_cast<QDialog&>(d).accept();
  };
  EXPECT_EQ(chooseWith(FileChoosers::chooseTextFile(nullptr, "Choose a text file.", disk.get_executor()), typing), nzbs);
  EXPECT_EQ(chooseWith(FileChoosers::chooseTextFile(nullptr, "Choose a text file.", disk.get_executor()), cancelling), work)
      << "the text file's chooser opens where the last file was chosen";
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace plimsa::ui::test
