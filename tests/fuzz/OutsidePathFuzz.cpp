// Paths and file:// URLs handed to the application from outside (opened files, drops). A
// local path that comes out is absolute and holds no NUL; a path inside a folder lies at or
// below it once both are normalised.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "tests/fuzz/FuzzInput.h"
#include "ui/model/app/AppModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using plimsa::ui::AppModel;
  const auto given = plimsa::fuzz::text(data, size);
  const auto path = AppModel::localPathOf(std::string(given));
  if (!path) return 0;
  plimsa::fuzz::require(!path->empty() && path->front() == '/', "a local path is absolute");
  plimsa::fuzz::require(path->find('\0') == std::string::npos, "a local path holds no NUL");
  if (given.front() == '/') plimsa::fuzz::require(*path == given, "a local path is taken as it is");
  const std::string root = "/cache/veldrian/Sample Server";
  if (AppModel::insideFolder(*path, root)) {
    auto normal = std::filesystem::path(*path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    plimsa::fuzz::require(normal == root || normal.rfind(root + "/", 0) == 0,
                          "a file inside the sample is its folder or lies below it");
  }
  plimsa::fuzz::require(AppModel::insideFolder(root + "/" + "x.nzb", root), "a file in the folder is inside");
  return 0;
}
