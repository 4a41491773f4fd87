// The core's failed system calls (file handles, gzip, the NZB writer, an attachment's save) are
// SystemErrors that keep the errno, worded as the system words them, and a full disk among them
// is still told as a full disk. Here, above every folder those calls live in.
#include "core/base/SystemError.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <system_error>

#include "core/article/ArticleOperations.h"
#include "core/queue/Gunzip.h"
#include "core/queue/NZBWriter.h"
#include "core/net/PlimsaMessage.h"
#include "core/platform/DiskFull.h"
#include "core/platform/FileHandle.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

struct OneSegmentSource final : SegmentSource {
  Task<std::vector<SegmentRef>> segments(const FileRow&, std::int64_t after, std::int64_t) override {
    if (after > 0) co_return std::vector<SegmentRef>{};
    co_return std::vector<SegmentRef>{{1, "<a@b>", 10}};
  }
};

TEST(FailedSystemCalls, AreErrorsWithTheSystemsWordsAndTheirErrno) {
  test::ScratchFolder folder;
  asio::io_context context;
  const std::string shelf = folder.file("shelf");
  std::filesystem::create_directories(shelf + "/taken.nzb/inside");
  const std::string tooLong(300, 'n');
  const struct {
    const char* what;
    std::function<void()> call;
    int code;
  } cases[] = {
      {"a write to a full disk",
       [] {
         FileHandle full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
         ASSERT_TRUE(full);
         writeFully(full.get(), "x", 1);
       },
       ENOSPC},
      {"a read of a folder",
       [&] {
         FileHandle dir(::open(shelf.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
         ASSERT_TRUE(dir);
         char byte = 0;
         readFully(dir.get(), &byte, 1);
       },
       EISDIR},
      {"a close of no descriptor", [] { FileHandle(1 << 20).close(); }, EBADF},
      {"a gzip file that is not there", [&] { Gunzip::unpackFile(folder.file("none.gz"), folder.file("out"), 1); },
       ENOENT},
      {"a gzip file that is a folder", [&] { Gunzip::unpackFile(shelf, folder.file("out"), 1); }, EISDIR},
      {"an NZB put in place of a folder",
       [&] {
         OneSegmentSource source;
         FileRow row;
         row.name = "f.bin";
         test::runTask(context, NZBWriter::write("T", {row}, "g", source, shelf + "/taken.nzb"));
       },
       EISDIR},
      {"an attachment under a name too long",
       [&] {
         ArticleBinary binary;
         binary.name = tooLong;
         binary.bytes = {'x'};
         ArticleOperations operations(ArticleOperations::Services{});
         test::runTask(context, operations.saveFile(binary, shelf));
       },
       ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::exception_ptr thrown;
    try {
      c.call();
    } catch (...) {
      thrown = std::current_exception();
    }
    ASSERT_TRUE(thrown) << "nothing was thrown";
    try {
      std::rethrow_exception(thrown);
    } catch (const SystemError& e) {
      const Error& error = e;
      EXPECT_EQ(e.code(), c.code);
      // The words a std::system_error of the same errno was shown with.
      EXPECT_EQ(error.sentence(), std::system_error(c.code, std::generic_category()).code().message());
      EXPECT_EQ(plimsaMessage(thrown), plimsaMessage(std::system_error(c.code, std::generic_category())));
      EXPECT_EQ(isDiskFull(thrown), c.code == ENOSPC);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not a SystemError: " << e.what();
    }
  }
  // Nothing half-written is left of the NZB or the attachment.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shelf), {}), 1);
}

}  // namespace
}  // namespace plimsa
