#pragma once

#include <functional>
#include <memory>

#include "commands/command_registry.h"
#include "documents/content_folder.h"
#include "documents/content_store.h"
#include "documents/folders.h"

namespace daystack::commands {

// Adds `greet`, the four named-document commands, the store backup commands and the Google commands to the table.
void add_app_commands(CommandRegistry& registry, const documents::Folders& folders);
// The same over a content store the caller shares (with the folder watch).
void add_app_commands(CommandRegistry& registry, const documents::Folders& folders,
                      std::shared_ptr<documents::ContentStore> store);

// `content_folder_status`: the folder in use, a stored choice that could not be used, and
// what the default folder took meanwhile (`catchUp`) once the chosen one is back;
// `content_folder_caught_up` once the dock has merged that in.
void add_content_folder_commands(CommandRegistry& registry, const documents::Folders& folders,
                                 std::shared_ptr<documents::ContentFolder> chosen);

// Moves the store set to a folder the user chose (in the system's folder dialog: no page
// names the path). A folder without content documents gets copies of this computer's; one
// that holds some is used as it is, and this computer's documents come back as `previous`
// for the dock to merge in. The previous folder is left as it was. Runs on the documents'
// thread.
Result<json> move_content_folder(documents::ContentFolder& chosen, documents::ContentStore& store,
                                 const std::filesystem::path& folder);

}  // namespace daystack::commands
