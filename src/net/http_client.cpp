// The HTTP client over libcurl (loaded on first use, see curl_api.hpp).
#include "http_client.hpp"

#include <cerrno>
#include <memory>

#include "util/ascii.hpp"
#include "curl_api.hpp"
#include "proxy.hpp"
#include "settings.hpp"

namespace tesselctl::net::http {
namespace {

using detail::CurlApi;
using EasyHandle = std::unique_ptr<CURL, decltype(CurlApi::easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(CurlApi::slist_free_all)>;

struct Transfer {
  const BodySink* sink = nullptr;
  bool aborted = false;
  const ProgressHook* progress = nullptr;  // none: nobody is told
  // The stall watch: how far the transfer had come when it last moved.
  const detail::CurlApi* curl = nullptr;
  CURL* handle = nullptr;
  std::chrono::seconds stallLimit{};
  curl_off_t downloaded = -1, uploaded = -1;
  std::chrono::steady_clock::time_point moved;
  bool stalled = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (!(*transfer->sink)(std::span<const char>(data, bytes))) {
    transfer->aborted = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  return bytes;
}

// Called about once a second and whenever bytes move. The stall limit counts
// from the moment the connection is ready and the request starts (the
// connect limit covers the time before), and from every byte that arrives or
// leaves since.
int onProgress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  // The time to the request's start is taken once the connection is ready,
  // a kept one too (whose connect time stays 0).
  curl_off_t ready = 0;
  transfer->curl->easy_getinfo(transfer->handle, CURLINFO_PRETRANSFER_TIME_T, &ready);
  if (ready == 0 || downloaded != transfer->downloaded || uploaded != transfer->uploaded) {
    transfer->downloaded = downloaded;
    transfer->uploaded = uploaded;
    transfer->moved = now;
  } else if (now - transfer->moved >= transfer->stallLimit) {
    transfer->stalled = true;
    return 1;  // makes curl stop with CURLE_ABORTED_BY_CALLBACK
  }
  if (transfer->progress != nullptr) {
    // curl says 0 for a length it was not told.
    (*transfer->progress)(static_cast<std::uint64_t>(downloaded),
                          downloadTotal > 0 ? std::optional(static_cast<std::uint64_t>(downloadTotal)) : std::nullopt);
  }
  return 0;
}

bool startsWithHttps(std::string_view url) { return ascii::startsWithIgnoringCase(url, "https://"); }

// libcurl stops at every redirect (see perform) and tells where it would
// have gone; this resolves that against the address that redirected, as
// libcurl itself would have, spaces and all.
std::expected<std::string, std::string> redirectTarget(const CurlApi& curl, const std::string& from,
                                                       const char* location) {
  const std::unique_ptr<CURLU, decltype(CurlApi::url_cleanup)> parsed(curl.url(), curl.url_cleanup);
  if (!parsed) {
    return std::unexpected(std::string("could not parse the redirect target"));
  }
  CURLUcode rc = curl.url_set(parsed.get(), CURLUPART_URL, from.c_str(), 0);
  if (rc == CURLUE_OK) {
    rc = curl.url_set(parsed.get(), CURLUPART_URL, location, CURLU_URLENCODE | CURLU_ALLOW_SPACE);
  }
  char* text = nullptr;
  if (rc == CURLUE_OK) {
    rc = curl.url_get(parsed.get(), CURLUPART_URL, &text, 0);
  }
  if (rc != CURLUE_OK) {
    return std::unexpected(std::string("The redirect target URL could not be parsed: ") + curl.url_strerror(rc));
  }
  std::string target(text);
  curl.free(text);
  return target;
}

// The way to one address: through `via` or direct. Set on every request,
// "no proxy" included, because libcurl left without a setting reads the
// environment by its own rules.
void useProxy(const CurlApi& curl, CURL* h, const std::optional<proxy::Proxy>& via) {
  curl.easy_setopt(h, CURLOPT_PROXY, via ? via->address.c_str() : "");
  curl.easy_setopt(h, CURLOPT_NOPROXY, "");
  const bool credentials = via && via->credentials;
  curl.easy_setopt(h, CURLOPT_PROXYUSERNAME, credentials ? via->credentials->user.c_str() : nullptr);
  curl.easy_setopt(h, CURLOPT_PROXYPASSWORD, credentials ? via->credentials->password.c_str() : nullptr);
  // A tunnel even for plain http: the proxy relays bytes and never sees a
  // request it could answer in the server's place.
  curl.easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
}

std::string secondsText(long seconds) { return std::to_string(seconds) + " s"; }

// What a connection that was not ready within the connect limit was waiting
// for, from how far it came.
std::string connectLimitText(const CurlApi& curl, CURL* h, bool secure, std::chrono::seconds limit,
                             const std::optional<proxy::Proxy>& via) {
  curl_off_t connected = 0, handshaken = 0;
  long tunnelStatus = 0;
  curl.easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
  curl.easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &handshaken);
  curl.easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
  // The connect time is only taken once the whole connection is ready; the
  // local port is known as soon as the TCP connection is.
  long localPort = 0;
  curl.easy_getinfo(h, CURLINFO_LOCAL_PORT, &localPort);
  const std::string connect = secondsText(static_cast<long>(limit.count()));
  const std::string through = via ? proxy::throughText(*via) : "";
  if (connected == 0 && localPort == 0) {
    return through + (via ? "could not connect to the proxy within " : "could not connect within ") + connect;
  }
  if (via && tunnelStatus == 0) {
    return through + "the proxy did not open the tunnel within " + connect;
  }
  if (secure && handshaken == 0) {
    return through + "the TLS handshake with the server did not finish within " + connect;
  }
  return through + "the connection was not ready within " + connect;
}

// Why a connection to the proxy failed, from the system's error number.
std::string proxyConnectFailure(long osError, const char* curlText) {
#if defined(_WIN32)
  constexpr long kRefused = 10061, kTimedOut = 10060, kNetUnreachable = 10051, kHostUnreachable = 10065;
#else
  constexpr long kRefused = ECONNREFUSED, kTimedOut = ETIMEDOUT, kNetUnreachable = ENETUNREACH,
                 kHostUnreachable = EHOSTUNREACH;
#endif
  const std::string head = "could not connect to the proxy: ";
  switch (osError) {
    case kRefused:
      return head + "connection refused";
    case kTimedOut:
      return head + "connection timed out";
    case kNetUnreachable:
      return head + "network is unreachable";
    case kHostUnreachable:
      return head + "no route to host";
    default:
      return head + curlText;
  }
}

// The transport's part of a failed request: libcurl's text, or for a request
// that went through a proxy, which one and, where the proxy is at fault, why.
std::string transportText(const CurlApi& curl, CURL* h, CURLcode rc, const char* curlText, bool secure,
                          const Settings& limits, bool stalled, const std::optional<proxy::Proxy>& via) {
  const std::string through = via ? proxy::throughText(*via) : "";
  if (stalled) {
    return through + "the transfer stalled: nothing arrived for " +
           secondsText(static_cast<long>(limits.stallLimit.count()));
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    return connectLimitText(curl, h, secure, limits.connectLimit, via);
  }
  if (!via) {
    return curlText;
  }
  long tunnelStatus = 0;
  curl.easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
  if (tunnelStatus >= 300) {
    return proxy::throughText(*via) + proxy::tunnelRefusalText(tunnelStatus, *via);
  }
  if (rc == CURLE_COULDNT_CONNECT) {
    long osError = 0;
    curl.easy_getinfo(h, CURLINFO_OS_ERRNO, &osError);
    return proxy::throughText(*via) + proxyConnectFailure(osError, curlText);
  }
  return proxy::throughText(*via) + curlText;
}

constexpr int kMaxRedirects = 10;

// Runs one request; `postBody` set means a form POST.
std::expected<long, Failure> perform(std::string_view url, const std::string* postBody, const BodySink& sink,
                                     const ProgressHook& progress = {}) {
  auto loaded = detail::curlApi();
  if (!loaded) {
    return std::unexpected(Failure{loaded.error()});
  }
  const CurlApi& curl = **loaded;
  EasyHandle easy(curl.easy_init(), curl.easy_cleanup);
  if (!easy) {
    return std::unexpected(Failure{"could not start an HTTP request"});
  }
  CURL* h = easy.get();
  const std::string target(url);
  char errorText[CURL_ERROR_SIZE] = {};
  // Read once: a request keeps the limits it started with.
  const Settings limits = settings();
  Transfer transfer;
  transfer.stallLimit = limits.stallLimit;
  transfer.sink = &sink;
  transfer.progress = progress ? &progress : nullptr;
  transfer.curl = &curl;
  transfer.handle = h;
  const std::string method = postBody != nullptr ? "POST " : "GET ";

  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  // Redirects are followed here, one request at a time, so that every
  // address gets the proxy chosen for it. With the limit at 0 libcurl stops
  // at a redirect as it would at its limit: the redirect's body unread,
  // CURLE_TOO_MANY_REDIRECTS, and the address it would have gone to.
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easy_setopt(h, CURLOPT_MAXREDIRS, 0L);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request that starts on https follows https redirects only: a token
  // request, a key set or a download moved to plain http would travel in
  // the clear.
  const bool startsSecure = startsWithHttps(target);
  if (auto trusted = detail::trustRoots(curl, h); !trusted) {
    return std::unexpected(Failure{trusted.error()});
  }
  curl.easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl.easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl.easy_setopt(h, CURLOPT_USERAGENT, "tesselctl");
  curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connectLimit.count()));
  // The stall limit is watched here rather than by libcurl's low-speed
  // limit, which averages over several seconds and so fires late.
  curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl.easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  HeaderList headers(nullptr, curl.slist_free_all);
  if (postBody != nullptr) {
    headers.reset(curl.slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl.easy_setopt(h, CURLOPT_POSTFIELDS, postBody->data());
    curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
  }

  std::string address = target;
  // Read once for the request: every address of its redirects is chosen for by the same settings.
  const proxy::Settings proxySettings = proxy::processSettings();
  for (int redirects = 0;; ++redirects) {
    const auto chosen = proxy::choose(proxy::Client::Http, address, proxySettings);
    if (!chosen) {
      return std::unexpected(Failure{method + target + ": " + chosen.error(), 0});
    }
    const std::optional<proxy::Proxy>& via = *chosen;
    curl.easy_setopt(h, CURLOPT_URL, address.c_str());
    useProxy(curl, h, via);
    errorText[0] = '\0';
    transfer.downloaded = transfer.uploaded = -1;
    transfer.stalled = false;
    const CURLcode rc = curl.easy_perform(h);
    long status = 0;
    curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    if (rc == CURLE_TOO_MANY_REDIRECTS && curl.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
      if (redirects == kMaxRedirects) {
        return std::unexpected(
            Failure{method + target + ": Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed", status});
      }
      auto next = redirectTarget(curl, address, location);
      if (!next) {
        return std::unexpected(Failure{method + target + ": " + next.error(), 0});
      }
      if (startsSecure && !startsWithHttps(*next)) {
        // The redirect's status is no answer.
        return std::unexpected(Failure{method + target + ": refused to follow the redirect from " + target + " to " +
                                           *next + ": a request made over https follows https redirects only",
                                       0});
      }
      // As browsers do and libcurl did: a POST answered by 301, 302 or 303
      // goes on as a GET; 307 and 308 keep the method and the body.
      if (postBody != nullptr && (status == 301 || status == 302 || status == 303)) {
        curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
      }
      address = std::move(*next);
      continue;
    }
    if (rc != CURLE_OK) {
      // The status of the answer whose body broke off, if one had come.
      Failure failure{"", status};
      if (transfer.aborted) {
        failure.text = "aborted by the receiver";
        return std::unexpected(failure);
      }
      failure.text = method + target + ": " +
                     transportText(curl, h, rc, errorText[0] != '\0' ? errorText : curl.easy_strerror(rc),
                                   startsWithHttps(address), limits, transfer.stalled, via);
      return std::unexpected(failure);
    }
    return status;
  }
}

std::expected<Response, Failure> collect(std::string_view url, const std::string* postBody) {
  Response response;
  bool tooLarge = false;
  // Checked while reading: a server that sends without end must not fill
  // the memory first.
  const BodySink sink = [&response, &tooLarge](std::span<const char> chunk) {
    if (chunk.size() > kMaxBodyBytes - response.body.size()) {
      tooLarge = true;
      return false;
    }
    response.body.append(chunk.data(), chunk.size());
    return true;
  };
  auto status = perform(url, postBody, sink);
  if (tooLarge) {
    return std::unexpected(Failure{std::string(postBody != nullptr ? "POST " : "GET ") + std::string(url) +
                                       ": the answer is larger than " + std::to_string(kMaxBodyBytes >> 20) + " MiB",
                                   status ? *status : status.error().status});
  }
  if (!status) {
    return std::unexpected(status.error());
  }
  response.status = *status;
  return response;
}

}  // namespace

std::expected<Response, Failure> get(std::string_view url) { return collect(url, nullptr); }

std::expected<Response, Failure> postForm(std::string_view url, std::string_view body) {
  const std::string owned(body);
  return collect(url, &owned);
}

std::expected<long, Failure> getStreaming(std::string_view url, const BodySink& sink, const ProgressHook& progress) {
  return perform(url, nullptr, sink, progress);
}

}  // namespace tesselctl::net::http
