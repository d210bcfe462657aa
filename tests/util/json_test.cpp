/*
 * Pins the exact text the JSON writer gives and what the reader accepts, keeps or refuses. The
 * writer tests go from strings and numbers up to whole values and timestamps, comparing bytes and,
 * for numbers and times, reading the text back. The reader tests feed parsed documents back
 * through toJson(), so they rely on the writer's member order and number format. Refusals are
 * compared as messages where the wording matters.
 */
#include "util/json.hpp"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace json = tesselctl::json;

namespace {

TEST(JsonWriter, EscapesTextsTheSafeWay) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c/", R"("a\"b\\c/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"<a href=x>&amp;", R"("\u003ca href=x\u003e\u0026amp;")"},
      {"\x7f", "\"\x7f\""},
      {"\xe2\x80\xa8 \xe2\x80\xa9", R"("\u2028 \u2029")"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\""},
      {"\xff", R"("\ufffd")"},
      {"a\xe2\x82", R"("a\ufffd\ufffd")"},                    // cut short
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    std::string out;
    json::appendString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonWriter, WritesTheShortestNumberThatReadsBack) {
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1712345678, "1712345678"},
      {1712345678.25, "1712345678.25"},
      {9007199254740993.0, "9007199254740992"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {-2.5e300, "-2.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.2345e-10, "1.2345e-10"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    std::string out;
    json::appendNumber(out, c.in);
    EXPECT_EQ(out, c.out);
    // Negative zero equals zero in this comparison, so only the text check above guards its sign.
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.in) << out;
  }
}

TEST(JsonWriter, WritesValuesCompactWithObjectMembersInByteOrder) {
  json::Value::Object inner{{"z", 1}, {"a", json::Value::Array{true, false, nullptr}}};
  // Byte order puts the empty name first, then "B" (0x42), "a" (0x61), "b" (0x62) and the two-byte
  // name starting with 0xc3. Array elements keep their given order.
  json::Value::Object doc{{"b", "x"}, {"a", inner}, {"B", 2.5}, {"\xc3\xa9", "e"}, {"", json::Value::Object{}}};
  EXPECT_EQ(json::toJson(doc), R"({"":{},"B":2.5,"a":{"a":[true,false,null],"z":1},"b":"x",)"
                               "\"\xc3\xa9\":\"e\"}");
  EXPECT_EQ(json::toJson(json::Value::Array{}), "[]");
}

TEST(JsonWriter, FormatsAndParsesRfc3339Times) {
  // The fields are Unix seconds, nanoseconds and the offset from UTC in seconds. The text shows
  // local time: with an offset of -19800, 22:13:20 UTC becomes 16:43:20-05:30. Trailing zeros of
  // the fraction are dropped, so 120000000 ns reads .12. A default Timestamp is year 1, not 1970.
  const struct {
    json::Timestamp t;
    const char* text;
  } cases[] = {
      {json::Timestamp{}, "0001-01-01T00:00:00Z"},
      {{1700000000, 0, 0}, "2023-11-14T22:13:20Z"},
      {{1700000000, 120000000, 0}, "2023-11-14T22:13:20.12Z"},
      {{1700000000, 1, 0}, "2023-11-14T22:13:20.000000001Z"},
      {{1700000000, 999999999, 3600}, "2023-11-14T23:13:20.999999999+01:00"},
      {{1700000000, 0, -(5 * 3600 + 30 * 60)}, "2023-11-14T16:43:20-05:30"},
      {{951782400, 0, 0}, "2000-02-29T00:00:00Z"},
      {{253402300799, 0, 0}, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::formatTimestamp(c.t), c.text);
    auto back = json::parseTimestamp(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error();
    EXPECT_EQ(*back, c.t);
    // Compared separately, so a lost offset shows up even if equality looks only at the instant.
    EXPECT_EQ(back->utcOffset, c.t.utcOffset);
  }
  EXPECT_TRUE(json::parseTimestamp("0001-01-01T00:00:00Z")->isZero());
  for (const char* bad :
       {"", "2023-11-14 22:13:20Z", "2023-11-14T22:13:20", "2023-02-30T00:00:00Z", "2023-11-14T24:00:00Z",
        "2023-11-14T22:13:20.Z", "2023-11-14T22:13:20+0100", "2023-11-14T22:13:20Zjunk", "yesterday"}) {
    EXPECT_FALSE(json::parseTimestamp(bad)) << bad;
  }
}

TEST(JsonWriter, ShowsClockTimesInTheLocalZone) {
  ::setenv("TZ", "XYZ-2", 1);  // two hours east of UTC
  ::tzset();
  const auto t =
      std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) + std::chrono::milliseconds(500));
  // Two hours past 22:13:20 crosses midnight, so the date must move as well.
  EXPECT_EQ(json::formatTimestamp(json::Timestamp::local(t)), "2023-11-15T00:13:20.5+02:00");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(json::formatTimestamp(json::Timestamp::local(t)), "2023-11-14T22:13:20.5Z");
}

TEST(JsonReader, ReadsValuesAndRemembersHowNumbersWereWritten) {
  auto doc =
      json::parse(R"({"b":[1,2.5,"x",null,true],"a":{"c":-7},"n":300,"f":300.0,"e":3e2,"u":18446744073709551615})");
  ASSERT_TRUE(doc) << doc.error();
  // Integers too are written through a double: 2^64 - 1 comes out as 18446744073709552000.
  // isIntegral() below instead follows the spelling, so 300.0 and 3e2 are not integral although
  // they print as 300.
  EXPECT_EQ(json::toJson(*doc),
            R"({"a":{"c":-7},"b":[1,2.5,"x",null,true],"e":300,"f":300,"n":300,"u":18446744073709552000})");
  EXPECT_TRUE(doc->find("n")->isIntegral());
  EXPECT_TRUE(doc->find("u")->isIntegral());
  EXPECT_FALSE(doc->find("f")->isIntegral());
  EXPECT_FALSE(doc->find("e")->isIntegral());
  // How a number was written does not make values differ.
  EXPECT_EQ(*doc->find("n"), *doc->find("f"));
  EXPECT_EQ(json::kindName(doc->find("b")->kind()), "array");
}

TEST(JsonReader, RefusesWhatCannotBeHeld) {
  EXPECT_FALSE(json::parse("{"));
  // Valid JSON grammar, but beyond the largest double.
  EXPECT_FALSE(json::parse("1e400"));
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  auto refused = json::parse(deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "JSON nested more than 256 levels deep");
  EXPECT_TRUE(json::parse(std::string(200, '[') + std::string(200, ']')));
}

// Documents from outside carry secrets: a refusal names where and what went
// wrong, never the bytes it stopped at.
TEST(JsonReader, FaultsNameThePlaceAndKindButNoInput) {
  const std::string token = "eyJQq9Zx_Wv8Ub";
  const struct {
    std::string text;
    std::string message;  // the whole message
  } cases[] = {
      {R"({"access_token":")" + token,
       "[json.exception.parse_error.101] parse error at line 1, column 32: syntax error while parsing value - "
       "invalid string: missing closing quote"},
      {R"({"access_token":)" + token,
       "[json.exception.parse_error.101] parse error at line 1, column 17: syntax error while parsing value - "
       "invalid literal"},
      {R"({"a":1,)" + token + "}",
       "[json.exception.parse_error.101] parse error at line 1, column 8: syntax error while parsing object key - "
       "invalid literal; expected string literal"},
      {R"({"access_token":")" + token + "\x01\"}",
       "[json.exception.parse_error.101] parse error at line 1, column 32: syntax error while parsing value - "
       "invalid string: control character U+0001 (SOH) must be escaped to \\u0001"},
      {R"({"n":1)" + std::string(400, '0') + "}", "[json.exception.out_of_range.406] number overflow parsing"},
      {"{\"a\":\"" + token + "\" \"b\"}",
       "[json.exception.parse_error.101] parse error at line 1, column 25: syntax error while parsing object - "
       "unexpected string literal; expected '}'"},
  };
  for (const auto& c : cases) {
    const auto refused = json::parse(c.text);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.error(), c.message) << c.text;
    // Tries each run of three characters of the token, so even a short excerpt in a message fails
    // the test. A token whose runs occur in the ordinary wording would fail it falsely.
    for (std::size_t i = 0; i + 3 <= token.size(); ++i) {
      EXPECT_EQ(refused.error().find(token.substr(i, 3)), std::string::npos) << refused.error();
    }
  }
}

TEST(JsonReader, HandsOverTopLevelMembersInTextOrder) {
  auto members = json::parseMembersInOrder(R"({"z":1,"a":2,"z":3,"m":{"y":1,"b":2}})");
  // The result has two layers: the outer one fails on malformed text, the inner one is empty when
  // the text is valid JSON but not an object, as with "[1]" below.
  ASSERT_TRUE(members && *members);
  ASSERT_EQ((*members)->size(), 3u);
  // A repeated name keeps its first place and its last value.
  EXPECT_EQ((**members)[0], (json::Member{"z", json::Value(3)}));
  EXPECT_EQ((**members)[1].first, "a");
  // Text order holds for the top level only; members of a nested object come out in byte order.
  EXPECT_EQ(json::toJson((**members)[2].second), R"({"b":2,"y":1})");
  auto notObject = json::parseMembersInOrder("[1]");
  ASSERT_TRUE(notObject);
  EXPECT_FALSE(*notObject);
  EXPECT_FALSE(json::parseMembersInOrder("{\"a\":"));
}

}  // namespace
