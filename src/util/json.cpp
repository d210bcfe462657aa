/*
 * Writes values and points in time as compact text by appending to a string the caller owns, and
 * reads times back. appendValue picks the writer for the kind a value holds and calls itself for
 * nested items, with ObjectWriter placing the commas and colons of objects. Times are kept as a
 * UTC instant plus an offset: formatting adds the offset to get the wall clock, parsing subtracts
 * it again. What has no JSON form, such as NaN or invalid UTF-8, is replaced and not reported.
 */
#include "json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "local_time.hpp"
#include "text_escapes.hpp"

namespace tesselctl::json {
namespace {

void appendTwoDigits(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

// Local offset of the instant `seconds`, from the system's zone rules.
std::int32_t localOffsetAt(std::int64_t seconds) {
  const auto local = local_time::at(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  // When no local time can be had for the instant, the offset falls back to 0 and the time is
  // shown as UTC.
  return local ? static_cast<std::int32_t>(local->utcOffset) : 0;
}

}  // namespace

// A member that is present but null gives a pointer to a null value, not nullptr. The pointer
// leads into this value's own map, so it must not outlive that member.
const Value* Value::find(std::string_view name) const {
  const Object* members = asObject();
  if (members == nullptr) {
    return nullptr;
  }
  auto it = members->find(name);
  return it == members->end() ? nullptr : &it->second;
}

Timestamp Timestamp::local(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  Timestamp out;
  out.seconds = ns / 1'000'000'000;
  out.nanos = static_cast<std::int32_t>(ns % 1'000'000'000);
  // Division rounds toward zero, so instants before 1970 leave a negative remainder. Half a second
  // before the epoch gives 0 and -500'000'000, which becomes -1 and 500'000'000, keeping nanos in
  // its range.
  if (out.nanos < 0) {
    out.nanos += 1'000'000'000;
    out.seconds -= 1;
  }
  out.utcOffset = localOffsetAt(out.seconds);
  return out;
}

std::chrono::system_clock::time_point Timestamp::toSystem() const {
  using std::chrono::system_clock;
  // The sum below is formed in 64-bit nanoseconds, which hold about 9'223'372'036 seconds. One
  // second less leaves room for nanos. The zero time lies far outside and comes back as the lower
  // limit.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  const std::int64_t s = std::clamp(seconds, -kLimit, kLimit);
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(std::chrono::seconds(s) + std::chrono::nanoseconds(nanos)));
}

void appendString(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (const std::string_view escape = escapes::shortEscape(c); !escape.empty()) {
        out += escape;
        ++i;
        continue;
      }
      switch (c) {
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        // Escaped although JSON allows them raw, so that the text can stand inside HTML without
        // opening a tag or an entity.
        case '<':
        case '>':
        case '&':
          escapes::appendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            escapes::appendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const escapes::Utf8Sequence sequence = escapes::utf8Sequence(text.substr(i));
    // Advancing by a single byte lets a valid character right after a broken one still be read as
    // itself.
    if (sequence.length == 0) {
      out += "\\ufffd";  // one replacement per byte that begins no valid sequence
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript; keep them out of raw text.
    if (sequence.code == 0x2028 || sequence.code == 0x2029) {
      escapes::appendUnicodeEscape(out, sequence.code);
    } else {
      out.append(text.substr(i, sequence.length));
    }
    i += sequence.length;
  }
  out += '"';
}

void appendStringArray(std::string& out, const std::optional<std::vector<std::string>>& list) {
  // No list and an empty list stay distinct: "null" against "[]".
  if (!list) {
    out += "null";
    return;
  }
  out += '[';
  for (size_t i = 0; i < list->size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    appendString(out, (*list)[i]);
  }
  out += ']';
}

void appendNumber(std::string& out, double number) {
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  // The shortest digits that read back come from the scientific form; fixed
  // notation is laid out from them, so that 1.2345678901234568e20 is written
  // 123456789012345680000 and not with the double's exact trailing digits.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t e = sci.find('e');
  const std::string_view mantissa = sci.substr(0, e);
  const int exponent = std::stoi(std::string(sci.substr(e + 1)));
  const double magnitude = std::fabs(number);
  // Zero is below 1e-6 too but must not take the exponent form, hence the separate test. It ends
  // as "0", or "-0" for negative zero.
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    out.append(mantissa);
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(exponent < 0 ? -exponent : exponent);  // 1e-7, 1e+21
    return;
  }
  std::string digits;
  bool negative = false;
  for (const char c : mantissa) {
    if (c == '-') {
      negative = true;
    } else if (c != '.') {
      digits += c;
    }
  }
  if (negative) {
    out += '-';
  }
  // digits holds d1 d2 ... dn meaning d1.d2...dn × 10^exponent.
  const int pointAt = exponent + 1;  // digits before the decimal point
  if (pointAt <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-pointAt), '0');
    out += digits;
  } else if (static_cast<size_t>(pointAt) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(pointAt) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(pointAt));
    out += '.';
    out.append(digits, static_cast<size_t>(pointAt));
  }
}

// The accessors return nullptr for any other kind, so exactly one branch runs and null is what
// remains. Recursion goes as deep as the value nests. Whether a number was written as an integer
// is not consulted: 300.0 comes out as 300.
void appendValue(std::string& out, const Value& value) {
  if (const bool* flag = value.asBool()) {
    out += *flag ? "true" : "false";
  } else if (const double* number = value.asNumber()) {
    appendNumber(out, *number);
  } else if (const std::string* text = value.asString()) {
    appendString(out, *text);
  } else if (const Value::Array* items = value.asArray()) {
    out += '[';
    bool first = true;
    for (const Value& item : *items) {
      if (!first) {
        out += ',';
      }
      first = false;
      appendValue(out, item);
    }
    out += ']';
  } else if (const Value::Object* members = value.asObject()) {
    ObjectWriter object(out);
    for (const auto& [name, member] : *members) {
      // member returns the output string itself once name and colon are in it, so the value lands
      // directly behind them.
      appendValue(object.member(name), member);
    }
    object.close();
  } else {
    out += "null";
  }
}

std::string toJson(const Value& value) {
  std::string out;
  appendValue(out, value);
  return out;
}

std::string formatTimestamp(const Timestamp& t) {
  using namespace std::chrono;
  const std::int64_t wall = t.seconds + t.utcOffset;
  const sys_seconds wallTime{seconds(wall)};
  // floor, not a plain cast, keeps the time of day from going negative before 1970: wall second -1
  // is 1969-12-31 at 23:59:59, not a moment of January 1.
  const sys_days day = floor<days>(wallTime);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{wallTime - day};

  std::string out;
  const int y = static_cast<int>(date.year());
  if (y < 0) {
    out += '-';
  }
  const unsigned absYear = static_cast<unsigned>(y < 0 ? -y : y);
  if (absYear < 1000) {
    out += absYear < 10 ? "000" : absYear < 100 ? "00" : "0";
  }
  out += std::to_string(absYear);
  out += '-';
  appendTwoDigits(out, static_cast<unsigned>(date.month()));
  out += '-';
  appendTwoDigits(out, static_cast<unsigned>(date.day()));
  out += 'T';
  appendTwoDigits(out, static_cast<unsigned>(clock.hours().count()));
  out += ':';
  appendTwoDigits(out, static_cast<unsigned>(clock.minutes().count()));
  out += ':';
  appendTwoDigits(out, static_cast<unsigned>(clock.seconds().count()));
  if (t.nanos != 0) {
    // Adding 1'000'000'000 and cutting the leading 1 keeps the zeros in front: nanos 5'000'000
    // gives "005000000", then ".005". As nanos is not 0 here, the trimming loop meets a digit to
    // stop at.
    std::string fraction = std::to_string(1'000'000'000 + t.nanos).substr(1);
    while (fraction.back() == '0') {
      fraction.pop_back();
    }
    out += '.';
    out += fraction;
  }
  if (t.utcOffset == 0) {
    out += 'Z';
  } else {
    // The sign is written separately because whole hours lose it: -1800 seconds must read
    // "-00:30".
    const std::int32_t minutes = (t.utcOffset < 0 ? -t.utcOffset : t.utcOffset) / 60;
    out += t.utcOffset < 0 ? '-' : '+';
    appendTwoDigits(out, static_cast<unsigned>(minutes / 60));
    out += ':';
    appendTwoDigits(out, static_cast<unsigned>(minutes % 60));
  }
  return out;
}

std::expected<Timestamp, std::string> parseTimestamp(std::string_view text) {
  using namespace std::chrono;
  const auto fail = [&] { return std::unexpected("cannot read \"" + std::string(text) + "\" as an RFC 3339 time"); };
  size_t pos = 0;
  // Takes exactly `width` digits, with no sign or space, and moves pos only on success. The &&
  // chain below relies on each step starting where the one before it stopped.
  auto number = [&](size_t width, int& value) {
    if (pos + width > text.size()) {
      return false;
    }
    value = 0;
    for (size_t i = 0; i < width; ++i) {
      const char c = text[pos + i];
      if (c < '0' || c > '9') {
        return false;
      }
      value = value * 10 + (c - '0');
    }
    pos += width;
    return true;
  };
  auto literal = [&](char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!(number(4, y) && literal('-') && number(2, mo) && literal('-') && number(2, d) && literal('T') && number(2, h) &&
        literal(':') && number(2, mi) && literal(':') && number(2, s))) {
    return fail();
  }
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Catches dates that have the right shape but do not exist, such as February 30, and a leap
  // second written as 60.
  if (!date.ok() || h > 23 || mi > 59 || s > 59) {
    return fail();
  }
  std::int32_t nanos = 0;
  if (literal('.')) {
    const size_t start = pos;
    // Each digit is worth a tenth of the one before: ".25" adds 200'000'000 and 50'000'000. After
    // nine digits scale is 0, so longer fractions cannot overflow nanos.
    std::int32_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += (text[pos] - '0') * scale;  // digits beyond the ninth are dropped
      scale /= 10;
      ++pos;
    }
    if (pos == start) {
      return fail();
    }
  }
  std::int32_t offset = 0;
  if (!literal('Z')) {
    // The sign has to be looked at before literal consumes it.
    const bool negative = pos < text.size() && text[pos] == '-';
    int oh = 0, om = 0;
    if (!((literal('+') || literal('-')) && number(2, oh) && literal(':') && number(2, om)) || oh > 23 || om > 59) {
      return fail();
    }
    offset = (oh * 3600 + om * 60) * (negative ? -1 : 1);
  }
  if (pos != text.size()) {
    return fail();
  }
  Timestamp out;
  const std::int64_t wall = duration_cast<seconds>(sys_days(date).time_since_epoch()).count() + std::int64_t{h} * 3600 +
                            std::int64_t{mi} * 60 + s;
  // The text shows wall time, so the offset is taken off to get the instant: 01:00:00+01:00 on
  // 1970-01-01 is 3600 - 3600 = 0.
  out.seconds = wall - offset;
  out.nanos = nanos;
  out.utcOffset = offset;
  return out;
}

// Keeps a reference to the string, which must outlive the writer. The closing brace comes only
// from close, called once after the last value.
ObjectWriter::ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

// Names are neither sorted nor checked for repeats; that is up to the caller. Exactly one value
// must be appended before the next member or close.
std::string& ObjectWriter::member(std::string_view name) {
  if (!first_) {
    out_ += ',';
  }
  first_ = false;
  appendString(out_, name);
  out_ += ':';
  return out_;
}

void ObjectWriter::close() { out_ += '}'; }

}  // namespace tesselctl::json
