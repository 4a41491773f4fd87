/*
 * Each take opens a bus connection, asks for the lock, duplicates the descriptor in the reply and
 * drops the connection, so that the duplicate alone keeps the lock. One mutex guards the state and
 * stays locked during the bus call, so held, descriptor and the destructor may have to wait for a
 * take in progress.
 */
#include "core/platform/KeepAwake.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace plimsa {
namespace {

// Owns one bus connection for the length of a call.
struct BusConnection {
  sd_bus* bus = nullptr;
  ~BusConnection() {
    if (bus) sd_bus_flush_close_unref(bus);
  }
};

struct Reply {
  sd_bus_message* message = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~Reply() {
    sd_bus_message_unref(message);
    sd_bus_error_free(&error);
  }
};

bool connect(BusConnection& connection, const std::optional<std::string>& address) {
  if (!address) return sd_bus_open_system(&connection.bus) >= 0;
  if (sd_bus_new(&connection.bus) < 0) return false;
  // Descriptor passing has to be agreed before the start, or the reply could not carry the lock's
  // descriptor. After a failure at any step the half-made bus is left to BusConnection's
  // destructor.
  return sd_bus_set_address(connection.bus, address->c_str()) >= 0 && sd_bus_set_bus_client(connection.bus, 1) >= 0 &&
         sd_bus_negotiate_fds(connection.bus, 1) >= 0 && sd_bus_start(connection.bus) >= 0;
}

}  // namespace

AwakeHold::AwakeHold(std::optional<std::string> busAddress) : busAddress_(std::move(busAddress)) {}

AwakeHold::~AwakeHold() {
  std::lock_guard guard(lock_);
  if (held_) ::close(descriptor_);
}

int AwakeHold::inhibit(const std::string& reason) const {
  BusConnection connection;
  if (!connect(connection, busAddress_)) return -1;
  // The timeout is in microseconds: 5 seconds become 5000000.
  sd_bus_set_method_call_timeout(connection.bus, static_cast<std::uint64_t>(callSeconds * 1e6));
  Reply reply;
  if (sd_bus_call_method(connection.bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "Inhibit", &reply.error, &reply.message, "ssss", what, who,
                         reason.c_str(), mode) < 0) {
    return -1;
  }
  int received = -1;
  if (sd_bus_message_read(reply.message, "h", &received) < 0 || received < 0) return -1;
  // The descriptor belongs to the message; keep a copy of our own.
  return ::fcntl(received, F_DUPFD_CLOEXEC, 3);
}

bool AwakeHold::set(bool on, const std::string& reason) {
  std::lock_guard guard(lock_);
  if (on && !held_) {
    // A failed call gives -1, so held_ stays false and a later set(true) asks again.
    descriptor_ = inhibit(reason);
    held_ = descriptor_ >= 0;
    return held_;
  }
  if (!on && held_) {
    ::close(descriptor_);
    descriptor_ = -1;
    held_ = false;
    return true;
  }
  return false;
}

bool AwakeHold::held() const {
  std::lock_guard guard(lock_);
  return held_;
}

int AwakeHold::descriptor() const {
  std::lock_guard guard(lock_);
  return held_ ? descriptor_ : -1;
}

}  // namespace plimsa
