/*
 * Pairs each temporary file with a slot in a fixed table that the interruption handler reads. A
 * slot is given up only after its file has been removed or renamed, so an interruption in between
 * still finds the path listed.
 */
#include "temporary_files.hpp"

#include <cerrno>
#include <cstring>

#include "files.hpp"
#include "temporary_files_list.hpp"

namespace tesselctl::files {
namespace fs = std::filesystem;

namespace temporary_list {

// Constant-initialised, where a dynamic initialiser would write every page of
// the table at start, whatever the command.
constinit Slot slots[kSlots];
constinit std::atomic_flag listLock = ATOMIC_FLAG_INIT;

namespace {
// Nesting depth on this thread: a rename inside an InterruptionDeferred goes from 1 to 2 and back,
// and only the return to 0 releases the list.
thread_local int heldHere = 0;
}  // namespace

void enterList() {
  if (heldHere++ == 0) {
    holdList();
  }
}

void leaveList() {
  if (--heldHere == 0) {
    releaseList();
  }
}

int list(const fs::path::string_type& path) {
  if (path.size() >= kSlotPath) {
    return -1;
  }
  for (int i = 0; i < kSlots; ++i) {
    if (!slots[i].used.load(std::memory_order_relaxed)) {
      std::memcpy(slots[i].path, path.c_str(), (path.size() + 1) * sizeof(fs::path::value_type));
      // Stored after the path with release order, so whoever sees the slot used with an acquiring
      // load also sees the whole path.
      slots[i].used.store(true, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

}  // namespace temporary_list

InterruptionDeferred::InterruptionDeferred() { temporary_list::enterList(); }

InterruptionDeferred::~InterruptionDeferred() { temporary_list::leaveList(); }

TemporaryFile::TemporaryFile(UniqueFd fd, fs::path path, int slot)
    : fd_(std::move(fd)), path_(std::move(path)), slot_(slot) {}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)), slot_(other.slot_) {
  // With no path and no slot, the moved-from object's destructor removes and frees nothing.
  other.path_.clear();
  other.slot_ = -1;
}

TemporaryFile::~TemporaryFile() {
  fd_.reset();
  if (!path_.empty()) {
    (void)removeFile(path_);
  }
  forget();
}

void TemporaryFile::forget() {
  if (slot_ >= 0) {
    temporary_list::slots[slot_].used.store(false, std::memory_order_release);
    slot_ = -1;
  }
}

std::expected<void, int> TemporaryFile::close() {
  if (::close(fd_.release()) != 0) {
    return std::unexpected(errno);
  }
  return {};
}

std::expected<void, int> TemporaryFile::renameTo(const fs::path& target, std::chrono::milliseconds patience) {
  temporary_list::readyForRename(path_);
  // Held across rename and forget, so the handler cannot act between them. On failure path and
  // slot stay, and the destructor still removes the file.
  temporary_list::enterList();
  const auto renamed = replaceFile(path_, target, patience);
  if (renamed) {
    path_.clear();
    forget();
  }
  temporary_list::leaveList();
  return renamed;
}

}  // namespace tesselctl::files
