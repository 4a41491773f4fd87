#include "core/net/door/DoorStatus.h"

#include "core/net/door/DoorError.h"
#include "core/net/PlimsaMessage.h"

namespace plimsa {

DoorStatus DoorStatus::from(const std::optional<NNTPResponse>& greeting) {
  DoorStatus s;
  s.kind = Kind::ready;
  if (greeting) {
    s.posting = greeting->code == 200;
    s.text = greeting->text;
  }
  return s;
}

DoorStatus DoorStatus::from(const std::exception_ptr& error, const ServerConfig& server) {
  DoorStatus s;
  try {
    std::rethrow_exception(error);
  } catch (const DoorError& e) {
    switch (e.kind()) {
      case DoorError::Kind::refused:
        s.kind = Kind::refused;
        s.code = static_cast<int>(e.code());
        s.text = e.text();
        // 400: the service is not available now (RFC 3977); 502 and the rest are for good.
        s.mayPass = s.code == 400;
        return s;
      case DoorError::Kind::notRunning:
        s.kind = Kind::notRunning;
        s.mayPass = true;
        return s;
      case DoorError::Kind::closedWithoutGreeting:
        s.kind = Kind::busy;
        s.mayPass = true;
        return s;
      default:
        s.kind = Kind::failed;
        s.text = e.sentence(server);
        // No answer in time, a connection cut, a name the resolver could not find while the
        // network was down: these end when the server or the network is back.
        s.mayPass = e.kind() == DoorError::Kind::timeout || e.kind() == DoorError::Kind::closed ||
                    e.kind() == DoorError::Kind::hostNotFound;
        return s;
    }
  } catch (...) {
    s.kind = Kind::failed;
    s.text = plimsaMessage(std::current_exception(), &server);
  }
  return s;
}

}  // namespace plimsa
