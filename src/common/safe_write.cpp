#include "common/safe_write.h"

#include <QSaveFile>
#include <QString>

namespace daystack {

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, FileAccess access) {
    QSaveFile file(QString::fromStdU16String(path.u16string()));
    // Unbuffered, so that a short write (a full disk) shows in what write() returns: a
    // buffered QFileDevice can lose it when it flushes, and commit() would then succeed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return Failure{file.errorString().toStdString()};
    // Applies to the temporary file, which the rename then puts in place of the old one.
    if (access == FileAccess::owner_only && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const std::string message = file.errorString().toStdString();
        file.cancelWriting();
        return Failure{message};
    }
    // A short write is not an error yet; writing the rest then fails with the reason.
    while (!bytes.empty()) {
        const qint64 written = file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        if (written <= 0) {
            const std::string message = file.errorString().toStdString();
            file.cancelWriting();
            return Failure{message};
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // commit() flushes, syncs and renames; on failure the temporary file is removed.
    if (!file.commit()) return Failure{file.errorString().toStdString()};
    return {};
}

}  // namespace daystack
