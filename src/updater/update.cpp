#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "signed_release.hpp"
#include "staged_download.hpp"
#include "updater.hpp"
#include "util/files.hpp"
#include "util/system_text.hpp"
#include "util/temporary_files.hpp"
#include "util/terminal_text.hpp"
#include "util/yes_answer.hpp"

namespace tesselctl::updater {
namespace {

// How long each of the two renames waits for a file another program holds
// open (a scanner reading the new build): together well within the time an
// interruption waits for the renames to end (temporary_files.hpp).
constexpr std::chrono::milliseconds kRenamePatience{500};

// Puts the verified download in the executable's place. The executable is
// first moved to the "_old" path, so until the new file is in place there is
// always a working program at one of the two paths. Windows lets a running
// executable be renamed but not deleted: there the run ends at the deletion,
// with the new build in place and the old one left at the "_old" path.
std::expected<Outcome, std::string> replaceExecutable(const std::filesystem::path& exe, StagedDownload& staged,
                                                      std::ostream& out) {
  // Executable only now that every check is done: until here an interrupted
  // or refused download never lay beside the program ready to run.
  if (auto made = staged.makeExecutable(); !made) {
    return std::unexpected("failed to make the file executable: " + made.error() + "; nothing was changed");
  }

  std::filesystem::path old = exe;
  old += "_old";
  const std::string oldText = files::pathText(old);

  // An interruption waits until a program is back at the executable's path.
  // What the renames have to say is written after them: output to a pipe
  // that nobody reads would block, and an interruption with it.
  std::string said;
  std::optional<std::string> failed;
  {
    files::InterruptionDeferred renaming;
    said += "rename binary to " + oldText + "\n";
    if (auto renamed = files::replaceFile(exe, old, kRenamePatience); !renamed) {
      failed = "failed to rename the binary to " + oldText + ": " + files::errnoText(renamed.error());
    } else {
      said += "writing new file " + files::pathText(exe) + "\n";
      if (auto moved = staged.moveTo(exe, kRenamePatience); !moved) {
        // Put the old build back rather than leave the executable path empty.
        (void)files::replaceFile(old, exe, kRenamePatience);
        failed = "failed to create the file: " + moved.error();
      }
    }
  }
  out << said << std::flush;
  if (failed) {
    return std::unexpected(*failed);
  }

  out << "deleting " << oldText << "\n" << std::flush;
  if (!files::removeFile(old)) {
    return std::unexpected("failed to delete " + oldText);
  }

  out << "update successful\n" << std::flush;
  return Outcome::Updated;
}

// What the update server sent (the location its index gives, its answers
// quoted in errors) on one line, every control character shown as \xNN:
// a line feed and an escape sequence from there could print a line that
// the program never wrote, or hide one it did.
std::string oneLine(std::string_view text) { return console::terminalText(text, console::Lines::One); }

bool isSuccess(long status) { return status >= 200 && status <= 299; }

std::string statusRefusal(const std::string& shownUrl, long status) {
  return "failed to download the new version: the server answered " + shownUrl + " with status " +
         std::to_string(status) + "; nothing was changed";
}

}  // namespace

std::expected<Outcome, std::string> Update(const std::string& name, const Environment& env) {
  std::ostream& out = *env.out;

  auto url = getURL(name, env);
  if (!url) {
    return std::unexpected("could not get URL: " + oneLine(url.error()));
  }
  const std::string shownUrl = oneLine(*url);
  out << "Download URL is: " << shownUrl << "\n";

  auto upToDate = isUpToDate(*url, env);
  if (!upToDate) {
    return std::unexpected("could not check if up-to-date (updating might resolve this issue): " +
                           oneLine(upToDate.error()));
  }
  if (*upToDate) {
    out << "already up-to-date\n" << std::flush;
    return Outcome::Unchanged;
  }

  out << "Do you want to update " << name << "? [Y/n]\n" << std::flush;
  if (!console::readYesAnswer(*env.in)) {
    return Outcome::Unchanged;
  }

  out << "downloading from " << shownUrl << "\n" << std::flush;
  // The download lands beside the executable, so its path is needed first.
  if (!env.executable) {
    return std::unexpected("failed to retreive the executable path: " + env.executable.error());
  }
  const std::filesystem::path& exe = *env.executable;

  // The checksum lives on the same server as the build; with release keys,
  // a statement signed elsewhere must vouch for the build as well. It comes
  // first: no byte of a build that no trusted key names is fetched, and
  // none beyond the size it signs.
  std::optional<ReleaseStatement> release;
  if (!env.trust.publicKeys.empty()) {
    auto checked = checkSignedRelease(*url, name, env.trust);
    if (!checked) {
      return std::unexpected(oneLine(checked.error()) + "; nothing was changed");
    }
    release = std::move(*checked);
  }

  // A server that sends without end is cut off: at the signed size, else at
  // a cap far above any build.
  const std::uint64_t limit = release ? release->size : env.downloadCap;
  auto staged = StagedDownload::fetch(*url, exe.parent_path(), files::pathText(exe.filename()), limit);
  if (!staged) {
    const StageError& stopped = staged.error();
    switch (stopped.failure) {
      case StageFailure::CreateFile:
        return std::unexpected("failed to create the file: " + stopped.text);
      case StageFailure::Connect:
        return std::unexpected("failed to connect to the server: " + oneLine(stopped.text));
      case StageFailure::Transfer:
        return std::unexpected("failed to write the file: Download it manually from: " + shownUrl + "\n" +
                               oneLine(stopped.text));
      case StageFailure::TooLong:
        // An error page that outgrew the signed size says what it is.
        if (!isSuccess(stopped.status)) {
          return std::unexpected(statusRefusal(shownUrl, stopped.status));
        }
        if (!release) {
          return std::unexpected("the download from " + shownUrl + " goes on past " + std::to_string(limit) +
                                 " bytes, the most an update may download; nothing was changed");
        }
        return std::unexpected("the download from " + shownUrl + " goes on past the " + std::to_string(release->size) +
                               " bytes that its signed release statement names; nothing was changed");
    }
  }

  // Neither an error page nor a build that is not the published one may
  // take the executable's place.
  if (!isSuccess(staged->status())) {
    return std::unexpected(statusRefusal(shownUrl, staged->status()));
  }
  if (release) {
    if (auto named = checkSignedDownload(*url, *release, staged->digest(), staged->size()); !named) {
      return std::unexpected(oneLine(named.error()) + "; nothing was changed");
    }
  }
  auto published = remoteChecksum(*url + ".checksum");
  if (!published) {
    return std::unexpected("could not retreive remote checksum: " + oneLine(published.error()));
  }
  if (staged->digest() != *published) {
    return std::unexpected("the download from " + shownUrl +
                           " does not match its published SHA-256 checksum; nothing was changed");
  }

  return replaceExecutable(exe, *staged, out);
}

}  // namespace tesselctl::updater
