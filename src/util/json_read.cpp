// The one user of the JSON parser (nlohmann-json): every document the program
// reads becomes json::Value here.
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "json.hpp"

namespace tesselctl::json {
namespace {

constexpr int kMaxDepth = 256;

struct TooDeep {};

// The parser's message, without the input it quotes: a syntax error names
// the text it stopped at ("last read: '…'"), a number overflow the number.
// Outside documents carry secrets (a token answer cut short would show part
// of a token), so only the position and the kind of fault are kept.
std::string faultText(const nlohmann::json::exception& e) {
  const std::string text = e.what();
  const auto lastRead = text.find("; last read: '");
  if (lastRead != std::string::npos) {
    std::string kept = text.substr(0, lastRead);
    // What the parser expected is one of its own token names, never input.
    static constexpr std::string_view kTokenNames[] = {"<uninitialized>",
                                                       "true literal",
                                                       "false literal",
                                                       "null literal",
                                                       "string literal",
                                                       "number literal",
                                                       "'['",
                                                       "'{'",
                                                       "']'",
                                                       "'}'",
                                                       "':'",
                                                       "','",
                                                       "<parse error>",
                                                       "end of input",
                                                       "'[', '{', or a literal",
                                                       "unknown token"};
    for (const std::string_view name : kTokenNames) {
      const std::string expected = "; expected " + std::string(name);
      if (text.ends_with(expected)) {
        kept += expected;
        break;
      }
    }
    return kept;
  }
  // Without the text it stopped at, a syntax error is all the parser's own
  // words ("unexpected string literal; expected '}'"); anything else that is
  // quoted comes from the input ("number overflow parsing '1e999'").
  if (dynamic_cast<const nlohmann::json::parse_error*>(&e) != nullptr) {
    return text;
  }
  const auto quote = text.find('\'');
  if (quote == std::string::npos) {
    return text;
  }
  const auto end = text.find_last_not_of(' ', quote - (quote > 0 ? 1 : 0));
  return text.substr(0, end == std::string::npos ? 0 : end + 1);
}

// Parses with a depth limit: the parser itself copes with any depth, but
// everything that walks the result afterwards recurses.
template <typename Json>
std::expected<Json, std::string> parseDocument(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end(), [](int depth, typename Json::parse_event_t, Json&) {
      if (depth > kMaxDepth) {
        throw TooDeep{};
      }
      return true;
    });
  } catch (const TooDeep&) {
    return std::unexpected("JSON nested more than " + std::to_string(kMaxDepth) + " levels deep");
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(faultText(e));
  }
}

template <typename Json>
std::expected<Value, std::string> toValue(const Json& doc) {
  switch (doc.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return Value();
    case nlohmann::json::value_t::boolean:
      return Value(doc.template get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value(doc.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return Value(doc.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: {
      const double number = doc.template get<double>();
      if (!std::isfinite(number)) {
        return std::unexpected(std::string("JSON number out of the range of a double"));
      }
      return Value(number);
    }
    case nlohmann::json::value_t::string:
      return Value(doc.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      Value::Array items;
      items.reserve(doc.size());
      for (const auto& item : doc) {
        auto value = toValue(item);
        if (!value) {
          return value;
        }
        items.push_back(std::move(*value));
      }
      return Value(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      Value::Object members;
      for (const auto& [name, item] : doc.items()) {
        auto value = toValue(item);
        if (!value) {
          return value;
        }
        members.insert_or_assign(name, std::move(*value));
      }
      return Value(std::move(members));
    }
    case nlohmann::json::value_t::binary:
      break;
  }
  return std::unexpected(std::string("unexpected JSON value"));
}

}  // namespace

std::string_view kindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return "boolean";
    case Value::Kind::Number:
      return "number";
    case Value::Kind::String:
      return "string";
    case Value::Kind::Array:
      return "array";
    case Value::Kind::Object:
      return "object";
  }
  return "value";
}

std::expected<Value, std::string> parse(std::string_view text) {
  auto doc = parseDocument<nlohmann::json>(text);
  if (!doc) {
    return std::unexpected(doc.error());
  }
  return toValue(*doc);
}

std::expected<std::optional<std::vector<Member>>, std::string> parseMembersInOrder(std::string_view text) {
  auto doc = parseDocument<nlohmann::ordered_json>(text);
  if (!doc) {
    return std::unexpected(doc.error());
  }
  if (!doc->is_object()) {
    return std::nullopt;
  }
  std::vector<Member> members;
  members.reserve(doc->size());
  for (const auto& [name, item] : doc->items()) {
    auto value = toValue(item);
    if (!value) {
      return std::unexpected(value.error());
    }
    members.emplace_back(name, std::move(*value));
  }
  return members;
}

}  // namespace tesselctl::json
