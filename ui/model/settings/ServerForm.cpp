#include "ui/model/settings/ServerForm.h"

#include <algorithm>

#include "core/base/RandomUUID.h"
#include "core/base/text/Decimal.h"
#include "core/base/text/Unicode.h"
#include "core/base/Brand.h"
#include "ui/model/settings/AppSettings.h"

namespace plimsa::ui {

ServerDraft ServerDraft::fresh() {
  return ServerDraft{ServerConfig::direct("", "", ServerConfig::defaultDirectPort, true, "", ServerForm::freshConnections,
                                          randomUUID()),
                     true};
}

int ServerForm::portOf(std::string_view text) {
  const std::string digits = trimmed(text);
  if (digits.empty() || digits.size() > 5) return 0;
  int port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port;
}

std::string ServerForm::trimmed(std::string_view text) { return std::string(unicode::trimSpaceSeparators(text)); }

int ServerForm::heldConnections(std::int64_t typed) {
  return static_cast<int>(std::clamp<std::int64_t>(typed, 1, ServerConfig::mostConnections));
}

std::string ServerForm::portAfterSwitch(const std::string& portText, bool useTLS) {
  if (!useTLS && portText == freshPort) return plainPort;
  if (useTLS && portText == plainPort) return freshPort;
  return portText;
}

// ---- The edit sheet.

ServerEdit::ServerEdit(ServerDraft draft) : draft_(std::move(draft)) {
  const ServerConfig& start = draft_.server;
  form.name = start.name;
  form.host = start.host;
  form.portText = decimal(start.port);
  form.useTLS = start.useTLS;
  form.user = start.user;
  form.connections = start.connections;
  severalAtOnce = start.pipelineDepth && *start.pipelineDepth > 1;
  keptOverride = start.keptForHeaders;
}

std::string ServerEdit::title() const {
  if (draft_.isNew) return "Add a news server";
  return "Edit \u201C" + draft_.server.name + "\u201D";
}

ServerConfig ServerEdit::typedServer() const {
  std::optional<int> kept;
  if (keptOverride) kept = std::clamp(*keptOverride, 0, std::max(0, form.connections - 1));
  std::optional<int> depth;
  if (severalAtOnce) depth = AppSettings::severalPartsAtOnce;
  return ServerConfig(draft_.server.id, form.name, ServerKind::direct, ServerForm::trimmed(form.host),
                      ServerForm::portOf(form.portText), form.useTLS, form.user, form.connections,
                      draft_.server.enabled, depth, kept);
}

std::optional<std::string> ServerEdit::problem() const { return AppSettings::problem(typedServer()); }

int ServerEdit::keptMost() const { return std::max(0, form.connections - 1); }

int ServerEdit::keptValue() const {
  const int k = keptOverride.value_or(ServerConfig::defaultKeptForHeaders(form.connections));
  if (k < 0) return 0;
  return std::min(k, std::max(form.connections, 1) - 1);
}

void ServerEdit::stepKept(int value) {
  const int v = std::clamp(value, 0, form.connections < 2 ? 0 : form.connections - 1);
  if (v == ServerConfig::defaultKeptForHeaders(form.connections))
    keptOverride.reset();
  else
    keptOverride = v;
}

bool ServerEdit::destinationChanged() const {
  if (draft_.isNew || !hasSavedPassword) return false;
  return typedServer().loginDestination() != draft_.server.loginDestination();
}

std::string ServerEdit::passwordPrompt() const {
  if (destinationChanged()) return "Enter the password again";
  if (hasSavedPassword) return "Saved in the keyring (type to replace it)";
  return "Kept in the keyring only";
}

std::string ServerEdit::keyNote() const {
  const ServerConfig& start = draft_.server;
  return "The saved password was for " + start.addressText() + (start.useTLS ? ", encrypted" : ", not encrypted") +
         ". " + Brand::appName +
         " does not send it to a changed address or over a changed kind of connection: enter it again.";
}

bool ServerEdit::canSave() const {
  if (problem()) return false;
  // Without a user name no login is sent, so a changed address needs no password then.
  return !(destinationChanged() && form.password.empty() && !ServerForm::trimmed(form.user).empty());
}

// ---- The first-server setup sheet.

ServerSetup::ServerSetup() : id_(randomUUID()) {}

void ServerSetup::setTLS(bool on) {
  if (form.useTLS == on) return;
  form.useTLS = on;
  form.portText = ServerForm::portAfterSwitch(form.portText, on);
}

ServerConfig ServerSetup::typedServer() const {
  return ServerConfig::direct(ServerForm::trimmed(form.name), ServerForm::trimmed(form.host),
                              ServerForm::portOf(form.portText), form.useTLS, ServerForm::trimmed(form.user),
                              form.connections, id_);
}

std::optional<std::string> ServerSetup::problem() const {
  if (ServerForm::trimmed(form.host).empty()) return std::nullopt;
  return AppSettings::problem(typedServer());
}

bool ServerSetup::canSave() const { return !ServerForm::trimmed(form.host).empty() && !problem(); }

}  // namespace plimsa::ui
