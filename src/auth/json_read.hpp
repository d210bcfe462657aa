// Reading JSON text into the writer's values (util/json_writer.hpp). The
// JSON parser itself is used in json_read.cpp only.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/json_writer.hpp"

namespace tesselctl::auth {

// Parses one JSON document. Numbers become doubles (a number that no double
// holds is an error); nesting deeper than 256 levels is refused so that
// hostile input cannot exhaust the stack. The error is the parser's message.
std::expected<json::Value, std::string> parseJson(std::string_view text);

}  // namespace tesselctl::auth
