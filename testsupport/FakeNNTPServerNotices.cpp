// The answers of a caching server that holds only an article's headers so far: a notice,
// sent at once as if it were the body.
#include "testsupport/FakeNNTPServerImpl.h"

namespace plimsa::testsupport {

Awaitable<void> FakeNNTPServer::Impl::sendNotice(Conn& conn, const std::string& command, const std::string& status,
                                                 const std::string& text) {
  std::string head = (command == "BODY" ? "222" : "220") + status;
  if (command == "ARTICLE") head += "Subject: notice\r\n\r\n";
  Bytes answer;
  appendText(answer, head);
  appendDotStuffed(answer, asBytes(text));
  appendText(answer, ".\r\n");
  co_await sendReply(conn, answer);
}

}  // namespace plimsa::testsupport
