#pragma once

#include "commands/command_registry.h"
#include "documents/folders.h"

namespace daystack::commands {

// Adds `greet`, the four named-document commands, the store backup commands and the Google commands to the table.
void add_app_commands(CommandRegistry& registry, const documents::Folders& folders);

}  // namespace daystack::commands
