/*
 * Checks how the outcome of connecting becomes a status to show. A greeting gives ready, and an
 * error is turned into a kind with its text, using the server's name where a sentence needs it.
 * Kinds without a case of their own end as failed.
 */
#include "core/net/door/DoorStatus.h"

#include <gtest/gtest.h>

#include "core/net/door/DoorError.h"

namespace plimsa {
namespace {

TEST(DoorStatus, FromTheGreeting) {
  // In NNTP, 200 means that posting is allowed and 201 that it is not, which decides the second
  // field. With no greeting at all the status is still ready, but without posting or text.
  EXPECT_EQ(DoorStatus::from(NNTPResponse{200, "ready"}), (DoorStatus{DoorStatus::Kind::ready, true, 0, "ready"}));
  EXPECT_EQ(DoorStatus::from(NNTPResponse{201, "no posting"}),
            (DoorStatus{DoorStatus::Kind::ready, false, 0, "no posting"}));
  EXPECT_EQ(DoorStatus::from(std::nullopt), (DoorStatus{DoorStatus::Kind::ready, false, 0, ""}));
}

TEST(DoorStatus, FromErrors) {
  const auto server = ServerConfig::direct("Main", "news.example.net", 563, true, "", 2, "main");
  struct Case { std::exception_ptr error; DoorStatus status; };
  // The code is kept in its own field for refused alone; a rejected login carries it inside the
  // sentence and leaves the field 0. The server is encrypted, so 483 reads as a refused login, not
  // as advice to switch encryption on. The last field tells 400 from 502, though both are refused.
  // Errors of other types keep their own message and do not name the server.
  const std::vector<Case> cases = {
      {std::make_exception_ptr(DoorError::refused(502, "busy")), {DoorStatus::Kind::refused, false, 502, "busy"}},
      {std::make_exception_ptr(DoorError::refused(400, "paused")), {DoorStatus::Kind::refused, false, 400, "paused", true}},
      {std::make_exception_ptr(DoorError::notRunning()), {DoorStatus::Kind::notRunning, false, 0, "", true}},
      {std::make_exception_ptr(DoorError::closedWithoutGreeting()), {DoorStatus::Kind::busy, false, 0, "", true}},
      {std::make_exception_ptr(DoorError::timeout("greeting")),
       {DoorStatus::Kind::failed, false, 0, "The news server Main did not answer in time.", true}},
      {std::make_exception_ptr(DoorError::closed()),
       {DoorStatus::Kind::failed, false, 0, "The connection to the news server Main was closed.", true}},
      {std::make_exception_ptr(DoorError::hostNotFound("news.example.net")),
       {DoorStatus::Kind::failed, false, 0,
        "The news server Main was not found (news.example.net). Check the host name in Settings, under Servers.", true}},
      {std::make_exception_ptr(DoorError::loginRejected(483, "Encryption required")),
       {DoorStatus::Kind::failed, false, 0,
        "The news server Main refused the login (answer 483: Encryption required). Check the user name and password "
        "in Settings, under Servers; if they are right, the server may be full, so wait a moment and press Try "
        "again."}},
      {std::make_exception_ptr(DoorError::loginRejected(482)),
       {DoorStatus::Kind::failed, false, 0,
        "The news server Main did not accept the user name or password. Check them in Settings, under Servers."}},
      {std::make_exception_ptr(Cancelled()), {DoorStatus::Kind::failed, false, 0, "Stopped."}},
      {std::make_exception_ptr(Error("Something else.")), {DoorStatus::Kind::failed, false, 0, "Something else."}},
  };
  for (const auto& c : cases) EXPECT_EQ(DoorStatus::from(c.error, server), c.status) << c.status.text;
}

}  // namespace
}  // namespace plimsa
