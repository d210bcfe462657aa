#include <cerrno>
#include <cstdio>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

#include "staged_download.hpp"
#include "updater.hpp"
#include "util/files.hpp"
#include "util/temporary_files.hpp"
#include "util/yes_answer.hpp"

namespace tesselctl::updater {
namespace {

std::string errnoText() { return files::errnoText(errno); }

// Puts the verified download in the executable's place. The executable is
// first moved to the "_old" path, so until the new file is in place there is
// always a working program at one of the two paths.
std::expected<Outcome, std::string> replaceExecutable(const std::filesystem::path& exe, StagedDownload& staged,
                                                      std::ostream& out) {
  std::filesystem::path old = exe;
  old += "_old";

  // An interruption waits until a program is back at the executable's path.
  files::InterruptionDeferred renaming;
  out << "rename binary to " << old.string() << "\n" << std::flush;
  if (::rename(exe.c_str(), old.c_str()) != 0) {
    return std::unexpected("failed to rename the binary to " + old.string() + ": " + errnoText());
  }

  out << "writing new file " << exe.string() << "\n" << std::flush;
  if (auto moved = staged.moveTo(exe); !moved) {
    // Put the old build back rather than leave the executable path empty.
    ::rename(old.c_str(), exe.c_str());
    return std::unexpected("failed to create the file: " + moved.error());
  }

  if (::chmod(exe.c_str(), 0744) != 0) {
    return std::unexpected("failed to make the file executable:\nRun `chmod +x " + exe.string() + "` to keep using " +
                           exe.filename().string());
  }

  out << "deleting " << old.string() << "\n" << std::flush;
  if (::unlink(old.c_str()) != 0) {
    return std::unexpected("failed to delete " + old.string());
  }

  out << "update successful\n" << std::flush;
  return Outcome::Updated;
}

}  // namespace

std::expected<Outcome, std::string> Update(const std::string& name, const Environment& env) {
  std::ostream& out = *env.out;

  auto url = getURL(name, env);
  if (!url) {
    return std::unexpected("could not get URL: " + url.error());
  }
  out << "Download URL is: " << *url << "\n";

  auto upToDate = isUpToDate(*url, env);
  if (!upToDate) {
    return std::unexpected("could not check if up-to-date (updating might resolve this issue): " + upToDate.error());
  }
  if (*upToDate) {
    out << "already up-to-date\n" << std::flush;
    return Outcome::Unchanged;
  }

  out << "Do you want to update " << name << "? [Y/n]\n" << std::flush;
  if (!console::readYesAnswer(*env.in)) {
    return Outcome::Unchanged;
  }

  out << "downloading from " << *url << "\n" << std::flush;
  // The download lands beside the executable, so its path is needed first.
  if (!env.executable) {
    return std::unexpected("failed to retreive the executable path: " + env.executable.error());
  }
  const std::filesystem::path& exe = *env.executable;

  auto staged = StagedDownload::fetch(*url, exe.parent_path(), exe.filename().string());
  if (!staged) {
    switch (staged.error().failure) {
      case StageFailure::CreateFile:
        return std::unexpected("failed to create the file: " + staged.error().text);
      case StageFailure::Connect:
        return std::unexpected("failed to connect to the server: " + staged.error().text);
      case StageFailure::Transfer:
        return std::unexpected("failed to write the file: Download it manually from: " + *url + "\n" +
                               staged.error().text);
    }
  }

  // Neither an error page nor a build that is not the published one may
  // take the executable's place.
  if (staged->status() < 200 || staged->status() > 299) {
    return std::unexpected("failed to download the new version: the server answered " + *url + " with status " +
                           std::to_string(staged->status()) + "; nothing was changed");
  }
  auto published = remoteChecksum(*url + ".checksum");
  if (!published) {
    return std::unexpected("could not retreive remote checksum: " + published.error());
  }
  if (staged->digest() != *published) {
    return std::unexpected("the download from " + *url +
                           " does not match its published SHA-256 checksum; nothing was changed");
  }

  return replaceExecutable(exe, *staged, out);
}

}  // namespace tesselctl::updater
