// The per-user settings file: a YAML mapping of text values. Only the update
// check keeps an entry there today; whatever else the file holds is kept.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tesselctl::settings {

class SettingsFile {
 public:
  // Points the store at `file`; nothing is read yet.
  explicit SettingsFile(std::filesystem::path file);
  ~SettingsFile();
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  // Reads the file again, replacing what the store held. Fails when the file
  // is missing, unreadable, or not a YAML mapping (an empty file is an empty
  // mapping). On failure the store is left empty.
  std::expected<void, std::string> read();

  // The text under `key`, or "" when there is none or it is not a scalar.
  std::string get(std::string_view key) const;

  // Sets `key` to the text `value` in memory.
  void set(std::string_view key, std::string_view value);

  // Writes the store back, replacing the file atomically; entries that the
  // store did not touch keep their YAML form, except that an entry whose key
  // is a sequence or a mapping (which no lookup reaches) is left out, so that
  // what is written always reads back.
  std::expected<void, std::string> write() const;

  const std::filesystem::path& path() const { return file_; }

 private:
  struct Document;  // the parsed mapping, parsed once per read
  std::filesystem::path file_;
  std::unique_ptr<Document> document_;
};

}  // namespace tesselctl::settings
