// libcurl lives here and nowhere else.
#include "http_client.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "trusted_roots.hpp"

namespace tesselctl::http {
namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

void ensureGlobalInit() {
  static std::once_flag once;
  static std::unique_ptr<CurlGlobal> global;
  std::call_once(once, [] { global = std::make_unique<CurlGlobal>(); });
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

struct Transfer {
  const BodySink* sink = nullptr;
  bool aborted = false;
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

// Runs one request; `postBody` set means a form POST.
std::expected<long, std::string> perform(std::string_view url, const std::string* postBody,
                                         const BodySink& sink) {
  ensureGlobalInit();
  EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) {
    return std::unexpected("could not start an HTTP request");
  }
  CURL* h = easy.get();
  const std::string target(url);
  const std::string roots = tls::trustedRootsFile();
  char errorText[CURL_ERROR_SIZE] = {};
  Transfer transfer{&sink, false};

  curl_easy_setopt(h, CURLOPT_URL, target.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CAINFO, roots.c_str());
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, "tesselctl");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  HeaderList headers(nullptr, &curl_slist_free_all);
  if (postBody != nullptr) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
  }

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (transfer.aborted) {
      return std::unexpected("aborted by the receiver");
    }
    std::string text = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
    return std::unexpected(std::string(postBody != nullptr ? "POST " : "GET ") + target + ": " + text);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::expected<Response, std::string> collect(std::string_view url, const std::string* postBody) {
  Response response;
  const BodySink sink = [&response](std::span<const char> chunk) {
    response.body.append(chunk.data(), chunk.size());
    return true;
  };
  auto status = perform(url, postBody, sink);
  if (!status) {
    return std::unexpected(status.error());
  }
  response.status = *status;
  return response;
}

}  // namespace

std::expected<Response, std::string> get(std::string_view url) { return collect(url, nullptr); }

std::expected<Response, std::string> postForm(std::string_view url, std::string_view body) {
  const std::string owned(body);
  return collect(url, &owned);
}

std::expected<long, std::string> getStreaming(std::string_view url, const BodySink& sink) {
  return perform(url, nullptr, sink);
}

}  // namespace tesselctl::http
