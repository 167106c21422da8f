#pragma once

#include "commands/command_registry.h"
#include <functional>
#include <memory>

#include "documents/content_folder.h"
#include "documents/content_store.h"
#include "documents/folders.h"

namespace daystack::commands {

// Adds `greet`, the four named-document commands, the store backup commands and the Google commands to the table.
void add_app_commands(CommandRegistry& registry, const documents::Folders& folders);
// The same over a content store the caller shares (with the folder watch).
void add_app_commands(CommandRegistry& registry, const documents::Folders& folders,
                      std::shared_ptr<documents::ContentStore> store);

// `content_folder_status` and `content_folder_set`; `changed` runs once the store set moved.
void add_content_folder_commands(CommandRegistry& registry, std::shared_ptr<documents::ContentFolder> chosen,
                                 std::shared_ptr<documents::ContentStore> store, std::function<void()> changed);

}  // namespace daystack::commands
