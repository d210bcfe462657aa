// JSON: one value type, one reader, one exact writer. Every document the
// program reads or writes goes through here; the parser (nlohmann-json) is
// used in json_read.cpp only.
//
// The writer is exact because files and keys that other programs (or other
// runs of this one) compare byte for byte are written with it: texts escaped
// the safe way (<, > and & as \u escapes, invalid UTF-8 as \ufffd), numbers
// in the shortest form that reads back to the same double, points in time as
// RFC 3339 texts, object members in ascending byte order. It knows nothing of
// what the documents mean.
#pragma once

#include <chrono>
#include <compare>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tesselctl::json {

// A JSON value as the reader hands it over: numbers are doubles that
// remember whether the text wrote them as integers, objects keep their
// members sorted by name in byte order (which is the order they are written
// in).
class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;
  enum class Kind { Null, Bool, Number, String, Array, Object };

  // null.
  Value() = default;
  Value(std::nullptr_t) {}
  // Only a real bool becomes a JSON boolean; pointers and integers do not.
  template <typename B>
  requires std::same_as<B, bool> Value(B flag) : data_(flag) {}
  Value(double number) : data_(Number{number, false}) {}
  Value(int number) : data_(Number{static_cast<double>(number), true}) {}
  Value(std::int64_t number) : data_(Number{static_cast<double>(number), true}) {}
  Value(std::uint64_t number) : data_(Number{static_cast<double>(number), true}) {}
  Value(std::string text) : data_(std::move(text)) {}
  Value(std::string_view text) : data_(std::string(text)) {}
  Value(const char* text) : data_(std::string(text)) {}
  Value(Array items) : data_(std::move(items)) {}
  Value(Object members) : data_(std::move(members)) {}

  // Which alternative the value holds.
  Kind kind() const { return static_cast<Kind>(data_.index()); }

  // The held alternative, or nullptr when the value is of another kind.
  const bool* asBool() const { return std::get_if<bool>(&data_); }
  const double* asNumber() const {
    const Number* number = std::get_if<Number>(&data_);
    return number == nullptr ? nullptr : &number->value;
  }
  // True for a number written without fraction or exponent ("300", not
  // "300.0" or "3e2"), as records with integer members require.
  bool isIntegral() const {
    const Number* number = std::get_if<Number>(&data_);
    return number != nullptr && number->integral;
  }
  const std::string* asString() const { return std::get_if<std::string>(&data_); }
  const Array* asArray() const { return std::get_if<Array>(&data_); }
  const Object* asObject() const { return std::get_if<Object>(&data_); }

  // The member `name` of an object; nullptr when absent or not an object.
  const Value* find(std::string_view name) const;

  // Equal values; how a number was written does not count.
  friend bool operator==(const Value&, const Value&) = default;

 private:
  struct Number {
    double value;
    bool integral;
    friend bool operator==(const Number& a, const Number& b) { return a.value == b.value; }
  };
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data_{nullptr};
};

// The name of a kind as messages show it: "null", "boolean", "number",
// "string", "array", "object".
std::string_view kindName(Value::Kind kind);

// One object member as it stands in the text.
using Member = std::pair<std::string, Value>;

// Parses one JSON document. Numbers become doubles (a number that no double
// holds is an error); nesting deeper than 256 levels is refused so that
// hostile input cannot exhaust the stack; a name that appears twice in an
// object keeps its last value. The error is the parser's message.
std::expected<Value, std::string> parse(std::string_view text);

// As parse, for readers that take a document's members in the order of the
// text: the top-level object's members in that order (a repeated name keeps
// its first place and its last value), or nullopt when the document is
// valid JSON of another kind.
std::expected<std::optional<std::vector<Member>>, std::string> parseMembersInOrder(std::string_view text);

// A point in time as an RFC 3339 text carries it: the instant (whole seconds
// since the Unix epoch plus nanoseconds) and the UTC offset that it is shown
// with. Seconds are 64 bits wide so that year 1, the zero time, fits.
struct Timestamp {
  // 0001-01-01T00:00:00Z, the value of a point in time that was never set.
  static constexpr std::int64_t kZeroSeconds = -62135596800;

  std::int64_t seconds = kZeroSeconds;
  std::int32_t nanos = 0;      // 0 .. 999'999'999
  std::int32_t utcOffset = 0;  // seconds east of UTC

  // The instant `t`, shown in the local time zone (TZ) of that moment.
  static Timestamp local(std::chrono::system_clock::time_point t);

  bool isZero() const { return seconds == kZeroSeconds && nanos == 0; }

  // The instant; seconds outside system_clock's range are clamped to it.
  std::chrono::system_clock::time_point toSystem() const;

  // Instants compare; the offset they are shown with does not count.
  friend bool operator==(const Timestamp& a, const Timestamp& b) {
    return a.seconds == b.seconds && a.nanos == b.nanos;
  }
  friend std::strong_ordering operator<=>(const Timestamp& a, const Timestamp& b) {
    if (auto c = a.seconds <=> b.seconds; c != 0) {
      return c;
    }
    return a.nanos <=> b.nanos;
  }
};

// Appends `text` as a JSON string literal, quotes included.
void appendString(std::string& out, std::string_view text);

// Appends `list` as a JSON array of strings, or null when there is no list.
void appendStringArray(std::string& out, const std::optional<std::vector<std::string>>& list);

// Appends `number` in the shortest decimal form that reads back to the same
// double: plain digits for magnitudes in [1e-6, 1e21), an exponent outside
// (1e+21, 1e-7). Infinities and NaN have no JSON form and are written as null.
void appendNumber(std::string& out, double number);

// Appends `value`, compact, object members in byte order of their names.
void appendValue(std::string& out, const Value& value);

// `value` as compact JSON text.
std::string toJson(const Value& value);

// The RFC 3339 text of `t` with its offset ("Z" for UTC), the fraction of a
// second given with up to nine digits and trailing zeros dropped.
std::string formatTimestamp(const Timestamp& t);

// Reads the RFC 3339 text that formatTimestamp writes (any fraction length,
// "Z" or a numeric offset), keeping the offset. The error says what is wrong.
std::expected<Timestamp, std::string> parseTimestamp(std::string_view text);

// Writes one JSON object member by member in the order the caller chooses.
class ObjectWriter {
 public:
  // Opens the object by appending "{" to `out`.
  explicit ObjectWriter(std::string& out);
  // Appends the separator and the quoted `name` with its colon; the caller
  // appends the value next.
  std::string& member(std::string_view name);
  // Appends "}".
  void close();

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace tesselctl::json
