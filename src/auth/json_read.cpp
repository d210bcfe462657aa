// The one user of the JSON parser (nlohmann-json) in the authentication
// client: generic values, the cache file's token set and the provider's
// token answers are all read here.
#include "json_read.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "provider_answers.hpp"
#include "response.hpp"

namespace tesselctl::auth {
namespace {

// Also bounds the recursion of toValue, which uses a stack frame for each level; raising it raises
// the stack that a document can take.
constexpr int kMaxDepth = 256;

// Thrown out of the parser's callback to end a parse. It is deliberately unrelated to the parser's
// own exceptions, so that parseDocument can tell the two apart and word the error itself.
struct TooDeep {};

// Parses with a depth limit: the parser itself copes with any depth, but
// everything that walks the result afterwards recurses.
template <typename Json>
std::expected<Json, std::string> parseDocument(std::string_view text) {
  try {
    // The callback runs while the text is being read, so a document that is too deep is given up
    // on the way, not after its whole tree has been built.
    return Json::parse(text.begin(), text.end(), [](int depth, typename Json::parse_event_t, Json&) {
      if (depth > kMaxDepth) {
        throw TooDeep{};
      }
      // True keeps the value; false would silently drop it from the result.
      return true;
    });
  } catch (const TooDeep&) {
    return std::unexpected("JSON nested more than " + std::to_string(kMaxDepth) + " levels deep");
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Copies a parsed tree into the writer's values, depth first; the first value that cannot be
// converted fails the whole tree. It is a template because parseJson passes the parser's ordinary
// type and Response::fromJson the one that keeps the order of members. Call it only on what
// parseDocument gave, since its recursion has no limit of its own.
template <typename Json>
std::expected<json::Value, std::string> toValue(const Json& doc) {
  switch (doc.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return json::Value();
    case nlohmann::json::value_t::boolean:
      return json::Value(doc.template get<bool>());
    case nlohmann::json::value_t::number_integer:
      // A double holds integers exactly only up to 2^53; beyond that the value may be rounded, so
      // 9007199254740993 becomes 9007199254740992.
      return json::Value(static_cast<double>(doc.template get<std::int64_t>()));
    case nlohmann::json::value_t::number_unsigned:
      return json::Value(static_cast<double>(doc.template get<std::uint64_t>()));
    case nlohmann::json::value_t::number_float: {
      const double number = doc.template get<double>();
      // Keeps infinities and NaN out of the values, as JSON has no way to write them.
      if (!std::isfinite(number)) {
        return std::unexpected(std::string("JSON number out of the range of a double"));
      }
      return json::Value(number);
    }
    case nlohmann::json::value_t::string:
      return json::Value(doc.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      json::Value::Array items;
      items.reserve(doc.size());
      for (const auto& item : doc) {
        auto value = toValue(item);
        if (!value) {
          return value;
        }
        items.push_back(std::move(*value));
      }
      return json::Value(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      json::Value::Object members;
      for (const auto& [name, item] : doc.items()) {
        auto value = toValue(item);
        if (!value) {
          return value;
        }
        members.insert_or_assign(name, std::move(*value));
      }
      return json::Value(std::move(members));
    }
    // Binary values come from the parser's binary formats, not from JSON text. The case is listed
    // so that the switch names every type and needs no default.
    case nlohmann::json::value_t::binary:
      break;
  }
  return std::unexpected(std::string("unexpected JSON value"));
}

// Words the error for a member of the wrong type. A text "300" in "expires_in" gives: json: cannot
// read string into "expires_in" (an integer of 32 bits).
std::string typeError(std::string_view member, std::string_view expected, const nlohmann::json& found) {
  return "json: cannot read " + std::string(found.type_name()) + " into \"" + std::string(member) + "\" (" +
         std::string(expected) + ")";
}

// Reads a text member; null leaves it as it was.
std::expected<void, std::string> readText(const nlohmann::json& doc, const char* name, std::string& out) {
  auto it = doc.find(name);
  // A missing member and a null one are treated alike: both succeed and leave the caller's default
  // in place.
  if (it == doc.end() || it->is_null()) {
    return {};
  }
  if (!it->is_string()) {
    return std::unexpected(typeError(name, "a string", *it));
  }
  out = it->get<std::string>();
  return {};
}

// Reads an integer member that has to fit a signed 32-bit value.
std::expected<void, std::string> readInt32(const nlohmann::json& doc, const char* name, std::int32_t& out) {
  auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) {
    return {};
  }
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // The parser stores integers without a minus sign as unsigned and negative ones as signed, and
  // is_number_integer holds for both, so the second test is what separates them. Each kind is read
  // in its own 64-bit type before the range check: 3000000000 is above 2147483647 and is refused,
  // not wrapped. A number with a fraction or exponent, such as 300.0, matches neither branch and
  // is an error too.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    const auto v = it->get<std::int64_t>();
    if (v >= kMin && v <= kMax) {
      out = static_cast<std::int32_t>(v);
      return {};
    }
  } else if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(kMax)) {
      out = static_cast<std::int32_t>(v);
      return {};
    }
  }
  return std::unexpected(typeError(name, "an integer of 32 bits", *it));
}

// The object to read a record from; null gives nullptr (nothing to read).
std::expected<const nlohmann::json*, std::string> recordObject(const nlohmann::json& doc, std::string_view record) {
  if (doc.is_null()) {
    return nullptr;
  }
  if (!doc.is_object()) {
    return std::unexpected("json: cannot read " + std::string(doc.type_name()) + " into " + std::string(record));
  }
  // The pointer leads into the caller's document, which must outlive it.
  return &doc;
}

}  // namespace

std::expected<json::Value, std::string> parseJson(std::string_view text) {
  auto doc = parseDocument<nlohmann::json>(text);
  if (!doc) {
    return std::unexpected(doc.error());
  }
  return toValue(*doc);
}

// Reports no error: text that does not parse, or is not an object, gives a default Response, and
// otherwise the caller gets whatever could be read. Unknown members are skipped, and a token of
// the wrong type leaves its field at the default.
Response Response::fromJson(std::string_view text) {
  Response r;
  // The ordered type is needed here: the ordinary one sorts members by name, and the early return
  // below would then drop different fields.
  auto doc = parseDocument<nlohmann::ordered_json>(text);
  if (!doc || !doc->is_object()) {
    return r;
  }
  // Members are taken in the order of the text, so that a bad point in time
  // stops the reading exactly where it stands.
  for (const auto& [name, value] : doc->items()) {
    if (name == "refresh_token" || name == "access_token" || name == "id_token") {
      if (value.is_string()) {
        std::string& target = name == "refresh_token" ? r.RefreshToken
                              : name == "access_token" ? r.AccessToken
                                                       : r.IDToken;
        target = value.get<std::string>();
      }
    } else if (name == "refresh_expiration_time" || name == "expiration_time") {
      // A null time counts as not given and does not end the reading, unlike a time that cannot be
      // read.
      if (value.is_null()) {
        continue;
      }
      // A time given as a number is turned into an error here, so it takes the same way out as a
      // malformed text.
      auto when = value.is_string() ? json::parseTimestamp(value.get_ref<const std::string&>())
                                    : std::unexpected(std::string("not a text"));
      if (!when) {
        // What was read before this member is kept and what follows stays at its default. With
        // "access_token", a bad "expiration_time" and then "id_token", the result has the access
        // token but no ID token.
        return r;
      }
      (name == "expiration_time" ? r.TokenExpirationTime : r.RefreshExpirationTime) = *when;
    } else if (name == "claims") {
      if (value.is_null()) {
        r.Claims.reset();
      } else if (value.is_object()) {
        // Claims that toValue refuses are left out as a whole, and the reading goes on.
        if (auto claims = toValue(value)) {
          if (const json::Value::Object* members = claims->asObject()) {
            r.Claims = *members;
          }
        }
      }
    } else if (name == "scopes") {
      if (value.is_null()) {
        r.Scopes.reset();
      } else if (value.is_array()) {
        std::vector<std::string> scopes;
        // The list is taken whole or not at all. Once an element is not a text the flag stays
        // false, so for ["openid", 1, "email"] only "openid" is collected and then discarded. An
        // empty array passes and stores an empty list, which differs from the null case above.
        bool allTexts = true;
        for (const auto& item : value) {
          allTexts = allTexts && item.is_string();
          if (allTexts) {
            scopes.push_back(item.get<std::string>());
          }
        }
        if (allTexts) {
          r.Scopes = std::move(scopes);
        }
      }
    }
  }
  return r;
}

// Decodes only: a provider's "error_description" lands in the Error field of a successful result,
// so the caller has to look at it.
std::expected<keycloakImplicitResponse, std::string> decodeImplicitResponse(std::string_view text) {
  auto doc = parseDocument<nlohmann::json>(text);
  if (!doc) {
    return std::unexpected(doc.error());
  }
  auto object = recordObject(*doc, "the implicit-flow answer");
  if (!object) {
    return std::unexpected(object.error());
  }
  keycloakImplicitResponse out;
  // A document that is just null counts as an answer with no members and gives the defaults.
  if (*object == nullptr) {
    return out;
  }
  const nlohmann::json& o = **object;
  // All the reads run, from left to right, before the loop looks at the first result, so the error
  // reported is that of the first bad member in this list, not in the text. A failure discards the
  // partly filled record. "expires_in" has to be a text in this answer, whereas decodeCodeResponse
  // wants a number.
  for (auto step : {readText(o, "access_token", out.Token), readText(o, "id_token", out.IDToken),
                    readText(o, "session_state", out.State), readText(o, "token_type", out.TType),
                    readText(o, "expires_in", out.ExpiresIn), readText(o, "error_description", out.Error)}) {
    if (!step) {
      return std::unexpected(step.error());
    }
  }
  return out;
}

std::expected<keycloakCodeResponse, std::string> decodeCodeResponse(std::string_view text) {
  auto doc = parseDocument<nlohmann::json>(text);
  if (!doc) {
    return std::unexpected(doc.error());
  }
  auto object = recordObject(*doc, "the token endpoint's answer");
  if (!object) {
    return std::unexpected(object.error());
  }
  keycloakCodeResponse out;
  if (*object == nullptr) {
    return out;
  }
  const nlohmann::json& o = **object;
  // Works as in decodeImplicitResponse, but the lifetimes and "not-before-policy" have to be
  // integers that fit 32 bits.
  for (auto step : {readText(o, "access_token", out.Token), readText(o, "id_token", out.IDToken),
                    readText(o, "session_state", out.State), readInt32(o, "expires_in", out.ExpiresIn),
                    readInt32(o, "refresh_expires_in", out.RefreshExpiresIn),
                    readText(o, "refresh_token", out.RefreshToken), readText(o, "token_type", out.TType),
                    readInt32(o, "not-before-policy", out.NotBeforePolicy), readText(o, "scope", out.Scope),
                    readText(o, "error_description", out.Error)}) {
    if (!step) {
      return std::unexpected(step.error());
    }
  }
  return out;
}

}  // namespace tesselctl::auth
