#include "google_calendar/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <thread>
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

// Keeps the Retry-After header of the final answer (headers of every answer pass through).
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* target) {
    auto& response = *static_cast<HttpResponse*>(target);
    const std::string_view line(data, size * count);
    constexpr std::string_view name = "retry-after:";
    if (line.size() > name.size()) {
        bool matches = true;
        for (std::size_t i = 0; i < name.size() && matches; ++i)
            matches = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i]))) == name[i];
        if (matches) {
            std::string value(line.substr(name.size()));
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
            response.retry_after = std::move(value);
        }
    }
    // A new status line starts another answer (a redirect, an interim 100).
    if (line.rfind("HTTP/", 0) == 0) response.retry_after.reset();
    return size * count;
}

// Failures of the connection that may pass: no route or name yet, a reset or a dropped
// answer, a time-out. A malformed address or an unsupported protocol never will.
bool is_transient_transport(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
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
    Settle settle = {};
};

HttpClient::HttpClient(RetryPolicy policy, std::optional<SteadyTime> deadline)
    : m_policy(std::move(policy)),
      m_deadline(deadline.value_or(std::chrono::steady_clock::now() + m_policy.command_budget)) {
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
                                           const std::string& body, Settle settle) {
    return perform({method,
                    url,
                    {"Authorization: Bearer " + std::string(bearer), "Content-Type: application/json"},
                    &body,
                    std::move(settle)});
}

Result<HttpResponse> HttpClient::remove(const std::string& url, std::string_view bearer) {
    return perform({"DELETE", url, {"Authorization: Bearer " + std::string(bearer)}});
}

Result<HttpResponse> HttpClient::get_once(const std::string& url, std::string_view bearer) {
    return perform_once({"GET", url, {"Authorization: Bearer " + std::string(bearer)}});
}

std::optional<Milliseconds> HttpClient::retry_wait(const Result<HttpResponse>& answer, int tries) const {
    if (tries >= m_policy.max_tries) return std::nullopt;
    if (answer) {
        const HttpResponse& response = answer.value();
        if (!is_transient_status(response.status, response.body)) return std::nullopt;
        if (response.retry_after) {
            if (const auto asked = parse_retry_after(*response.retry_after, std::chrono::system_clock::now()))
                return std::min(*asked, m_policy.max_retry_after);
        }
    } else if (!m_transient_failure) {
        return std::nullopt;
    }
    return backoff_delay(m_policy, tries, m_policy.random());
}

Result<HttpResponse> HttpClient::perform(const Request& request) {
    for (int tries = 1;; ++tries) {
        Result<HttpResponse> answer = perform_once(request);
        const auto wait = retry_wait(answer, tries);
        if (!wait || std::chrono::steady_clock::now() + *wait > m_deadline) return answer;
        m_policy.sleep(*wait);
        if (retry_waits_stopped()) return answer;
        if (request.settle) {
            if (auto settled = request.settle(*this)) return std::move(*settled);
        }
    }
}

Result<HttpResponse> HttpClient::perform_once(const Request& request) {
    m_transient_failure = false;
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
    curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, read_header);
    curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, &response);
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
        m_transient_failure = is_transient_transport(code);
        return Failure{error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code))};
    }
    return response;
}

}  // namespace daystack::google
