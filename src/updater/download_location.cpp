// The update index document is read with nlohmann::json here and nowhere else.
#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "build_words.hpp"
#include "download_template.hpp"
#include "updater.hpp"
#include "util/http_client.hpp"

namespace tesselctl::updater {
namespace {

struct UrlSchema {
  std::string Url;
  std::vector<std::string> Vars;
};

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Member names match without regard to case; a later duplicate wins; null
// leaves a field empty; any other wrong kind makes the document unreadable.
std::expected<UrlSchema, std::string> decodeIndex(const std::string& body) {
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("the update index is not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) {
    return std::unexpected("the update index is not a JSON object");
  }
  UrlSchema schema;
  for (const auto& [key, value] : doc.items()) {
    const std::string member = lower(key);
    if (member == "url") {
      if (value.is_null()) {
        schema.Url.clear();
      } else if (value.is_string()) {
        schema.Url = value.get<std::string>();
      } else {
        return std::unexpected("the update index member \"" + key + "\" is not a text");
      }
    } else if (member == "vars") {
      schema.Vars.clear();
      if (value.is_null()) {
        continue;
      }
      if (!value.is_array()) {
        return std::unexpected("the update index member \"" + key + "\" is not a list of texts");
      }
      for (const auto& item : value) {
        if (!item.is_string() && !item.is_null()) {
          return std::unexpected("the update index member \"" + key + "\" is not a list of texts");
        }
        schema.Vars.push_back(item.is_string() ? item.get<std::string>() : std::string());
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
  auto response = http::get(env.indexUrl);
  if (!response) {
    return std::unexpected(response.error());
  }
  auto schema = decodeIndex(response->body);
  if (!schema) {
    return std::unexpected(schema.error());
  }
  return fillTemplate(env.downloadBase + schema->Url, Map(schema->Vars, varToVal, name));
}

}  // namespace tesselctl::updater
