#include "services/customer_service.h"

#include <array>

#include "services/api_error.h"
#include "services/local_store.h"

namespace customer_service {

namespace {

// Texts of gateway and transport failures, as the client and the usual
// proxies word them.
constexpr std::array<const char*, 11> kTransientTexts = {
    "无法连接", "超时",     "网络请求失败", "连接服务器",          "HTTP 502",       "HTTP 503",
    "HTTP 504", "HTTP 408", "Bad Gateway",  "Service Unavailable", "Gateway Timeout"};

bool contains(const std::string& text, const char* needle) { return text.find(needle) != std::string::npos; }

}  // namespace

bool _is_network_failure(const std::string& text, int status, const std::string& code) {
    for (const char* c : FINAL_ERROR_CODES)
        if (code == c) return false;
    if (status == 408 || status == 429 || status == 502 || status == 503 || status == 504) return true;
    // A server error without a code of its own is a crash or an overload,
    // not an answer to the request.
    if (status >= 500 && code.empty()) return true;
    for (const char* t : kTransientTexts)
        if (contains(text, t)) return true;
    // Status 0 is also what a refused business request carries, so the
    // loose words count only when nothing else speaks against them.
    return status == 0 && code.empty() && (contains(text, "网络") || contains(text, "连接"));
}

bool _is_network_api_error(const ApiError& e) {
    return _is_network_failure(e.message_utf8(), e.status(), e.code().toStdString());
}

bool _is_network_api_error(const std::exception& e) {
    if (const auto* api = dynamic_cast<const ApiError*>(&e)) return _is_network_api_error(*api);
    const char* w = e.what();
    return _is_network_failure(w ? std::string(w) : std::string(), 0, std::string());
}

bool _is_network_api_error(const std::exception_ptr& e) {
    if (!e) return false;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return _is_network_api_error(ex);
    } catch (...) {
        return false;
    }
}

bool _local_store_open() {
    try {
        return local_store::is_open();
    } catch (...) {
        return false;
    }
}

}  // namespace customer_service
