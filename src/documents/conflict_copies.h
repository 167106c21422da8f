#pragma once

#include <optional>
#include <string>
#include <string_view>

// The copies a file-sync engine leaves beside a document when two computers changed it at
// once, recognised by the engines' own name patterns:
//   Syncthing           memo.sync-conflict-20261215-101010-ABCDEFG.json
//   Nextcloud/ownCloud  memo (conflicted copy 2026-12-15 101010).json
//   Dropbox             memo (someone's conflicted copy 2026-12-15).json, memo (conflicted copy 2026-12-15 (1)).json
namespace daystack::documents {

// The store document the file is a conflict copy of (`calendar`, `memo` or `project`), or
// nothing for any other name.
std::optional<std::string> conflict_copy_of(std::string_view file_name);

}  // namespace daystack::documents
