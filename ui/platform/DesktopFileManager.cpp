/*
 * Asks the file manager on the bus to show items or a folder, and falls back to opening a folder
 * itself. Both public calls end in ask, which sends the message without blocking and runs the
 * fallback either at once, when there is no connection, or from the reply handler, when the call
 * fails. The fallback owns copies of what it needs, so it does not depend on this object still
 * being there when the reply arrives.
 */
#include "ui/platform/DesktopFileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <filesystem>

namespace plimsa::ui {
namespace {

namespace fs = std::filesystem;

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";
constexpr const char* kInterface = "org.freedesktop.FileManager1";

bool isFolder(const std::string& path) {
  std::error_code error;
  // With the error_code overload, a missing or unreadable path gives false instead of an
  // exception.
  return !path.empty() && fs::is_directory(path, error);
}

bool openOnDesktop(const std::string& folder) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

// Each private connection needs a name of its own.
QString connectionName() {
  static std::atomic<int> next{0};
  return QStringLiteral("veldrian-file-manager-%1").arg(next++);
}

}  // namespace

struct DesktopFileManager::Bus {
  QDBusConnection connection;
  QString privateName;  // set when the connection is one of our own, to be let go of
};

DesktopFileManager::DesktopFileManager(std::string busAddress, FolderOpener opener)
    : opener_(opener ? std::move(opener) : FolderOpener(openOnDesktop)) {
  if (busAddress.empty()) {
    bus_.reset(new Bus{QDBusConnection::sessionBus(), {}});
  } else {
    const auto name = connectionName();
    bus_.reset(new Bus{QDBusConnection::connectToBus(QString::fromStdString(busAddress), name), name});
  }
}

DesktopFileManager::~DesktopFileManager() {
  // The session bus connection is shared within the process and has no private name here, so it is
  // left open.
  if (!bus_->privateName.isEmpty()) QDBusConnection::disconnectFromBus(bus_->privateName);
}

std::string DesktopFileManager::commonFolder(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::vector<fs::path> common;
  bool first = true;
  for (const auto& path : paths) {
    std::vector<fs::path> parts;
    // Paths are compared by whole components of their parent folders: /d/a/x and /d/ab/y give {/,
    // d, a} and {/, d, ab}, so the result is /d and not /d/a. A single item gives its own parent.
    for (const auto& part : fs::path(path).lexically_normal().parent_path()) {
      if (!part.empty()) parts.push_back(part);
    }
    if (first) {
      common = std::move(parts);
      first = false;
      continue;
    }
    std::size_t same = 0;
    while (same < common.size() && same < parts.size() && common[same] == parts[same]) ++same;
    common.resize(same);
  }
  fs::path folder;
  for (const auto& part : common) folder /= part;
  return folder.empty() ? std::string("/") : folder.string();
}

void DesktopFileManager::showItems(const std::vector<std::string>& paths, Unshown unshown) {
  if (paths.empty()) return;
  ask("ShowItems", paths, commonFolder(paths), std::move(unshown));
}

void DesktopFileManager::openFolder(const std::string& folder, Unshown unshown) {
  // Never a file: a download's file is not handed to whatever program would open it.
  if (!isFolder(folder)) return;
  ask("ShowFolders", {folder}, folder, std::move(unshown));
}

void DesktopFileManager::ask(const char* method, const std::vector<std::string>& paths, std::string fallback,
                             Unshown unshown) {
  // The folder at least, through the desktop's opener; and when nothing opens it either,
  // the user is told where it is.
  const auto openFallback = [opener = opener_, unshown](const std::string& folder) {
    // Checked when the fallback runs, because the folder may have vanished while the call was
    // pending.
    if (!isFolder(folder)) return;
    if (!opener(folder) && unshown) unshown(folder);
  };
  if (!bus_->connection.isConnected()) {
    openFallback(fallback);
    return;
  }
  QStringList uris;
  for (const auto& path : paths) {
    uris << QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
  }
  auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  message << uris << QString();
  // The watcher has no parent, so the handler must free it on success and on error alike. It uses
  // deleteLater because the watcher is still emitting its signal at that point.
  auto* watcher = new QDBusPendingCallWatcher(bus_->connection.asyncCall(message));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                   [openFallback, fallback = std::move(fallback)](QDBusPendingCallWatcher* done) {
                     // No file manager on the bus (or it refused).
                     if (done->isError()) openFallback(fallback);
                     done->deleteLater();
                   });
}

}  // namespace plimsa::ui
