/*
 * Checks how an error of nearly any type becomes one sentence for the user, and which errors count
 * as passing. The sentence depends on the error's type and, for connection errors, on whether a
 * server is given to name. Wording a database error also writes it to the shared log.
 */
#include "core/net/PlimsaMessage.h"

#include <gtest/gtest.h>

#include <system_error>

#include "core/db/DBError.h"
#include "core/db/DatabaseErrorLog.h"
#include "core/net/door/DoorError.h"

namespace plimsa {
namespace {

// A category that the wording code cannot know, to reach the fallback sentence with its name and
// number.
struct OddCategory : std::error_category {
  const char* name() const noexcept override { return "odd.domain"; }
  std::string message(int) const override { return "odd"; }
};

TEST(PlimsaMessage, PicksTheSentenceForEachKindOfError) {
  const auto server = ServerConfig::direct("", "news.example.net", 563, true, "", 2, "s");
  EXPECT_EQ(plimsaMessage(DoorError::closed(), &server), "The connection to the news server news.example.net was closed.");
  EXPECT_EQ(plimsaMessage(DoorError::closed()), "The news server closed the connection.");
  EXPECT_EQ(plimsaMessage(Cancelled(), &server), "Stopped.");
  EXPECT_EQ(plimsaMessage(Error("Our own sentence.")), "Our own sentence.");
  // Static because an error code keeps a reference to its category, which therefore has to outlive
  // it.
  static const OddCategory odd;
  EXPECT_EQ(plimsaMessage(std::system_error(7, odd)), "Something went wrong that Veldrian has no words for (odd.domain 7).");
  // Compared with the library's own text, since that differs between platforms.
  EXPECT_EQ(plimsaMessage(std::system_error(ENOENT, std::generic_category())), std::generic_category().message(ENOENT));
  EXPECT_EQ(plimsaMessage(std::make_exception_ptr(DoorError::notRunning()), &server),
            "The news server news.example.net is not reachable (news.example.net:563).");
  // A thrown int has no category or message to draw on, hence "unknown 0".
  EXPECT_EQ(plimsaMessage(std::make_exception_ptr(42)), "Something went wrong that Veldrian has no words for (unknown 0).");
}

TEST(PlimsaMessage, DatabaseErrorsAreNotedAndWorded) {
  const DBError busy(5, "database is locked (message test)", 517);
  // This call also makes the log entry, so it has to come before the log is read.
  EXPECT_EQ(plimsaMessage(busy), databaseSentence(5, 517));
  const auto lines = DatabaseErrorLog::shared().lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Veldrian: database error 5 (extended 517): database is locked (message test)");
}

// Extended SQLite codes keep the primary code in their low byte: 261 is 256 + 5 and 517 is 512 +
// 5, so both count as busy.
TEST(PlimsaErrorPasses, OnlyBusyLockedAndInterruptedDatabaseErrors) {
  for (int code : {5, 6, 9, 261, 517}) EXPECT_TRUE(plimsaErrorPasses(DBError(code, "m", code))) << code;
  for (int code : {1, 8, 11, 13}) EXPECT_FALSE(plimsaErrorPasses(DBError(code, "m", code))) << code;
  EXPECT_FALSE(plimsaErrorPasses(DoorError::timeout("reading")));
  EXPECT_FALSE(plimsaErrorPasses(Cancelled()));
}

}  // namespace
}  // namespace plimsa
