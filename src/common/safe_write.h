#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.h"

namespace daystack {

// Replaces the file's content with `bytes` atomically: the bytes go to a temporary file
// in the same folder, are flushed to disk and the temporary file is then renamed over
// the old one. A failure at any point leaves the previous content as it was, and a
// reader never sees a partly written file. Every file the program writes goes through here.
// `owner_only` files (secrets) are readable and writable by their owner alone from the
// first byte written, whatever the previous file's permissions were.
//
// The temporary file is named `.{file name}.{random}.tmp`: a file-sync engine carrying the
// folder, and the program's own folder watch, recognise it and pass it over.
//
// `before_rename`, when given, runs once the new bytes are safely on disk in the temporary
// file it is given, just before they replace the old file: a failure it yields stops the write and leaves the old file.
enum class FileAccess { usual, owner_only };
using BeforeRename = std::function<Result<void>(const std::filesystem::path& temporary)>;
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   FileAccess access = FileAccess::usual, const BeforeRename& before_rename = nullptr);

// The reason a write failed, from the system's error number: in the program's own words
// where it is one a person can act on (a full disk, a folder that cannot be written or is
// not there), else the system's own text.
inline constexpr std::string_view kDiskFull = "디스크 공간이 부족합니다";
inline constexpr std::string_view kNotWritable = "폴더에 쓸 수 없습니다";
inline constexpr std::string_view kFolderMissing = "폴더를 찾을 수 없습니다";
std::string write_failure_reason(int error_number, const std::string& system_text);

// Whether a file name is one of the temporary files above.
bool is_temporary_file_name(std::string_view name);

}  // namespace daystack
