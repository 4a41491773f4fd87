/*
 * Puts the state of a server's settings into words for the interface, without keeping any state of
 * its own.
 */
#include "ui/model/AppSettings.h"

#include <algorithm>

#include "core/base/Decimal.h"
#include "core/base/Unicode.h"
#include "core/net/DoorPolicy.h"
#include "core/net/PlimsaMessage.h"
#include "core/net/ServerConfig.h"

namespace plimsa::ui {


std::string AppSettings::summary(const ServerConfig& server) {
  const std::string count = server.connections == 1 ? "1 connection" : decimal(server.connections) + " connections";
  return "News server \u00B7 " + server.addressText() + " \u00B7 " + (server.useTLS ? "encrypted" : "not encrypted") +
         " \u00B7 " + count;
}

std::optional<std::string> AppSettings::problem(const ServerConfig& server) {
  // Spaces and tabs typed around the host are no part of it; line breaks are (and make it unusable).
  ServerConfig trimmed = server;
  // Works on a copy, so the caller's settings keep the host as typed. A host of spaces alone
  // counts as empty.
  trimmed.host = std::string(unicode::trimSpaceSeparators(server.host));
  if (trimmed.host.empty()) return "Enter the host name of the news server.";
  // admit is called only for its exception: a return means there is no problem, and a throw is
  // turned into the sentence to show.
  try {
    (void)DoorPolicy::admit(trimmed, false);
    return std::nullopt;
  } catch (const std::exception& refusal) {
    return plimsaMessage(refusal, &trimmed);
  }
}

std::string AppSettings::shareWords(std::int64_t connections, std::int64_t kept) {
  if (connections <= 1) return "With one connection, header fetches wait while a download runs.";
  // At least one connection is left to downloads: with 8 connections and 9 kept, k is 7 and
  // downloads use 1. A negative count is taken as 0.
  const std::int64_t k = std::clamp<std::int64_t>(kept, 0, connections - 1);
  if (k > 0) return "Downloads use " + decimal(connections - k) + ", headers " + decimal(k);
  return "Downloads use all " + decimal(connections) + ". Header fetches get only what downloads leave unused.";
}

}  // namespace plimsa::ui
