/*
 * Decides from the name alone whether a file is a conflict copy. The patterns must match the whole
 * name, and the first group of the one that does is the document's name.
 */
#include "documents/conflict_copies.h"

#include <regex>

namespace daystack::documents {

std::optional<std::string> conflict_copy_of(std::string_view file_name) {
    static const std::regex patterns[] = {
        std::regex(R"((calendar|memo|project)\.sync-conflict-\d{8}-\d{6}-[A-Z0-9]{7}\.json)"),
        std::regex(R"((calendar|memo|project) \(conflicted copy (?:.+ )?\d{4}-\d{2}-\d{2} \d{6}\)\.json)"),
        std::regex(R"((calendar|memo|project) \((?:.+'s )?conflicted copy \d{4}-\d{2}-\d{2}(?: \(\d+\))?\)\.json)"),
    };
    // The `.+` in two patterns would accept a separator, so such names are turned away first.
    if (file_name.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
    std::match_results<std::string_view::const_iterator> match;
    for (const auto& pattern : patterns) {
        if (std::regex_match(file_name.begin(), file_name.end(), match, pattern)) return match[1].str();
    }
    return std::nullopt;
}

}  // namespace daystack::documents
