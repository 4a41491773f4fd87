// DoorError: everything that can go wrong between Veldrian and a news server. what() is the
// general sentence; sentence(server) names the server where a case has such a form. The
// answer texts a server sends (refused, unexpected, loginRejected) are kept as outsideText
// makes them, so every sentence that quotes them is one bounded line of plain text.
#pragma once

#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Error.h"
#include "core/base/text/OutsideText.h"
#include "core/net/ServerConfig.h"

namespace plimsa {

class DoorError final : public Error {
 public:
  enum class Kind {
    hostNotAllowed,         // text: the address
    portNotAllowed,         // code: the port
    notRunning,
    closedWithoutGreeting,
    refused,                // code, text
    timeout,                // text: what was waited for
    closed,
    protocolError,          // text: a short detail
    unexpected,             // code, text
    lineNotAllowed,
    loginRequired,
    loginRejected,          // code, text
    noSuchArticle,
    noSuchGroup,            // text: the group
    bodyTooLarge,
    directNotAllowed,       // text: the server's name
    hostNameNotUsable,      // text: the host
    tlsFailed,              // text: the host
    certificateNotAccepted, // text: the host
    hostNotFound,           // text: the host
    passwordNeededAgain,
    passwordMissing,        // a user name is set, the store holds no password for it
  };

  static constexpr const char* exampleHost = "news.example.com";
  // The answer to a login on a connection that is not encrypted, from a server that takes
  // logins only over an encrypted one (RFC 4643).
  static constexpr int encryptionRequired = 483;

  static DoorError hostNotAllowed(std::string address) { return {Kind::hostNotAllowed, 0, std::move(address)}; }
  static DoorError portNotAllowed(long long port) { return {Kind::portNotAllowed, port, {}}; }
  static DoorError notRunning() { return {Kind::notRunning, 0, {}}; }
  static DoorError closedWithoutGreeting() { return {Kind::closedWithoutGreeting, 0, {}}; }
  static DoorError refused(int code, std::string_view text) { return {Kind::refused, code, outsideText(text)}; }
  static DoorError timeout(std::string what) { return {Kind::timeout, 0, std::move(what)}; }
  static DoorError closed() { return {Kind::closed, 0, {}}; }
  static DoorError protocolError(std::string detail) { return {Kind::protocolError, 0, std::move(detail)}; }
  static DoorError unexpected(int code, std::string_view text) { return {Kind::unexpected, code, outsideText(text)}; }
  static DoorError lineNotAllowed() { return {Kind::lineNotAllowed, 0, {}}; }
  static DoorError loginRequired() { return {Kind::loginRequired, 0, {}}; }
  // `text`: what the server said with its answer code, shown where the code alone does not
  // tell the reader what to do.
  static DoorError loginRejected(int code, std::string_view text = {}) {
    return {Kind::loginRejected, code, outsideText(text)};
  }
  static DoorError noSuchArticle() { return {Kind::noSuchArticle, 0, {}}; }
  static DoorError noSuchGroup(std::string group) { return {Kind::noSuchGroup, 0, std::move(group)}; }
  static DoorError bodyTooLarge() { return {Kind::bodyTooLarge, 0, {}}; }
  static DoorError directNotAllowed(std::string name) { return {Kind::directNotAllowed, 0, std::move(name)}; }
  static DoorError hostNameNotUsable(std::string host) { return {Kind::hostNameNotUsable, 0, std::move(host)}; }
  static DoorError tlsFailed(std::string host) { return {Kind::tlsFailed, 0, std::move(host)}; }
  static DoorError certificateNotAccepted(std::string host) { return {Kind::certificateNotAccepted, 0, std::move(host)}; }
  static DoorError hostNotFound(std::string host) { return {Kind::hostNotFound, 0, std::move(host)}; }
  static DoorError passwordNeededAgain() { return {Kind::passwordNeededAgain, 0, {}}; }
  static DoorError passwordMissing() { return {Kind::passwordMissing, 0, {}}; }

  Kind kind() const noexcept { return kind_; }
  // The case of the door error held by `error`; none for any other failure (or none at all).
  static std::optional<Kind> kindOf(const std::exception_ptr& error) noexcept;
  // Whether the server is not at fault for good in a case: it stalled, garbled an answer or
  // dropped the connection, so the same ask may succeed on another connection or later.
  static bool brokeOff(Kind kind) noexcept;
  // The port, the answer code, or 0 for cases that carry none.
  long long code() const noexcept { return code_; }
  // The carried text (address, host, name, group, detail or answer text), else empty.
  const std::string& text() const noexcept { return text_; }

  // The general sentence (same as what()).
  const std::string& description() const noexcept { return sentence(); }
  using Error::sentence;
  // The sentence that names the server (its name, or its host when the name is empty).
  std::string sentence(const ServerConfig& server) const;

  // One value of every case, in the order of Kind.
  static std::vector<DoorError> allSamples();

  bool operator==(const DoorError& o) const noexcept {
    return kind_ == o.kind_ && code_ == o.code_ && text_ == o.text_;
  }

 private:
  DoorError(Kind kind, long long code, std::string text);
  static std::string general(Kind kind, long long code, const std::string& text);

  Kind kind_;
  long long code_;
  std::string text_;
};

// How test frameworks print a DoorError: its case, code and carried text.
inline void PrintTo(const DoorError& e, std::ostream* out) {
  *out << "DoorError(case " << static_cast<int>(e.kind()) << ", code " << e.code() << ", \"" << e.text() << "\")";
}

}  // namespace plimsa
