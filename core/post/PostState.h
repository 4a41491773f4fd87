// The post-processing state of downloads, kept in their rows of the library database: the
// stage with its sentence and progress, the permanent and one-time options, the fetch
// rounds and the crash guard's start count. Everything lasting lives here, so the list
// shows post-processing without asking the post-processor, and a job interrupted by a quit
// or a crash is found again at the next start. Used on the database's own thread, like
// DownloadStore; every call throws DBError when a statement fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/DownloadRecords.h"
#include "core/queue/PostOptions.h"
#include "core/db/PostStage.h"

namespace plimsa {

class Database;

// The post-processing columns of one download row.
struct PostInfo {
  std::optional<PostOptions> options;  // one-time options when pending, else the permanent ones
  std::optional<PostStage> stage;
  std::int64_t rounds = 0;
  DownloadState state = DownloadState::failed;
  std::string destination;
  std::optional<std::string> password;
  bool once = false;
  std::optional<std::string> source;
  friend bool operator==(const PostInfo&, const PostInfo&) = default;
};

class PostState {
 public:
  explicit PostState(Database& db) : db_(db) {}

  std::optional<PostInfo> postInfo(std::int64_t download);
  // Also zeroes the progress; finished, finishedWithProblem and stopped end a one-time run,
  // and every busy stage brings a cleared download back into the list.
  void setPostStage(std::int64_t download, PostStage stage, const std::optional<std::string>& message);
  void setPostStarts(std::int64_t download, std::int64_t starts);
  std::int64_t postStarts(std::int64_t download);
  void setPostRounds(std::int64_t download, std::int64_t rounds);
  void setPostOptions(std::int64_t download, PostOptions options);
  void setPostOnce(std::int64_t download, std::optional<PostOptions> options);
  void setPostProgress(std::int64_t download, std::int64_t done, std::int64_t total);
  // Done and damaged downloads with options whose stage is none to unpacking, by id.
  std::vector<std::pair<std::int64_t, std::optional<PostStage>>> postResumeList();
  void markRepaired(std::int64_t download);
  // In one transaction: the listed files of the download (all of them without a list).
  void unholdFiles(std::int64_t download, const std::optional<std::vector<std::int64_t>>& files);
  void setUnpackFolder(std::int64_t download, const std::optional<std::string>& folder, std::int64_t more);
  std::pair<std::optional<std::string>, std::int64_t> unpackFolder(std::int64_t download);

 private:
  Database& db_;
};

}  // namespace plimsa
