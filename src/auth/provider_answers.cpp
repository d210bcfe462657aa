/*
 * Reads the provider's JSON answers into plain records and words the errors for members of the
 * wrong kind. Both decoders go through decodeRecord, which parses the text, checks that it is an
 * object and hands it to a lambda listing which member fills which field. readText and readInt32
 * do the single reads, and firstFailure reduces their results to one. Nothing here judges the
 * content: a refusal by the provider decodes successfully, with its description in Error.
 * refusalReason works separately, on JSON that is already parsed.
 */
#include "provider_answers.hpp"

#include <initializer_list>
#include <limits>

#include "util/json.hpp"

namespace tesselctl::auth {
namespace {

// The message names the kind that was found and the member, but not the value, so token texts do
// not end up in error output.
std::string typeError(std::string_view member, std::string_view expected, const json::Value& found) {
  return "json: cannot read " + std::string(json::kindName(found.kind())) + " into \"" + std::string(member) + "\" (" +
         std::string(expected) + ")";
}

// Reads a text member; null leaves it as it was.
std::expected<void, std::string> readText(const json::Value& doc, const char* name, std::string& out) {
  const json::Value* member = doc.find(name);
  // A missing member is treated like null, so the field keeps its default and the caller cannot
  // tell the two apart.
  if (member == nullptr || member->kind() == json::Value::Kind::Null) {
    return {};
  }
  const std::string* text = member->asString();
  if (text == nullptr) {
    return std::unexpected(typeError(name, "a string", *member));
  }
  out = *text;
  return {};
}

// Reads an integer member that has to fit a signed 32-bit value.
std::expected<void, std::string> readInt32(const json::Value& doc, const char* name, std::int32_t& out) {
  const json::Value* member = doc.find(name);
  if (member == nullptr || member->kind() == json::Value::Kind::Null) {
    return {};
  }
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  // Integers in this range are exact as doubles.
  if (const double* number = member->asNumber();
      number != nullptr && member->isIntegral() && *number >= kMin && *number <= kMax) {
    // The range test has to precede this cast, because converting a double outside the target's
    // range is undefined behaviour. 2147483647 is stored, while 2147483648 falls through to the
    // error below.
    out = static_cast<std::int32_t>(*number);
    return {};
  }
  return std::unexpected(typeError(name, "an integer of 32 bits", *member));
}

// The object to read a record from; null gives nullptr (nothing to read).
std::expected<const json::Value*, std::string> recordObject(const json::Value& doc, std::string_view record) {
  if (doc.kind() == json::Value::Kind::Null) {
    // A null pointer inside a successful result means "no object"; callers have to test for
    // failure first and for the null pointer second.
    return nullptr;
  }
  if (doc.asObject() == nullptr) {
    return std::unexpected("json: cannot read " + std::string(json::kindName(doc.kind())) + " into " +
                           std::string(record));
  }
  return &doc;
}

// The first failed step, or success.
std::expected<void, std::string> firstFailure(std::initializer_list<std::expected<void, std::string>> steps) {
  // The steps have all run before this loop starts, since the list is built from their results.
  // The error reported is therefore the first in the order of the list, not in the order of the
  // JSON text.
  for (const auto& step : steps) {
    if (!step) {
      return step;
    }
  }
  return {};
}

// Parses `text` and reads its object into a new record with `read`.
template <typename Record, typename Read>
std::expected<Record, std::string> decodeRecord(std::string_view text, std::string_view what, Read read) {
  // `doc` owns the parsed tree and `object` only points into it, so the reading must finish inside
  // this function; the record receives copies of the texts.
  auto doc = json::parse(text);
  if (!doc) {
    return std::unexpected(doc.error());
  }
  auto object = recordObject(*doc, what);
  if (!object) {
    return std::unexpected(object.error());
  }
  Record out;
  if (*object == nullptr) {
    return out;
  }
  // When a read fails, `out` may already hold other members; it is dropped here and only the error
  // leaves.
  if (auto filled = read(**object, out); !filled) {
    return std::unexpected(filled.error());
  }
  return out;
}

}  // namespace

std::expected<keycloakImplicitResponse, std::string> decodeImplicitResponse(std::string_view text) {
  return decodeRecord<keycloakImplicitResponse>(
      text, "the implicit-flow answer", [](const json::Value& o, keycloakImplicitResponse& out) {
        // "expires_in" is read as text in this flow: "300" in quotes is accepted, a bare 300 is a
        // type error. Its digits are not checked until processImplicitResponse.
        return firstFailure({readText(o, "access_token", out.Token), readText(o, "id_token", out.IDToken),
                             readText(o, "session_state", out.State), readText(o, "token_type", out.TType),
                             readText(o, "expires_in", out.ExpiresIn), readText(o, "error_description", out.Error)});
      });
}

std::expected<keycloakCodeResponse, std::string> decodeCodeResponse(std::string_view text) {
  return decodeRecord<keycloakCodeResponse>(
      text, "the token endpoint's answer", [](const json::Value& o, keycloakCodeResponse& out) {
        // Here the lifetimes must be JSON numbers, the reverse of the implicit flow: 300 is
        // accepted and "300" in quotes is an error.
        return firstFailure({readText(o, "access_token", out.Token), readText(o, "id_token", out.IDToken),
                             readText(o, "session_state", out.State), readInt32(o, "expires_in", out.ExpiresIn),
                             readInt32(o, "refresh_expires_in", out.RefreshExpiresIn),
                             readText(o, "refresh_token", out.RefreshToken), readText(o, "token_type", out.TType),
                             readInt32(o, "not-before-policy", out.NotBeforePolicy), readText(o, "scope", out.Scope),
                             readText(o, "error_description", out.Error)});
      });
}

std::string refusalReason(const json::Value& answer, std::string_view noReason) {
  // Gives null both for a missing member and for one that is not text, so a description of the
  // wrong kind falls back to "error" instead of failing.
  const auto text = [&answer](std::string_view name) -> const std::string* {
    const json::Value* member = answer.find(name);
    return member == nullptr ? nullptr : member->asString();
  };
  if (const std::string* description = text("error_description"); description != nullptr && !description->empty()) {
    return *description;
  }
  const std::string* error = text("error");
  // Unlike the description, an "error" that is an empty text is returned as it is; `noReason` is
  // used only when there is no text at all.
  return error == nullptr ? std::string(noReason) : *error;
}

}  // namespace tesselctl::auth
