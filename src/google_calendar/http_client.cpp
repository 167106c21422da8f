#include "google_calendar/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <vector>

namespace daystack::google {

namespace {

// No time-out of the program's own limits a working request, however slow Google is: these
// only end a request that cannot connect at all or has received nothing for minutes, so a
// command never hangs for ever on a dead network.
constexpr long connect_timeout_seconds = 30;
constexpr long stalled_limit_bytes_per_second = 1;
constexpr long stalled_time_seconds = 120;

void ensure_global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

struct HttpClient::Request {
    std::string_view method;
    const std::string& url;
    std::vector<std::string> headers;
    const std::string* body = nullptr;
};

HttpClient::HttpClient() {
    ensure_global_init();
    m_handle = curl_easy_init();
}

HttpClient::~HttpClient() {
    if (m_handle != nullptr) curl_easy_cleanup(m_handle);
}

std::string undecodable_body(std::string_view detail) { return "error decoding response body: " + std::string(detail); }

Result<HttpResponse> HttpClient::get(const std::string& url, std::string_view bearer) {
    return perform({"GET", url, {"Authorization: Bearer " + std::string(bearer)}});
}

Result<HttpResponse> HttpClient::post_form(const std::string& url, const std::string& form) {
    return perform({"POST", url, {"Content-Type: application/x-www-form-urlencoded"}, &form});
}

Result<HttpResponse> HttpClient::send_json(std::string_view method, const std::string& url, std::string_view bearer,
                                           const std::string& body) {
    return perform(
        {method, url, {"Authorization: Bearer " + std::string(bearer), "Content-Type: application/json"}, &body});
}

Result<HttpResponse> HttpClient::remove(const std::string& url, std::string_view bearer) {
    return perform({"DELETE", url, {"Authorization: Bearer " + std::string(bearer)}});
}

Result<HttpResponse> HttpClient::perform(const Request& request) {
    if (m_handle == nullptr) return Failure{curl_easy_strerror(CURLE_FAILED_INIT)};
    // Reset drops the previous request's options but keeps the connection for reuse.
    curl_easy_reset(m_handle);

    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    for (const std::string& header : request.headers) {
        curl_slist* extended = curl_slist_append(headers.get(), header.c_str());
        if (extended == nullptr) return Failure{curl_easy_strerror(CURLE_OUT_OF_MEMORY)};
        headers.release();
        headers.reset(extended);
    }
    // Without this libcurl would add "Expect: 100-continue" to larger bodies and wait.
    if (request.body != nullptr) {
        curl_slist* extended = curl_slist_append(headers.get(), "Expect:");
        if (extended == nullptr) return Failure{curl_easy_strerror(CURLE_OUT_OF_MEMORY)};
        headers.release();
        headers.reset(extended);
    }

    HttpResponse response;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(m_handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_LIMIT, stalled_limit_bytes_per_second);
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_TIME, stalled_time_seconds);
    curl_easy_setopt(m_handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, &response.body);
    if (request.body != nullptr) {
        curl_easy_setopt(m_handle, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(m_handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    if (request.method != "GET" && request.method != "POST") {
        curl_easy_setopt(m_handle, CURLOPT_CUSTOMREQUEST, std::string(request.method).c_str());
    }

    const CURLcode code = curl_easy_perform(m_handle);
    curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &response.status);
    // The error buffer and the header list live on this stack frame only.
    curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, nullptr);
    if (code != CURLE_OK) {
        // A failure status whose body could not be read still fails as that status, with
        // an empty body; anything else is the transport failure itself.
        if (response.status >= 300) {
            response.body.clear();
            return response;
        }
        return Failure{error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code))};
    }
    return response;
}

}  // namespace daystack::google
