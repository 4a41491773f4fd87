#include "ui/platform/RealHome.h"

#include <QDir>
#include <QStandardPaths>

#include "core/base/Brand.h"

namespace plimsa::ui::RealHome {

std::string path() { return QDir::homePath().toStdString(); }

std::string display(std::string_view path) { return std::string(path); }

std::string ownStorage() { return std::string(Brand::appName) + "\u2019s own storage"; }

std::string downloads() {
  // Qt reads XDG_DOWNLOAD_DIR from the user directories file and falls back to ~/Downloads.
  auto folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/Downloads");
  return folder.toStdString();
}

}  // namespace plimsa::ui::RealHome
