#pragma once

#include <memory>

#include "commands/command_registry.h"
#include "google_auth/google_settings.h"
#include "google_auth/pending_auth.h"

namespace daystack::commands {

// Adds the ten Google commands. `pending` is the one connect attempt of the process.
void add_google_commands(CommandRegistry& registry, const google::GoogleContext& context,
                         std::shared_ptr<google::PendingAuth> pending);

}  // namespace daystack::commands
