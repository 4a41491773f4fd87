// ServerForm: what the two server sheets hold while the user types (the settings window's
// edit sheet and the first-server setup sheet), and the rules that turn the typed fields
// into a server: the port read from its text, the connections held to 1...60, the
// connections kept for headers, whether a saved login still fits the typed address, and
// when Test and Save may be pressed. Plain values: the sheets keep one each and draw from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/ServerConfig.h"

namespace plimsa::ui {

// A server being added or edited in the settings window: its settings as the sheet starts
// with them and whether it is new.
struct ServerDraft {
  ServerConfig server;
  bool isNew = false;

  // A fresh server: no name, no host, port 563, TLS on, 8 connections and a new id.
  static ServerDraft fresh();
  static ServerDraft of(const ServerConfig& server) { return ServerDraft{server, false}; }
};

struct ServerForm {
  static constexpr int freshConnections = 8;
  static constexpr const char* freshPort = "563";
  static constexpr const char* plainPort = "119";

  std::string name;
  std::string host;
  std::string portText{freshPort};
  bool useTLS = true;
  std::string user;
  std::string password;
  int connections = freshConnections;

  // The port of a typed text: trimmed of spaces and tabs, at most five ASCII digits (no
  // sign); anything else is 0, which the connection rules then refuse.
  static int portOf(std::string_view text);
  // Spaces, tabs and the other space separators off both ends; line breaks stay.
  static std::string trimmed(std::string_view text);
  // Connections typed or stepped are held to 1...60.
  static int heldConnections(std::int64_t typed);
  // The port text after the encryption switch turned to `useTLS`: exactly "563" becomes
  // "119" when it goes off and back when it comes on; any other text stays as typed.
  static std::string portAfterSwitch(const std::string& portText, bool useTLS);
};

// The server edit sheet of the settings window.
class ServerEdit {
 public:
  explicit ServerEdit(ServerDraft draft);

  ServerForm form;
  bool severalAtOnce = false;
  std::optional<int> keptOverride;
  // Filled once the store was asked; until then no login counts as saved.
  bool hasSavedPassword = false;

  const ServerDraft& draft() const noexcept { return draft_; }
  // "Add a news server", or "Edit “<name the server had>”".
  std::string title() const;
  ServerConfig typedServer() const;
  std::optional<std::string> problem() const;
  // Connections kept for headers as the sheet shows them, and the stepper's top.
  int keptValue() const;
  int keptMost() const;
  // The stepper chose `value`: the default forgets the override.
  void stepKept(int value);
  void setConnections(std::int64_t typed) { form.connections = ServerForm::heldConnections(typed); }
  // The saved login was for another address or kind of connection.
  bool destinationChanged() const;
  std::string passwordPrompt() const;
  // "The saved password was for <old address>, encrypted. ... enter it again."
  std::string keyNote() const;
  bool canTest(bool testing) const { return !testing && !problem(); }
  bool canSave() const;

 private:
  ServerDraft draft_;
};

// The first-server setup sheet.
class ServerSetup {
 public:
  ServerSetup();

  ServerForm form;

  const std::string& id() const noexcept { return id_; }
  void setTLS(bool on);
  void setConnections(std::int64_t typed) { form.connections = ServerForm::heldConnections(typed); }
  ServerConfig typedServer() const;
  // None while the host is empty: the buttons are simply off then.
  std::optional<std::string> problem() const;
  bool canSave() const;

 private:
  std::string id_;
};

}  // namespace plimsa::ui
