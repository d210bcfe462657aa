// The user's proxy settings through WinHTTP: the Internet Options as
// WinHttpGetIEProxyConfigForCurrentUser hands them out, and
// WinHttpGetProxyForUrl for automatic detection and configuration scripts.
#include <windows.h>
#include <winhttp.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "util/ascii.hpp"
#include "system_proxy.hpp"
#include "util/system_text_windows.hpp"

namespace tesselctl::net::proxy::system {
namespace {

struct GlobalFreeing {
  void operator()(wchar_t* text) const { ::GlobalFree(text); }
};
// A text that WinHTTP allocated for the caller.
using GlobalText = std::unique_ptr<wchar_t, GlobalFreeing>;

std::string utf8Of(const GlobalText& text) { return text ? files::utf8FromUtf16(text.get()) : std::string(); }

struct HandleClosing {
  void operator()(void* handle) const { ::WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, HandleClosing>;

std::optional<SystemSettings> readUserSettings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) {
    return std::nullopt;
  }
  const GlobalText script(config.lpszAutoConfigUrl), proxy(config.lpszProxy), bypass(config.lpszProxyBypass);
  return SystemSettings{config.fAutoDetect != FALSE, utf8Of(script), utf8Of(proxy), utf8Of(bypass)};
}

// Scheme, host and port of `url`, in lower case: answers are kept per origin.
std::string originOf(std::string_view url) {
  const auto sep = url.find("://");
  const auto end = sep == std::string_view::npos ? url.size() : url.find_first_of("/?#", sep + 3);
  return ascii::lowerCase(url.substr(0, end));
}

class ScriptAnswers {
 public:
  std::optional<ScriptAnswer> answer(const SystemSettings& settings, std::string_view url) {
    const std::lock_guard lock(mutex_);
    const std::string origin = originOf(url);
    if (const auto known = answers_.find(origin); known != answers_.end()) {
      return known->second;
    }
    std::optional<ScriptAnswer> found;
    if (!settings.autoConfigUrl.empty()) {
      found = ask(url, WINHTTP_AUTOPROXY_CONFIG_URL, settings.autoConfigUrl);
    }
    // Detection that found no script once finds none for the rest of the
    // run; asking again would only repeat its wait.
    if (!found && settings.autoDetect && !detectionFailed_) {
      found = ask(url, WINHTTP_AUTOPROXY_AUTO_DETECT, "");
      detectionFailed_ = !found && lastError_ == ERROR_WINHTTP_AUTODETECTION_FAILED;
    }
    answers_.emplace(origin, found);
    return found;
  }

 private:
  std::optional<ScriptAnswer> ask(std::string_view url, DWORD how, const std::string& scriptUrl) {
    if (!session_) {
      session_.reset(
          ::WinHttpOpen(L"tesselctl", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
      if (!session_) {
        return std::nullopt;
      }
    }
    const std::wstring wideUrl = files::utf16FromUtf8(url);
    const std::wstring wideScript = files::utf16FromUtf8(scriptUrl);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = how;
    if (how == WINHTTP_AUTOPROXY_AUTO_DETECT) {
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
      options.lpszAutoConfigUrl = wideScript.c_str();
    }
    WINHTTP_PROXY_INFO info{};
    BOOL ok = ::WinHttpGetProxyForUrl(session_.get(), wideUrl.c_str(), &options, &info);
    if (!ok && ::GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
      // A script behind the company's sign-in: as Microsoft advises, only
      // then with the user's Windows logon.
      options.fAutoLogonIfChallenged = TRUE;
      ok = ::WinHttpGetProxyForUrl(session_.get(), wideUrl.c_str(), &options, &info);
    }
    if (!ok) {
      lastError_ = ::GetLastError();
      return std::nullopt;
    }
    const GlobalText proxy(info.lpszProxy), bypass(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
      return ScriptAnswer{};
    }
    return ScriptAnswer{utf8Of(proxy), utf8Of(bypass)};
  }

  std::mutex mutex_;
  InternetHandle session_;
  DWORD lastError_ = ERROR_SUCCESS;  // why the last question got no answer
  bool detectionFailed_ = false;
  std::map<std::string, std::optional<ScriptAnswer>> answers_;
};

}  // namespace

const std::optional<SystemSettings>& userSettings() {
  static const std::optional<SystemSettings> settings = readUserSettings();
  return settings;
}

std::optional<ScriptAnswer> scriptAnswer(const SystemSettings& settings, std::string_view url) {
  static ScriptAnswers answers;
  return answers.answer(settings, url);
}

}  // namespace tesselctl::net::proxy::system
