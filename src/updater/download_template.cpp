#include "download_template.hpp"

namespace tesselctl::updater {

std::expected<std::string, std::string> fillTemplate(std::string_view pattern, const std::vector<std::string>& values) {
  std::string out;
  size_t used = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out.push_back(pattern[i]);
      continue;
    }
    if (i + 1 == pattern.size()) {
      return std::unexpected("the download template \"" + std::string(pattern) + "\" ends in a lone %");
    }
    const char verb = pattern[++i];
    if (verb == '%') {
      out.push_back('%');
    } else if (verb == 's' || verb == 'v') {
      if (used < values.size()) {
        out += values[used];
      }
      ++used;
    } else {
      return std::unexpected("the download template \"" + std::string(pattern) + "\" holds the unknown placeholder %" +
                             std::string(1, verb));
    }
  }
  if (used != values.size()) {
    return std::unexpected("the download template \"" + std::string(pattern) + "\" has " + std::to_string(used) +
                           " placeholders for " + std::to_string(values.size()) + " variables");
  }
  return out;
}

}  // namespace tesselctl::updater
