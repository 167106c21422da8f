#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

typedef void CURL;

namespace daystack::google {

struct HttpResponse {
    long status = 0;
    std::string body;

    bool succeeded() const { return status >= 200 && status <= 299; }
};

// One HTTPS client (a libcurl easy handle) for the requests of one command, sent one after
// another so that later requests reuse the connection. A transport failure yields
// libcurl's description of it; any HTTP status, 4xx and 5xx included, is a response.
class HttpClient final {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    Result<HttpResponse> get(const std::string& url, std::string_view bearer);
    Result<HttpResponse> post_form(const std::string& url, const std::string& form);
    // POST or PATCH of a JSON body.
    Result<HttpResponse> send_json(std::string_view method, const std::string& url, std::string_view bearer,
                                   const std::string& body);
    Result<HttpResponse> remove(const std::string& url, std::string_view bearer);

private:
    struct Request;
    Result<HttpResponse> perform(const Request& request);

    CURL* m_handle = nullptr;
};

// The fixed text of a success answer that is not the JSON the host expects.
std::string undecodable_body(std::string_view detail);

}  // namespace daystack::google
