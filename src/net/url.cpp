// libcurl's URL API, reached through the lazily loaded library of curl_api.hpp.
#include "url.hpp"

#include <memory>

#include "curl_api.hpp"

namespace tesselctl::net::url {
namespace {

using http::detail::CurlApi;

// Reads one part; a part the URL does not have gives "".
std::string part(const CurlApi& api, CURLU* handle, CURLUPart which) {
  char* text = nullptr;
  // With flags 0 libcurl adds no default port and decodes nothing. Any failure, not just a missing
  // part, ends as "".
  if (api.url_get(handle, which, &text, 0) != CURLUE_OK || text == nullptr) {
    return {};
  }
  std::string out(text);
  // libcurl allocated the text, so its own free releases it, once the copy is made.
  api.free(text);
  return out;
}

}  // namespace

std::expected<Parts, std::string> parse(std::string_view text) {
  auto loaded = http::detail::curlApi();
  if (!loaded) {
    return std::unexpected(loaded.error());
  }
  const CurlApi& api = **loaded;
  std::unique_ptr<CURLU, decltype(api.url_cleanup)> handle(api.url(), api.url_cleanup);
  if (!handle) {
    return std::unexpected(std::string("out of memory"));
  }
  const std::string owned(text);
  // c_str() hands libcurl a text that ends at the first NUL, so it would check only the front of a
  // longer input; such input is refused before that.
  if (owned.find('\0') != std::string::npos) {
    return std::unexpected(std::string("Malformed input to a URL function"));
  }
  // Flags 0 also mean that a text without a scheme is an error; libcurl guesses none.
  const CURLUcode rc = api.url_set(handle.get(), CURLUPART_URL, owned.c_str(), 0);
  if (rc != CURLUE_OK) {
    return std::unexpected(std::string(api.url_strerror(rc)));
  }
  return Parts{part(api, handle.get(), CURLUPART_SCHEME), part(api, handle.get(), CURLUPART_HOST),
               part(api, handle.get(), CURLUPART_PORT), part(api, handle.get(), CURLUPART_QUERY)};
}

std::expected<Authority, AuthorityError> splitAuthority(std::string_view authority) {
  Authority out;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::unexpected(AuthorityError::UnclosedBracket);
    }
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') {
      return std::unexpected(AuthorityError::TextAfterBracket);
    }
    // For "[::1]:443" close is 4, so the host is the 3 characters from index 1, "::1", and rest is
    // ":443". "[::1]:" passes too, with an empty port.
    out.host = std::string(authority.substr(1, close - 1));
    out.bracketed = true;
    if (!rest.empty()) {
      out.port = std::string(rest.substr(1));
    }
    return out;
  }
  const auto colon = authority.rfind(':');
  // Without a colon, npos as the length takes the whole text.
  out.host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    out.port = std::string(authority.substr(colon + 1));
  }
  return out;
}

namespace {

// The value of a hex digit of either case, or -1, which callers must rule out before they shift
// it.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

std::string percentDecode(std::string_view text, PlusSign plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && plus == PlusSign::Blank) {
      // The bound keeps both digits inside the text, so a trailing "%4" is copied as it stands.
      // "%41" gives 4 << 4 | 1 = 65, "A". Output is not read again: "%2541" becomes "%41".
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) << 4 | hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> firstQueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    // Pairs are cut at "&" and "=" before decoding, so an escaped "%26" or "%3D" stays part of its
    // name or value. `key` is compared with the decoded name and must come unescaped.
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (percentDecode(pair.substr(0, eq), PlusSign::Blank) == key) {
      return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), PlusSign::Blank);
    }
  }
  return std::nullopt;
}

std::string queryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, a byte above 0x7F would be negative and index outside kHex; as
    // unsigned, 0xC3 gives "%C3".
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string encodeForm(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Each pair writes at least its "=", so `out` is empty only before the first one, even when a
    // name is empty.
    if (!out.empty()) {
      out += '&';
    }
    out += queryEscape(name);
    out += '=';
    out += queryEscape(value);
  }
  return out;
}

}  // namespace tesselctl::net::url
