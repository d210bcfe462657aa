#include "callback_exchange.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>

#include "callback_http.hpp"

namespace tesselctl::auth {
namespace callback_http {
namespace {

constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 1024 * 1024;

HttpRequest toHttpRequest(const Request& req) {
  HttpRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  r.path = r.target.substr(0, r.target.find_first_of("?#"));
  const auto header = [&req](http::field field) -> std::optional<std::string> {
    if (auto it = req.find(field); it != req.end()) {
      return std::string(it->value());
    }
    return std::nullopt;
  };
  r.host = header(http::field::host);
  r.origin = header(http::field::origin);
  r.referer = header(http::field::referer);
  r.body = req.body();
  return r;
}

bool bodilessStatus(int status) { return status / 100 == 1 || status == 204 || status == 304; }

Response toResponse(const HttpAnswer& answer, unsigned version, bool keepAlive, bool headRequest) {
  Response res;
  res.version(version);
  res.result(static_cast<unsigned>(answer.status));
  if (!answer.contentType.empty()) {
    res.set(http::field::content_type, answer.contentType);
  }
  if (!bodilessStatus(answer.status)) {
    res.content_length(answer.body.size());
    // A HEAD answer announces the length of the body it leaves out.
    if (!headRequest) {
      res.body() = answer.body;
    }
  }
  res.keep_alive(keepAlive);
  return res;
}

HttpAnswer plainAnswer(int status, std::string text) { return {status, "text/plain; charset=utf-8", std::move(text)}; }

// A handler's answer that cannot be written as it is (a throwing handler, a
// status outside three digits, a line break that would end the header) becomes
// a 500: the connection must stay well-formed whatever the handler does.
HttpAnswer checkedAnswer(const RequestHandler& handler, const HttpRequest& request) {
  HttpAnswer answer;
  try {
    answer = handler(request);
  } catch (const std::exception&) {
    return plainAnswer(500, "internal server error\n");
  }
  if (answer.status < 100 || answer.status > 999 || answer.contentType.find_first_of("\r\n") != std::string::npos) {
    return plainAnswer(500, "internal server error\n");
  }
  return answer;
}

}  // namespace

void applyLimits(RequestParser& parser) {
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
}

Response answerRequest(const Request& req, const RequestHandler& handler) {
  const HttpAnswer answer = checkedAnswer(handler, toHttpRequest(req));
  return toResponse(answer, req.version(), req.keep_alive(), req.method() == http::verb::head);
}

std::optional<Response> refusalFor(const beast::error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::need_more).category()) {
    return std::nullopt;
  }
  switch (static_cast<http::error>(ec.value())) {
    case http::error::end_of_stream:
    case http::error::partial_message:
    case http::error::need_more:
    case http::error::need_buffer:
    case http::error::bad_alloc:
      return std::nullopt;
    case http::error::header_limit:
    case http::error::buffer_overflow:
      return toResponse(plainAnswer(431, "request header fields too large\n"), 11, false, false);
    case http::error::body_limit:
      return toResponse(plainAnswer(413, "request body too large\n"), 11, false, false);
    default:
      return toResponse(plainAnswer(400, "bad request\n"), 11, false, false);
  }
}

}  // namespace callback_http

using namespace callback_http;

namespace {

// Bytes in memory as a synchronous stream, so that answerRawRequest reads and
// writes through the same Beast algorithms as the server does on a socket.
class RawInput {
 public:
  explicit RawInput(std::string_view bytes) : left_(bytes) {}

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    if (left_.empty()) {
      ec = asio::error::eof;
      return 0;
    }
    ec = {};
    const std::size_t n = asio::buffer_copy(buffers, asio::buffer(left_.data(), left_.size()));
    left_.remove_prefix(n);
    return n;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) {
      throw beast::system_error(ec);
    }
    return n;
  }

 private:
  std::string_view left_;
};

class RawOutput {
 public:
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    ec = {};
    std::size_t n = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      const asio::const_buffer b(*it);
      bytes.append(static_cast<const char*>(b.data()), b.size());
      n += b.size();
    }
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    return write_some(buffers, ec);
  }

  std::string bytes;
};

}  // namespace

std::string answerRawRequest(std::string_view raw, const RequestHandler& handler) {
  RawInput input(raw);
  beast::flat_buffer buffer;
  RequestParser parser;
  applyLimits(parser);
  beast::error_code ec;
  http::read(input, buffer, parser, ec);
  // Input that ends before the request does would leave the server waiting
  // for the rest until its read limit closes the connection.
  std::optional<Response> answer = ec ? refusalFor(ec) : answerRequest(parser.get(), handler);
  if (!answer) {
    return {};
  }
  RawOutput output;
  http::write(output, *answer, ec);
  return std::move(output.bytes);
}

}  // namespace tesselctl::auth
