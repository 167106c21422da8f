#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace daystack {

// Replaces the file's content with `bytes` atomically: the bytes go to a temporary file
// in the same folder, are flushed to disk and the temporary file is then renamed over
// the old one. A failure at any point leaves the previous content as it was, and a
// reader never sees a partly written file. Every file the program writes goes through here.
// `owner_only` files (secrets) are readable and writable by their owner alone from the
// first byte written, whatever the previous file's permissions were.
enum class FileAccess { usual, owner_only };
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   FileAccess access = FileAccess::usual);

}  // namespace daystack
