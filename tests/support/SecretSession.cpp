/*
 * Builds a session of its own for Secret Service tests: a temporary home, a PrivateBus and a
 * gnome-keyring-daemon, tied together by environment variables. The order matters, because
 * children inherit the environment as it is when they start: the folders come before both daemons,
 * and the bus address before the keyring that must appear on that bus. A failing step is recorded
 * in problem_, and the destructor restores whatever had been changed by then.
 */
#include "support/SecretSession.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace plimsa::test {

namespace {

bool secretServiceOnBus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // Asks the bus itself who owns the name, which does not start the service as a call to it could.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  bool owned = false;
  if (reply) {
    // GVariant stores a gboolean, which is an int, so a C++ bool would be too small to receive it.
    gboolean value = FALSE;
    g_variant_get(reply, "(b)", &value);
    owned = value;
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return owned;
}

}  // namespace

SecretSession::SecretSession() {
  char pattern[] = "/tmp/plimsa-secrets-XXXXXX";
  if (!::mkdtemp(pattern)) {
    problem_ = "no temporary folder";
    return;
  }
  folder_ = pattern;
  std::filesystem::create_directories(folder_ + "/data");
  std::filesystem::create_directories(folder_ + "/runtime");
  setVariable("HOME", folder_);
  setVariable("XDG_DATA_HOME", folder_ + "/data");
  setVariable("XDG_RUNTIME_DIR", folder_ + "/runtime");
  setVariable("DISPLAY", std::nullopt);

  bus_ = std::make_unique<PrivateBus>();
  if (bus_->address().empty()) {
    problem_ = bus_->problem();
    return;
  }
  setVariable("DBUS_SESSION_BUS_ADDRESS", bus_->address());

  int passwordPipe = -1;
  keyring_ = spawnWithPipes({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, &passwordPipe,
                            nullptr);
  if (keyring_ < 0) {
    problem_ = "gnome-keyring-daemon did not start";
    return;
  }
  // The password of the fresh login keyring the daemon creates and unlocks.
  const char password[] = "plimsa-test";
  // The size less one leaves out the terminating NUL, which is no part of the password; closing
  // the pipe then marks its end.
  if (::write(passwordPipe, password, sizeof password - 1) < 0) problem_ = "no password was given to the keyring";
  ::close(passwordPipe);
  // Up to 500 tries with 10 ms between them give the daemon at least five seconds to claim its
  // name.
  for (int i = 0; i < 500 && !ready_; ++i) {
    ready_ = secretServiceOnBus();
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ready_) problem_ = "the Secret Service did not appear on the bus";
}

void SecretSession::setVariable(const char* name, const std::optional<std::string>& value) {
  // Only the first change of a variable saves its old value, so setting it again cannot replace
  // what the destructor restores. An empty optional records that it was not set.
  if (!saved_.count(name)) {
    const char* before = std::getenv(name);
    saved_[name] = before ? std::optional<std::string>(before) : std::nullopt;
  }
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

SecretSession::~SecretSession() {
  // The keyring ends while its bus still runs, and both end before their folder is removed.
  stopChild(keyring_);
  bus_.reset();
  for (const auto& [name, value] : saved_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

std::string SecretSession::output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // A command that could not be started gives the same empty text as one that prints nothing.
  if (!pipe) return out;
  char buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace plimsa::test
