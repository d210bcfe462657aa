/*
 * Keeps one process-wide Settings value behind a mutex: configure() replaces it whole and
 * settings() returns a copy, so a reader never sees half an update.
 */
#include "settings.hpp"

#include <mutex>

namespace tesselctl::net {
namespace {

struct Current {
  std::mutex mutex;
  Settings settings;
};

Current& current() {
  static Current instance;
  return instance;
}

}  // namespace

void configure(const Settings& settings) {
  Current& c = current();
  const std::lock_guard lock(c.mutex);
  c.settings = settings;
}

Settings settings() {
  Current& c = current();
  const std::lock_guard lock(c.mutex);
  return c.settings;
}

}  // namespace tesselctl::net
