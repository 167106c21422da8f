#include "common/safe_write.h"

#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <cerrno>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace daystack {

namespace fs = std::filesystem;

namespace {

fs::path temporary_beside(const fs::path& path) {
    const quint64 random = QRandomGenerator::global()->generate64();
    return path.parent_path() /
           ("." + path.filename().string() + "." + QString::number(random, 36).toStdString() + ".tmp");
}

bool sync_to_disk(QFile& file) {
    if (!file.flush()) return false;
#if defined(_WIN32)
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// Carries an existing file's permissions over to the file that replaces it, as a save
// in place would have kept them.
void keep_permissions(const fs::path& from, QFile& to) {
    const QFile::Permissions old = QFile::permissions(QString::fromStdU16String(from.u16string()));
    if (old != QFile::Permissions()) to.setPermissions(old);
}

}  // namespace

std::string write_failure_reason(int error_number, const std::string& system_text) {
    switch (error_number) {
        case ENOSPC:
#if defined(EDQUOT)
        case EDQUOT:
#endif
            return std::string(kDiskFull);
        case EROFS:
        case EACCES:
        case EPERM:
            return std::string(kNotWritable);
        case ENOENT:
        case ENOTDIR:
#if defined(ENOTCONN)
        case ENOTCONN:
#endif
#if defined(ESTALE)
        case ESTALE:
#endif
#if defined(ENODEV)
        case ENODEV:
#endif
            return std::string(kFolderMissing);
        default:
            return system_text;
    }
}

bool is_temporary_file_name(std::string_view name) {
    return name.size() > 5 && name.front() == '.' && name.ends_with(".tmp");
}

Result<void> write_file_atomically(const fs::path& path, std::string_view bytes, FileAccess access,
                                   const BeforeRename& before_rename) {
    const fs::path temporary = temporary_beside(path);
    QFile file(QString::fromStdU16String(temporary.u16string()));
    // Unbuffered, so that a short write (a full disk) shows in what write() returns: a
    // buffered QFileDevice can lose it when it flushes, and the rename would then go ahead.
    // The system's error number is taken right after the call that failed, before anything
    // else can change it.
    const auto failed = [&file] {
        const int number = errno;
        return write_failure_reason(number, file.errorString().toStdString());
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) return Failure{failed()};
    auto abandon = [&](std::string message) -> Result<void> {
        file.close();
        file.remove();
        return Failure{std::move(message)};
    };
    // Set on the temporary file, which the rename then puts in place of the old one.
    if (access == FileAccess::owner_only) {
        if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) return abandon(failed());
    } else {
        keep_permissions(path, file);
    }
    // A short write is not an error yet; writing the rest then fails with the reason.
    while (!bytes.empty()) {
        const qint64 written = file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        if (written <= 0) return abandon(failed());
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (!sync_to_disk(file)) return abandon(failed());
    file.close();
    if (before_rename) {
        if (auto allowed = before_rename(temporary); !allowed) return abandon(allowed.error());
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) return abandon(write_failure_reason(error.value(), error.message()));
    return {};
}

}  // namespace daystack
