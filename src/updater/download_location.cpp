#include "build_words.hpp"
#include "download_template.hpp"
#include "updater.hpp"
#include "util/ascii.hpp"
#include "net/http_client.hpp"
#include "util/json.hpp"

namespace tesselctl::updater {
namespace {

struct UrlSchema {
  std::string Url;
  std::vector<std::string> Vars;
};

// Member names match without regard to case; a later duplicate wins; null
// leaves a field empty; any other wrong kind makes the document unreadable.
std::expected<UrlSchema, std::string> decodeIndex(const std::string& body) {
  auto members = json::parseMembersInOrder(body);
  if (!members) {
    return std::unexpected("the update index is not valid JSON: " + members.error());
  }
  // Two layers: the outer result fails on text that is not JSON, the inner one is empty for valid
  // JSON that is no object.
  if (!*members) {
    return std::unexpected("the update index is not a JSON object");
  }
  UrlSchema schema;
  for (const auto& [key, value] : **members) {
    const std::string member = ascii::lowerCase(key);
    const bool isNull = value.kind() == json::Value::Kind::Null;
    if (member == "url") {
      if (isNull) {
        schema.Url.clear();
      } else if (const std::string* text = value.asString()) {
        schema.Url = *text;
      } else {
        return std::unexpected("the update index member \"" + key + "\" is not a text");
      }
    } else if (member == "vars") {
      // Cleared before the value is looked at, so a later duplicate replaces the earlier list
      // instead of adding to it.
      schema.Vars.clear();
      if (isNull) {
        continue;
      }
      const json::Value::Array* items = value.asArray();
      if (items == nullptr) {
        return std::unexpected("the update index member \"" + key + "\" is not a list of texts");
      }
      for (const json::Value& item : *items) {
        const std::string* text = item.asString();
        if (text == nullptr && item.kind() != json::Value::Kind::Null) {
          return std::unexpected("the update index member \"" + key + "\" is not a list of texts");
        }
        // A null item is kept as an empty text, so the list keeps its length and the item still
        // uses up one placeholder.
        schema.Vars.push_back(text != nullptr ? *text : std::string());
      }
    }
  }
  return schema;
}

}  // namespace

std::vector<std::string> Map(const std::vector<std::string>& list,
                             const std::function<std::string(const std::string&, const std::string&)>& fn,
                             const std::string& name) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& item : list) {
    out.push_back(fn(item, name));
  }
  return out;
}

std::string varToVal(const std::string& variable, const std::string& name) {
  if (variable == "OS") {
    return std::string(kOsWord);
  }
  if (variable == "ARCH") {
    return std::string(kArchWord);
  }
  if (variable == "name") {
    return name;
  }
  return "asdf";
}

std::expected<std::string, std::string> getURL(const std::string& name, const Environment& env) {
  // The status is not looked at: an error page fails as a document instead.
  auto response = net::http::get(env.indexUrl);
  if (!response) {
    return std::unexpected(response.error().text);
  }
  auto schema = decodeIndex(response->body);
  if (!schema) {
    return std::unexpected(schema.error());
  }
  return fillTemplate(env.downloadBase + schema->Url, Map(schema->Vars, varToVal, name));
}

}  // namespace tesselctl::updater
