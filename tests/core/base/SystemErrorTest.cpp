// SystemError: a failed system call as an Error that keeps its errno; a full disk or quota is
// told as a full disk. The calls that throw it are tested in tests/core/article
// (FailedSystemCallsTest), above every folder they live in.
#include "core/base/SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "core/platform/DiskFull.h"

namespace plimsa {
namespace {

TEST(SystemError, AFullDiskOrQuotaByTheErrno) {
  const struct {
    int code;
    bool full;
  } cases[] = {{ENOSPC, true}, {EDQUOT, true}, {EACCES, false}, {EIO, false}, {EROFS, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(isDiskFull(SystemError(c.code)), c.full) << c.code;
    EXPECT_EQ(isDiskFull(std::make_exception_ptr(SystemError(c.code))), c.full) << c.code;
  }
}

}  // namespace
}  // namespace plimsa
