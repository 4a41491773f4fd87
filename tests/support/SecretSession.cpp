#include "support/SecretSession.h"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace plimsa::test {

namespace {

pid_t spawnWithPipes(std::vector<std::string> args, int* stdinWrite, int* stdoutRead) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (stdinWrite && ::pipe(in) != 0) return -1;
  if (stdoutRead && ::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinWrite) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
  }
  if (stdoutRead) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (stdinWrite) {
    ::close(in[0]);
    *stdinWrite = in[1];
  }
  if (stdoutRead) {
    ::close(out[1]);
    *stdoutRead = out[0];
  }
  return pid;
}

bool secretServiceOnBus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  bool owned = false;
  if (reply) {
    gboolean value = FALSE;
    g_variant_get(reply, "(b)", &value);
    owned = value;
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return owned;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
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

  int addressPipe = -1;
  bus_ = spawnWithPipes({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, nullptr, &addressPipe);
  if (bus_ < 0) {
    problem_ = "dbus-daemon did not start";
    return;
  }
  std::string address;
  char c;
  while (::read(addressPipe, &c, 1) == 1 && c != '\n') address += c;
  ::close(addressPipe);
  if (address.empty()) {
    problem_ = "dbus-daemon gave no address";
    return;
  }
  setVariable("DBUS_SESSION_BUS_ADDRESS", address);

  int passwordPipe = -1;
  keyring_ = spawnWithPipes({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, &passwordPipe,
                            nullptr);
  if (keyring_ < 0) {
    problem_ = "gnome-keyring-daemon did not start";
    return;
  }
  // The password of the fresh login keyring the daemon creates and unlocks.
  const char password[] = "plimsa-test";
  if (::write(passwordPipe, password, sizeof password - 1) < 0) problem_ = "no password was given to the keyring";
  ::close(passwordPipe);
  for (int i = 0; i < 500 && !ready_; ++i) {
    ready_ = secretServiceOnBus();
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ready_) problem_ = "the Secret Service did not appear on the bus";
}

void SecretSession::setVariable(const char* name, const std::optional<std::string>& value) {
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
  stop(keyring_);
  stop(bus_);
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
  if (!pipe) return out;
  char buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace plimsa::test
