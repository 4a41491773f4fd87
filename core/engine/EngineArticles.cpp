// The engine's article operations, the NZB import and the posts of a title. The article work is ArticleOperations'; the engine gives it its cache, its
// servers and a reader of the groups' archives. The import is NZBImporter's; the engine adds
// the work folder, the time and the start of the new download.
#include <chrono>
#include <filesystem>

#include "core/base/Clock.h"
#include "core/archive/read/ArchiveEngineServices.h"
#include "core/archive/read/ArchivePostReader.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/base/concurrency/Offload.h"
#include "core/db/Database.h"
#include "core/download/DownloadEngine.h"
#include "core/download/SegmentScheduler.h"
#include "core/engine/Engine.h"
#include "core/lists/ReadStore.h"

namespace plimsa {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Archived posts read for the article reader: each request opens the group's archive
// read-only and reads it off the engine's strand, like the other readers of archived posts.
class EngineArchivedPosts final : public ArchivedPosts {
 public:
  explicit EngineArchivedPosts(std::shared_ptr<ArchiveEngineServices> services) : services_(std::move(services)) {}

  Task<std::optional<Row>> row(std::int64_t group, std::int64_t number) override {
    std::shared_ptr<ArchiveStore> store = co_await services_->openArchive(group, true);
    co_return co_await Offload::run([store = std::move(store), group, number](const Offload::CancelCheck&) -> std::optional<Row> {
      ArchivePostReader reader(store, group);
      auto found = reader.row(number);
      if (!found) return std::nullopt;
      return Row{found->bytes, bytesOf(found->subject), bytesOf(found->messageID)};
    }, {}, services_->files());
  }

  Task<std::optional<std::vector<File>>> postFiles(std::int64_t group, std::int64_t lead) override {
    std::shared_ptr<ArchiveStore> store = co_await services_->openArchive(group, true);
    co_return co_await Offload::run(
        [store = std::move(store), group, lead](const Offload::CancelCheck&) -> std::optional<std::vector<File>> {
          ArchivePostReader reader(store, group);
          auto post = reader.post(lead);
          if (!post) return std::nullopt;
          // In the post's file order, which is the order its file ids count (-1 - i).
          std::vector<File> files;
          files.reserve(post->files.size());
          for (const ArchivePostFile& file : post->files) {
            File out{file.name, {}};
            out.segments.reserve(file.segments.size());
            for (const ArchiveSegment& segment : file.segments) {
              out.segments.push_back({segment.number, segment.messageID, segment.bytes});
            }
            files.push_back(std::move(out));
          }
          return files;
        },
        {}, services_->files());
  }

 private:
  std::shared_ptr<ArchiveEngineServices> services_;
};

// "to" as a folder path: lexically normal, without a trailing separator.
std::string standardFolder(const std::string& to) {
  std::filesystem::path path = std::filesystem::path(to).lexically_normal();
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  return path.string();
}

}  // namespace

std::shared_ptr<ArticleOperations> Engine::makeArticles() {
  ArticleOperations::Services services;
  services.db = db_;
  services.servers = servers_;
  services.cache = articleCache_;
  services.archives = std::make_shared<EngineArchivedPosts>(archiveServices_);
  return std::make_shared<ArticleOperations>(std::move(services));
}

Task<std::optional<ArticleRef>> Engine::articleRef(std::int64_t set) {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return std::nullopt;
  auto articles = articles_;
  co_return co_await articles->articleRef(set);
}

Task<std::optional<ArticleRef>> Engine::articleRef(FileRow file) {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return std::nullopt;
  auto articles = articles_;
  co_return co_await articles->articleRef(std::move(file));
}

Task<ArticleRef> Engine::articleRef(TextPost post, std::int64_t group) {
  const auto self = holdUntilAnswered();
  // The reference stands by its message-id alone once the library is closed.
  if (closed_.load()) co_return ArticleRef(group, "", post.artnum, post.messageID, post.bytes, post.subject);
  auto articles = articles_;
  co_return co_await articles->articleRef(std::move(post), group);
}

Task<ArticleOperations::Bytes> Engine::readArticle(ArticleRef ref, CancelToken token) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto articles = articles_;
  co_return co_await articles->readArticle(std::move(ref), std::move(token));
}

std::shared_ptr<const ArticleOperations::Bytes> Engine::cachedArticle(const ArticleRef& ref) const {
  return articleCache_->get(ref.cacheKey());
}

ArticleCache::Use Engine::articleCacheUse() const { return articleCache_->use(); }

Task<std::vector<TextPost>> Engine::textPostPage(std::int64_t group, std::optional<TextPost> after, std::int64_t limit) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto articles = articles_;
  co_return co_await articles->textPostPage(group, std::move(after), limit);
}

Task<std::int64_t> Engine::textPostCount(std::int64_t group) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto articles = articles_;
  co_return co_await articles->textPostCount(group);
}

Task<ArticleThread> Engine::thread(TextPost post, std::int64_t group) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto articles = articles_;
  co_return co_await articles->thread(std::move(post), group);
}

Task<std::string> Engine::saveFile(ArticleBinary binary, std::string folder) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto articles = articles_;
  co_return co_await articles->saveFile(std::move(binary), std::move(folder));
}

Task<NZBImportResult> Engine::importNZB(std::string at, std::string to, PostOptions options, bool allowDuplicate,
                                        bool start) {
  const auto self = holdUntilAnswered();
  co_return co_await onEngine([this, at = std::move(at), to = std::move(to), options, allowDuplicate,
                               start]() -> Task<NZBImportResult> {
    NZBImportSettings settings;
    settings.workFolder = (std::filesystem::path(config_.dataDirectory) / "tmp").string();
    settings.now = unixSeconds();
    settings.options = options;
    settings.holdPar2Volumes = options.contains(PostOptions::verify());
    auto db = db_;
    NZBImportResult result =
        co_await NZBImporter::importFile(*db, at, standardFolder(to), allowDuplicate, std::move(settings), life_.token());
    const std::int64_t id = result.downloadID;

    std::optional<GoneCount> gone;
    try {
      gone = co_await db->perform([id, keys = serverKeys()](Database& d) { return d.goneCountOfDownload(id, keys); });
    } catch (const std::exception&) {
      // Without the count the download is started as asked; the result shows nothing gone.
    }
    if (!gone) {
      if (start) co_await downloader_->start(id);
      co_return result;
    }
    if (start && gone->parts > 0) {
      // Left paused, not started: the user decides with the gone counts in hand.
      try {
        co_await db->perform([id](Database& d) {
          storeDownloadState(d, id, DownloadState::paused, std::nullopt, std::nullopt);
        });
      } catch (const std::exception&) {
        // The download then stays queued without a start, which is as safe.
      }
    } else if (start) {
      co_await downloader_->start(id);
    }
    result.gone = *gone;
    co_return result;
  });
}

Task<std::optional<ArchiveTitleList::Posts>> Engine::titlePosts(RowWindowHandle handle, std::int64_t row,
                                                               std::int64_t limit) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  co_return co_await db->reader().titlePosts(handle, row, limit);
}

}  // namespace plimsa
