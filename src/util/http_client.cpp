// The HTTP client over libcurl (loaded on first use, see curl_api.hpp).
#include "http_client.hpp"

#include <memory>

#include "ascii.hpp"
#include "curl_api.hpp"
#include "trusted_roots.hpp"

namespace tesselctl::http {
namespace {

using detail::CurlApi;
using EasyHandle = std::unique_ptr<CURL, decltype(CurlApi::easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(CurlApi::slist_free_all)>;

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

int onProgress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t, curl_off_t) {
  const auto& progress = *static_cast<const ProgressHook*>(user);
  // curl says 0 for a length it was not told.
  progress(static_cast<std::uint64_t>(downloaded),
           downloadTotal > 0 ? std::optional(static_cast<std::uint64_t>(downloadTotal)) : std::nullopt);
  return 0;
}

bool startsWithHttps(std::string_view url) { return ascii::startsWithIgnoringCase(url, "https://"); }

// Runs one request; `postBody` set means a form POST.
std::expected<long, Failure> perform(std::string_view url, const std::string* postBody,
                                         const BodySink& sink, const ProgressHook& progress = {}) {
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
  const std::string roots = tls::trustedRootsFile();
  char errorText[CURL_ERROR_SIZE] = {};
  Transfer transfer{&sink, false};

  curl.easy_setopt(h, CURLOPT_URL, target.c_str());
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request that starts on https follows https redirects only: a token
  // request, a key set or a download moved to plain http would travel in
  // the clear.
  const bool startsSecure = startsWithHttps(target);
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, startsSecure ? "https" : "http,https");
#if defined(_WIN32)
  if (roots.empty()) {
    // What Windows trusts (trusted_roots.hpp), as the registry channel gets
    // it: curl's own reading of the store would keep certificates that the
    // Disallowed store revokes.
    auto pem = tls::trustedRootsPem();
    if (!pem) {
      return std::unexpected(Failure{pem.error()});
    }
    curl_blob blob{const_cast<char*>(pem->data()), pem->size(), CURL_BLOB_COPY};
    curl.easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl.easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  } else {
    curl.easy_setopt(h, CURLOPT_CAINFO, roots.c_str());
  }
#else
  curl.easy_setopt(h, CURLOPT_CAINFO, roots.c_str());
#endif
  curl.easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl.easy_setopt(h, CURLOPT_USERAGENT, "tesselctl");
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (progress) {
    curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl.easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
    curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  HeaderList headers(nullptr, curl.slist_free_all);
  if (postBody != nullptr) {
    headers.reset(curl.slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl.easy_setopt(h, CURLOPT_POSTFIELDS, postBody->data());
    curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
  }

  const CURLcode rc = curl.easy_perform(h);
  if (rc != CURLE_OK) {
    Failure failure{errorText[0] != '\0' ? errorText : curl.easy_strerror(rc)};
    // The status of the answer whose body broke off, if one had come.
    curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &failure.status);
    if (transfer.aborted) {
      failure.text = "aborted by the receiver";
      return std::unexpected(failure);
    }
    // curl names the refused address as the effective one.
    char* refused = nullptr;
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && startsSecure &&
        curl.easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &refused) == CURLE_OK && refused != nullptr &&
        !startsWithHttps(refused)) {
      failure.text = "refused to follow the redirect from " + target + " to " + refused +
                     ": a request made over https follows https redirects only";
      failure.status = 0;  // the redirect's status is no answer
    }
    failure.text = std::string(postBody != nullptr ? "POST " : "GET ") + target + ": " + failure.text;
    return std::unexpected(failure);
  }
  long status = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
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

std::expected<long, Failure> getStreaming(std::string_view url, const BodySink& sink,
                                          const ProgressHook& progress) {
  return perform(url, nullptr, sink, progress);
}

}  // namespace tesselctl::http
