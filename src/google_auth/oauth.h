#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "google_auth/google_settings.h"
#include "google_auth/pending_auth.h"

// The Google account connection: OAuth 2.0 for an installed application with PKCE and a
// loopback redirect, the token record and its refresh, revocation and the e-mail lookup.
namespace daystack::google {

// Starts a connect attempt (replacing any pending one) and yields the consent page's URL
// for a redirect to http://127.0.0.1:{port}/.
Result<std::string> build_auth_url(const GoogleContext& context, PendingAuth& pending, int port);

// Finishes the pending attempt with the URL the browser was redirected to: checks the
// state, exchanges the code and stores the token record.
Result<void> complete_connect(const GoogleContext& context, PendingAuth& pending, std::string_view redirect_url,
                              int port);

// An access token not within 60 seconds of expiry, refreshed and saved when needed.
Result<std::string> valid_access_token(const GoogleContext& context);

// Revokes the refresh token (whatever Google answers) and deletes the token record.
Result<void> disconnect(const GoogleContext& context);

// The connected account's e-mail address.
Result<std::string> user_email(const GoogleContext& context);

}  // namespace daystack::google
