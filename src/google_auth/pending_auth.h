#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace daystack::google {

// The connect attempt in progress: the PKCE verifier and the state of the last
// authorisation URL built. One lives for the whole run; only one attempt is pending at a
// time. The lock is held only to replace or take out the two values, never across a
// request or a file access.
struct PendingAuth {
    std::mutex lock;
    std::optional<std::string> code_verifier;
    std::optional<std::string> expected_state;
};

}  // namespace daystack::google
