/*
 * Fetches and unpacks a package through a shell script in a work folder, then gives it its final
 * name by a rename. Once the needed file is there, later calls return at the first check without
 * running apt-get. A failure gives an empty string, with the reason in `whyNot`.
 */
#include "support/DebianPackage.h"

#include <unistd.h>

#include <filesystem>

#include "support/BuildPaths.h"
#include "support/ChildProcess.h"

namespace plimsa::test {
namespace {

namespace fs = std::filesystem;

// A quote inside the text closes the quoting, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::vector<std::string> plainEnvironment() { return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/tmp", "LANG=C"}; }

std::string unpackedDebianPackage(const std::string& package, const std::string& needed, std::string& whyNot) {
  const fs::path peers = fs::path(binaryDir()) / "peers";
  const fs::path folder = peers / package;
  if (fs::exists(folder / needed)) return folder.string();
  std::error_code error;
  fs::create_directories(peers, error);
  // Unpacked beside and renamed into place, so that two tests unpacking at once never see
  // half a package.
  const fs::path work = peers / (package + ".unpacking." + std::to_string(::getpid()));
  fs::remove_all(work, error);
  fs::create_directories(work, error);
  const std::string log = (work.string() + ".log");
  // `_*.deb` stays outside the quotes so that the shell expands it to the downloaded file's name,
  // which carries the version.
  const std::string script = "cd " + shellQuoted(work.string()) + " && apt-get download -q " + shellQuoted(package) +
                             " && dpkg -x " + shellQuoted(package) + "_*.deb root";
  const int status =
      runProcess({"/bin/sh", "-c", script}, plainEnvironment(), log, std::nullopt, std::chrono::seconds(120));
  if (status != 0 || !fs::exists(work / "root" / needed)) {
    whyNot = "the Debian package " + package + " could not be fetched and unpacked (apt-get download, dpkg -x): " +
             endOfFile(log);
    fs::remove_all(work, error);
    return {};
  }
  // The error is not looked at: if another test put its folder there first, this rename fails and
  // the check below accepts that copy.
  fs::rename(work / "root", folder, error);
  fs::remove_all(work, error);
  fs::remove(log, error);
  if (!fs::exists(folder / needed)) {
    whyNot = "the unpacked package " + package + " has no " + needed;
    return {};
  }
  return folder.string();
}

}  // namespace plimsa::test
