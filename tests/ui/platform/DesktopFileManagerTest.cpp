// The desktop's file manager over D-Bus, on a bus of the test's own: a stand-in file
// manager that answers ShowItems and ShowFolders, and the folder opened when none answers.
#include "ui/platform/DesktopFileManager.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QUrl>
#include <QStringList>

#include <filesystem>

#include "QtLoop.h"
#include "support/FileText.h"
#include "support/PrivateBus.h"
#include "support/ScratchFolder.h"

namespace plimsa::ui {
namespace {

namespace fs = std::filesystem;

// Answers every call on its path and writes down the method and the first argument.
class StandInFileManager final : public QDBusVirtualObject {
 public:
  std::vector<std::pair<std::string, QStringList>> calls;

  QString introspect(const QString&) const override { return {}; }
  // Returning true tells Qt that the call was dealt with; with false Qt would answer the caller
  // with an error itself.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const auto arguments = message.arguments();
    calls.emplace_back(message.member().toStdString(), arguments.isEmpty() ? QStringList() : arguments[0].toStringList());
    // The empty reply is what the caller takes as an answer. Without it the folder would be opened
    // by the other way.
    connection.send(message.createReply());
    return true;
  }
};

// Each test has its own bus, so no file manager of the real desktop can answer. `opened` collects
// the folders handed to the fallback, which runs when the bus brings no answer.
class DesktopFileManagerTest : public ::testing::Test {
 protected:
  plimsa::test::ScratchFolder scratch;
  plimsa::test::PrivateBus bus;
  std::vector<std::string> opened;

  void SetUp() override {
    test::qtApplication();
    // A skip in SetUp() also skips the test's body, so the tests can count on an address.
    if (bus.address().empty()) GTEST_SKIP() << "no D-Bus daemon: " << bus.problem();
    fs::create_directories(scratch.file("dl/a"));
    fs::create_directories(scratch.file("dl/b"));
    plimsa::test::putFile(scratch.file("dl/a/one.bin"), "1");
    plimsa::test::putFile(scratch.file("dl/b/two.bin"), "2");
  }

  // `opens`: whether the desktop has a program that opens folders.
  DesktopFileManager manager(std::string address, bool opens = true) {
    // The callback holds `this` and writes to `opened`, so a manager must not outlive its test.
    return DesktopFileManager(std::move(address), [this, opens](const std::string& folder) {
      opened.push_back(folder);
      return opens;
    });
  }
};

TEST(DesktopFileManagerFolders, TheDeepestFolderHoldingEveryItem) {
  const struct {
    std::vector<std::string> paths;
    // The folder that holds an item is its parent, even if the item is a folder: "/dl/a" lies in
    // "/dl", so with "/dl/a/x/y.bin" the answer is "/dl" and not "/dl/a". A "." in a path is
    // resolved first, and no paths give an empty string.
    std::string folder;
  } cases[] = {
      {{}, ""},
      {{"/dl/a/one.bin"}, "/dl/a"},
      {{"/dl/a/one.bin", "/dl/b/two.bin"}, "/dl"},
      {{"/dl/a", "/dl/a/x/y.bin"}, "/dl"},
      {{"/dl/a/./one.bin", "/dl/a/two.bin"}, "/dl/a"},
      {{"/one", "/two"}, "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopFileManager::commonFolder(c.paths), c.folder);
}

TEST_F(DesktopFileManagerTest, TheFileManagerOnTheBusSelectsTheItems) {
  const QString name = QStringLiteral("stand-in-file-manager");
  auto connection = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), name);
  StandInFileManager standIn;
  // The object comes before the service name: as soon as the name is on the bus calls can arrive,
  // and they must find something at the path.
  ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &standIn));
  ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  {
    auto files = manager(bus.address());
    files.showItems({scratch.file("dl/a/one.bin"), scratch.file("dl/b/two.bin")}, {});
    files.openFolder(scratch.file("dl/a"), {});
    files.openFolder(scratch.file("dl/a/one.bin"), {});
    // Replies and calls travel through Qt's event loop, so nothing arrives until events are
    // processed. The third request names a file and must add no call.
    ASSERT_TRUE(test::processUntil([&] { return standIn.calls.size() >= 2; }));
    ASSERT_EQ(standIn.calls.size(), 2u) << "a file is never opened as a folder";
    EXPECT_EQ(standIn.calls[0].first, "ShowItems");
    EXPECT_EQ(standIn.calls[0].second,
              (QStringList{QUrl::fromLocalFile(QString::fromStdString(scratch.file("dl/a/one.bin"))).toString(),
                           QUrl::fromLocalFile(QString::fromStdString(scratch.file("dl/b/two.bin"))).toString()}));
    EXPECT_EQ(standIn.calls[1].first, "ShowFolders");
    EXPECT_TRUE(opened.empty()) << "the file manager answered";
  }
  // `standIn` lives on the stack, so the connection has to let go of it before the test returns.
  connection.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
  QDBusConnection::disconnectFromBus(name);
}

TEST_F(DesktopFileManagerTest, WithoutAFileManagerTheFolderHoldingTheItemsOpens) {
  auto files = manager(bus.address());
  files.showItems({scratch.file("dl/a/one.bin"), scratch.file("dl/b/two.bin")}, {});
  // The bus is there but nobody owns the file manager's name. That comes back as an error reply,
  // so the fallback runs only once events are processed.
  ASSERT_TRUE(test::processUntil([&] { return !opened.empty(); }));
  // The items lie in "dl/a" and "dl/b", so their common folder opens, once and not per item.
  EXPECT_EQ(opened, std::vector<std::string>{scratch.file("dl")});

  files.openFolder(scratch.file("dl/b/two.bin"), {});
  files.openFolder(scratch.file("no such folder"), {});
  // The valid folder is asked for last. When it has opened, the file and the missing folder before
  // it have had their turn, and a total of two shows that they opened nothing.
  files.openFolder(scratch.file("dl/b"), {});
  ASSERT_TRUE(test::processUntil([&] { return opened.size() >= 2; }));
  EXPECT_EQ(opened.back(), scratch.file("dl/b")) << "only the folder";
  EXPECT_EQ(opened.size(), 2u);

  // No bus at all: at once.
  opened.clear();
  // No socket exists at this address, so the connection fails straight away and the fallback runs
  // inside showItems(). That is why no events are processed before the check.
  auto unconnected = manager("unix:path=" + scratch.file("no-bus-here"));
  unconnected.showItems({scratch.file("dl/a/one.bin")}, {});
  EXPECT_EQ(opened, std::vector<std::string>{scratch.file("dl/a")});
}

// Neither a file manager nor a program that opens folders: the caller is told where the
// items are, once, and only for a folder that is there.
TEST_F(DesktopFileManagerTest, WithNothingThatShowsFoldersTheCallerHearsWhereTheItemsAre) {
  std::vector<std::string> unshown;
  // The callback can run later, from the event loop. It writes to `unshown`, which is declared
  // before the manager and so outlives it.
  const auto tell = [&](const std::string& folder) { unshown.push_back(folder); };
  auto files = manager(bus.address(), false);
  files.showItems({scratch.file("dl/a/one.bin"), scratch.file("dl/b/two.bin")}, tell);
  ASSERT_TRUE(test::processUntil([&] { return !unshown.empty(); }));
  EXPECT_EQ(unshown, std::vector<std::string>{scratch.file("dl")});

  files.openFolder(scratch.file("no such folder"), tell);
  files.openFolder(scratch.file("dl/b"), tell);
  ASSERT_TRUE(test::processUntil([&] { return unshown.size() >= 2; }));
  // The missing folder is not in the list: the caller hears of "dl" from before and of "dl/b",
  // nothing else.
  EXPECT_EQ(unshown, (std::vector<std::string>{scratch.file("dl"), scratch.file("dl/b")}));

  unshown.clear();
  auto unconnected = manager("unix:path=" + scratch.file("no-bus-here"), false);
  unconnected.showItems({scratch.file("dl/a/one.bin")}, tell);
  EXPECT_EQ(unshown, std::vector<std::string>{scratch.file("dl/a")});
}

}  // namespace
}  // namespace plimsa::ui
