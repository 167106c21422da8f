#pragma once

#include "commands/command_registry.h"
#include "documents/folders.h"

namespace daystack::commands {

// Adds `greet` and the four named-document commands to the table.
void add_app_commands(CommandRegistry& registry, const documents::Folders& folders);

}  // namespace daystack::commands
