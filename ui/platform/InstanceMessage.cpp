/*
 * Turns launch arguments into absolute paths, and paths with a raise request into NUL-ended
 * records and back. A long list has to go through pieces before encode, because encode checks no
 * limit, while decode refuses a message over maxBytes and drops paths past maxPaths. The sizes
 * counted in pieces match what encode writes, so the two must change together.
 */
#include "ui/platform/InstanceMessage.h"

#include "ui/model/app/AppModel.h"

namespace plimsa::ui {

namespace {

constexpr std::string_view raiseRecord = "raise";
constexpr std::string_view openRecord = "open ";

}  // namespace

std::string InstanceMessage::encode() const {
  std::string bytes;
  for (const auto& path : paths) {
    bytes += openRecord;
    bytes += path;
    bytes += '\0';
  }
  if (raise) {
    bytes += raiseRecord;
    bytes += '\0';
  }
  return bytes;
}

std::vector<InstanceMessage> InstanceMessage::pieces() const {
  // Starting with one piece means that even an empty message gives one.
  std::vector<InstanceMessage> out(1);
  std::size_t used = 0;
  for (const auto& path : paths) {
    // The record as encode writes it, with its closing NUL: "/a" takes 5 + 2 + 1 = 8 bytes.
    const std::size_t size = openRecord.size() + path.size() + 1;
    if (size > maxBytes) continue;
    // Either limit starts a new piece: 2500 short paths go as 1000, 1000 and 500.
    if (used + size > maxBytes || out.back().paths.size() == maxPaths) {
      out.emplace_back();
      used = 0;
    }
    out.back().paths.push_back(path);
    used += size;
  }
  if (raise) {
    // A full last piece leaves the raise request to a piece of its own.
    if (used + raiseRecord.size() + 1 > maxBytes) out.emplace_back();
    out.back().raise = true;
  }
  return out;
}

std::optional<InstanceMessage> InstanceMessage::decode(std::string_view bytes) {
  if (bytes.size() > maxBytes) return std::nullopt;
  InstanceMessage message;
  while (!bytes.empty()) {
    const auto end = bytes.find('\0');
    // A record without its end was cut off: it is left out.
    if (end == std::string_view::npos) break;
    const std::string_view record = bytes.substr(0, end);
    // Moving on before the record is judged lets an unknown one be skipped without stalling the
    // loop.
    bytes.remove_prefix(end + 1);
    if (record == raiseRecord) {
      message.raise = true;
    } else if (record.substr(0, openRecord.size()) == openRecord && message.paths.size() < maxPaths) {
      const std::string_view path = record.substr(openRecord.size());
      if (!path.empty() && path.front() == '/') message.paths.emplace_back(path);
    }
  }
  return message;
}

std::vector<std::string> InstanceMessage::filesOf(const std::vector<std::string>& arguments,
                                                  const std::string& workingFolder) {
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    if (argument.empty()) continue;
    if (argument.rfind("file:", 0) == 0 || argument.find("://") != std::string::npos) {
      // Only a local file's URL names something here; web links and other hosts are left out.
      if (auto path = AppModel::localPathOf(argument)) files.push_back(std::move(*path));
    } else if (argument.front() == '/') {
      files.push_back(argument);
    } else {
      std::string base = workingFolder;
      // The empty check comes first because back() needs a character; "/home/u" and "a.nzb" give
      // "/home/u/a.nzb".
      if (base.empty() || base.back() != '/') base += '/';
      files.push_back(base + argument);
    }
  }
  return files;
}

}  // namespace plimsa::ui
