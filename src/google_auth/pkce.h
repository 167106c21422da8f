#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace daystack::google {

// URL-safe base64 without padding.
std::string base64url(std::string_view bytes);

// 48 bytes from the operating system's secure random source, base64url-encoded: 64
// characters. Used for the PKCE verifier and for the state.
Result<std::string> random_token();

// The S256 challenge of a verifier: base64url of the SHA-256 of its text (43 characters).
std::string code_challenge(std::string_view verifier);

}  // namespace daystack::google
