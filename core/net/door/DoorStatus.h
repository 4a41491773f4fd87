// DoorStatus: the answer of the door check: can the main server be reached, and does it let
// Veldrian in?
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "core/net/nntp/NNTPResponse.h"
#include "core/net/ServerConfig.h"

namespace plimsa {

struct DoorStatus {
  enum class Kind { ready, refused, failed, notRunning, busy };
  Kind kind = Kind::notRunning;
  bool posting = false;  // ready: the greeting was 200
  int code = 0;          // refused
  std::string text;      // ready: greeting text; refused: answer text; failed: the sentence
  // Not ready, for a cause that may pass by itself (the server or the network was away, the
  // server was busy): worth asking again later without being told to. A refused login or a
  // setting that is wrong stays as it is until the user changes something.
  bool mayPass = false;

  // ready from the greeting the client recorded (none: not posting, empty text).
  static DoorStatus from(const std::optional<NNTPResponse>& greeting);
  // The status for an error thrown while opening a connection to the server.
  static DoorStatus from(const std::exception_ptr& error, const ServerConfig& server);

  bool operator==(const DoorStatus&) const = default;
};

}  // namespace plimsa
