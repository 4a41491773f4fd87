// ReadStore: the library's reader on its own connection. For now it only keeps what the
// library database hands it at opening: the file's path and the shared merge log.
#pragma once

#include <memory>
#include <string>

#include "core/db/MergeLog.h"

namespace plimsa {

class ReadStore {
 public:
  ReadStore(std::string path, std::shared_ptr<MergeLog> merges);

  const std::string& path() const noexcept { return path_; }
  const std::shared_ptr<MergeLog>& merges() const noexcept { return merges_; }

 private:
  std::string path_;
  std::shared_ptr<MergeLog> merges_;
};

}  // namespace plimsa
