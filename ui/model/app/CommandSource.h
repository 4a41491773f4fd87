// CommandSource: the engine operations that the application model's commands ask (sets and
// files by id, a set's files, gone posts and download states, queuing, NZB files in and out,
// an attachment saved). The model makes one source per engine (CommandSource::of by
// default), so that tests can script answers the engine cannot easily give, such as a
// failure in the middle of a long queuing. Every operation is awaited from the main executor
// and resumes there.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/article/DecodedArticle.h"
#include "core/base/concurrency/Task.h"
#include "core/db/DownloadRecords.h"
#include "core/db/SetRecords.h"
#include "core/queue/NZBImporter.h"

namespace plimsa {
class Engine;
}

namespace plimsa::ui {

class CommandSource {
 public:
  virtual ~CommandSource() = default;

  static std::shared_ptr<CommandSource> of(std::shared_ptr<Engine> engine);

  virtual Task<std::optional<SetRow>> set(std::int64_t id) = 0;
  virtual Task<std::optional<FileRow>> file(std::int64_t id) = 0;
  virtual Task<std::vector<FileRow>> files(std::int64_t set, std::int64_t offset, std::int64_t limit) = 0;
  virtual Task<GoneCount> goneCount(std::vector<std::int64_t> sets) = 0;
  virtual Task<std::map<std::int64_t, DownloadState>> downloadStates(std::vector<std::int64_t> sets) = 0;
  virtual Task<std::int64_t> enqueue(std::vector<std::int64_t> sets, std::vector<std::int64_t> files, std::string to,
                                     PostOptions options) = 0;
  virtual Task<NZBImportResult> importNZB(std::string at, std::string to, PostOptions options,
                                          bool allowDuplicate) = 0;
  virtual Task<void> exportNZB(std::int64_t set, std::string to) = 0;
  virtual Task<std::string> saveFile(ArticleBinary binary, std::string folder) = 0;
  // The largest picture the preview shows.
  virtual std::int64_t previewMaxBytes() const = 0;
};

}  // namespace plimsa::ui
