// The download template of the update index: a text with one placeholder
// (%s or %v) per value; %% stands for a percent sign.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tesselctl::updater {

// Fills the placeholders with `values` in order. Fails when the counts differ
// or the template holds another kind of placeholder, rather than guess a
// location the server never published.
std::expected<std::string, std::string> fillTemplate(std::string_view pattern, const std::vector<std::string>& values);

}  // namespace tesselctl::updater
