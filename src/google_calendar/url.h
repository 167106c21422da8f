#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

// Absolute URLs, read with libcurl's URL parser; failures carry the parser's own text.
namespace daystack::google {

// The raw (still encoded) query of an absolute URL; empty when it has none.
Result<std::string> url_query(std::string_view url);

// Checks that `url` parses as an absolute URL.
Result<void> check_url(std::string_view url);

// `base` with the given path segments appended (each one already encoded as a single
// segment) and `query` (already encoded; none when empty) in place of any query.
// A base that is not an http or https address cannot take path segments.
Result<std::string> url_with_path(std::string_view base, const std::vector<std::string>& segments,
                                  std::string_view query = {});

}  // namespace daystack::google
