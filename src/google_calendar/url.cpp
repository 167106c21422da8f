#include "google_calendar/url.h"

#include <curl/curl.h>

#include <memory>

namespace daystack::google {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

Result<UrlHandle> parse(std::string_view text) {
    UrlHandle url(curl_url());
    if (!url) return Failure{curl_url_strerror(CURLUE_OUT_OF_MEMORY)};
    // Any scheme is accepted as long as the text is an absolute URL.
    const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) return Failure{curl_url_strerror(code)};
    return url;
}

// One part of the URL as written (not decoded); empty when the URL has none.
std::string part(CURLU* url, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
    std::unique_ptr<char, TextDeleter> owned(raw);
    return owned.get();
}

}  // namespace

Result<void> check_url(std::string_view url) {
    auto parsed = parse(url);
    if (!parsed) return parsed.failure();
    return {};
}

Result<std::string> url_query(std::string_view url) {
    auto parsed = parse(url);
    if (!parsed) return parsed.failure();
    return part(parsed.value().get(), CURLUPART_QUERY);
}

Result<std::string> url_with_path(std::string_view base, const std::vector<std::string>& segments,
                                  std::string_view query) {
    auto parsed = parse(base);
    if (!parsed) return parsed.failure();
    CURLU* url = parsed.value().get();
    const std::string scheme = part(url, CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https") return Failure{"URL 경로를 구성할 수 없습니다"};

    std::string path = part(url, CURLUPART_PATH);
    // A trailing empty segment (the bare "/" of a host address) is replaced, not kept.
    if (!path.empty() && path.back() == '/') path.pop_back();
    for (const std::string& segment : segments) path += "/" + segment;
    if (path.empty()) path = "/";

    // Put together here rather than by the parser, which would rewrite the escapes of
    // the segments in lower case.
    std::string whole = scheme + "://" + part(url, CURLUPART_HOST);
    if (const std::string port = part(url, CURLUPART_PORT); !port.empty()) whole += ":" + port;
    whole += path;
    if (!query.empty()) whole += "?" + std::string(query);
    return whole;
}

}  // namespace daystack::google
