// Temporary files that an interruption does not leave behind. A file made
// here is removed by its owner on every ordinary way out, and by the handler
// of SIGINT, SIGTERM and SIGHUP when the program is stopped from outside; the
// handler then ends the process with the signal, as if it had not been caught.
// On Windows the handler is a console control handler (Ctrl-C, Ctrl-Break,
// the console window closed), and the process ends with STATUS_CONTROL_C_EXIT
// as an unhandled Ctrl-C would end it.
// Only SIGKILL (or a crash) can leave one behind: its name starts with a dot
// (on Windows the file is hidden as well) and carries a random suffix, so
// nothing mistakes it for a file of its own.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "files.hpp"
#include "unique_fd.hpp"

namespace tesselctl::files {

// Installs the handler for SIGINT, SIGTERM and SIGHUP, except where the
// signal is ignored (as for a program started with nohup or in the
// background); on Windows the console control handler, which the system does
// not call for a Ctrl-C the process was started to ignore. Call once at
// start, before any thread exists.
void removeTemporariesOnInterrupt();

#if defined(_WIN32)
// Runs on the calling thread what the console handler runs for Ctrl-C: the
// bounded wait for a deferred section, the removal of the listed files and
// the end of the process. For tests of the handler, which cannot send a
// console event to a process without a console.
[[noreturn]] void interruptLikeCtrlC();
#endif

// Holds off the handler for as long as it lives: a signal that arrives in the
// meantime takes effect when it ends (on Windows the handler's thread waits
// for the end, three seconds at most). For sequences of renames that must
// not be cut in the middle (the executable's replacement): keep it short,
// and never write output inside it (a blocked pipe would hold it open).
class InterruptionDeferred {
 public:
  InterruptionDeferred();
  ~InterruptionDeferred();
  InterruptionDeferred(const InterruptionDeferred&) = delete;
  InterruptionDeferred& operator=(const InterruptionDeferred&) = delete;
};

// A new file, open for writing, that is removed when the object goes unless
// it was renamed into place first.
class TemporaryFile {
 public:
  // Creates "<dir>/<stem>XXXXXX" with mkstemp (mode 0600, close-on-exec); the
  // error is the errno value. On Windows the same name, made with an exclusive
  // create (binary, not inherited; removable while open), `stem` UTF-8.
  static std::expected<TemporaryFile, int> create(const std::filesystem::path& dir, const std::string& stem);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

  // Closes the descriptor, reporting what close(2) reports (a late write
  // error on some file systems); the file stays until renamed or dropped.
  std::expected<void, int> close();

  // Renames the file onto `target` in one step (replacing what is there;
  // files::replaceFile, with its `patience`); afterwards the object no
  // longer owns it. The error is the errno value.
  std::expected<void, int> renameTo(const std::filesystem::path& target,
                                    std::chrono::milliseconds patience = kReplacePatience);

 private:
  TemporaryFile(UniqueFd fd, std::filesystem::path path, int slot);
  void forget();

  UniqueFd fd_;
  std::filesystem::path path_;  // empty once renamed
  int slot_;                    // in the handler's list; -1 when not listed
};

}  // namespace tesselctl::files
