// Reading and writing the key=value texts of URLs and forms the way the
// provider's clients send them: a query that nobody escaped, a form body that
// somebody did.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tesselctl::testing {

// Pairs by key; when a key comes more than once, its first value counts.
using FormFields = std::map<std::string, std::string>;

// Splits `text` at "&" into "key=value" pieces (the value is everything after
// the first "=", further "=" included) and decodes both sides as a form
// decoder does: "+" is a blank and "%XX" a byte; a "%" without two hex digits
// after it stays as it is. A piece without "=" is a key with an empty value;
// empty pieces are skipped.
FormFields decodeFormText(std::string_view text);

// `text` with every byte outside A-Z a-z 0-9 "-" "." "_" "~" as "%XX"
// (a blank becomes "%20", not "+").
std::string percentEncode(std::string_view text);

}  // namespace tesselctl::testing
