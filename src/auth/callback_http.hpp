// The HTTP library under the callback server: Boost's Beast over Asio,
// header-only. This header is the one place that includes Boost, and only the
// server's own files include it: callback_exchange.cpp, which turns Beast's
// requests into the handler's and its answers back, and callback_server.cpp,
// which serves them on sockets.
#pragma once

#include <optional>

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>

// GCC 12 reports Asio's own code, inlined from its headers, as a possible null
// dereference (the thread-local call stack of the scheduler); SYSTEM does not
// cover warnings found after inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#pragma GCC diagnostic pop

#include "callback_server.hpp"

namespace tesselctl::auth::callback_http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using RequestParser = http::request_parser<http::string_body>;

// Sets the server's limits on a parser about to read a request: 8 KiB of
// request line and headers, 1 MiB of body.
void applyLimits(RequestParser& parser);

// The answer to a request read whole: the handler's, in the request's HTTP
// version and keeping the connection as the request asks (a HEAD answer has
// the length of the body it leaves out). An answer that cannot be written as
// it is (the handler threw, a status outside three digits, a line break in the
// content type) becomes a 500.
Response answerRequest(const Request& request, const RequestHandler& handler);

// The answer to a request the parser refused (431 for the header limit, 413
// for the body limit, 400 for the rest; each closes the connection); none
// when the connection is simply closed (the client went away, the input ended
// mid-request).
std::optional<Response> refusalFor(const beast::error_code& ec);

}  // namespace tesselctl::auth::callback_http
