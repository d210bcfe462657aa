// The list of temporary files that the interruption handler removes, shared
// by temporary_files.cpp and the platform's half (the handler, the making of
// a file). Private to util.
//
// Locking rules:
// - The list is plain memory with atomic flags: the handler reads it but may
//   take no lock of the C++ library.
// - `listLock` is held while a file is made and listed, while one is renamed,
//   during an InterruptionDeferred, and by the handler from the moment it
//   runs until the process ends. Threads take it only through enterList and
//   leaveList, which nest within a thread (a rename inside an
//   InterruptionDeferred does not wait for itself).
// - On POSIX a thread holds it only with the interruptions blocked, so the
//   handler never waits for the thread it runs on. On Windows the console
//   handler runs on a thread of its own and waits for a holder, for a bounded
//   time.
// - A path too long for a slot, or a file made while every slot is in use, is
//   not listed; its owner still removes it on every ordinary way out.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>

namespace tesselctl::files::temporary_list {

inline constexpr int kSlots = 64;
inline constexpr std::size_t kSlotPath = 4096;

struct Slot {
  std::atomic<bool> used{false};
  std::filesystem::path::value_type path[kSlotPath]{};  // wide characters on Windows
};

// Constant-initialised (temporary_files.cpp): the table lies in zero pages
// that nothing touches before a file is listed.
extern Slot slots[kSlots];
extern std::atomic_flag listLock;

// Takes and gives back `listLock` for the calling thread, nested.
void enterList();
void leaveList();

// Puts `path` in a free slot; the slot's index, or -1 when it is not listed.
// Call between enterList and leaveList.
int list(const std::filesystem::path::string_type& path);

// The platform's half: take and give back `listLock` itself (on POSIX with
// the interruptions blocked and the previous mask kept per thread).
void holdList();
void releaseList();

// The platform's half: readies a temporary file for being renamed onto a
// visible name (on Windows it is unhidden; elsewhere nothing).
void readyForRename(const std::filesystem::path& path);

}  // namespace tesselctl::files::temporary_list
