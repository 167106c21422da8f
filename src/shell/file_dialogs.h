#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <set>

#include "common/result.h"

class QWidget;

namespace daystack::shell {

// One file type offered by a dialog: "Markdown" with the extensions { "md" }.
struct FileFilter {
    QString name;
    QStringList extensions;
};

struct FileDialogRequest {
    enum class Kind { open, save, folder };
    Kind kind = Kind::open;
    QString title;
    QString suggested_name;  // save dialogs only
    std::optional<FileFilter> filter;
};

// Receives the chosen path, or nothing when the dialog was cancelled.
using DialogDone = std::function<void(std::optional<QString>)>;

// Opens a file dialog over `parent` without blocking: the platform call that asked for it
// answers at once and `done` runs when the dialog closes.
void open_file_dialog(QWidget* parent, const FileDialogRequest& request, DialogDone done);

// The files a page may touch: only what the user picked for it in a dialog during this
// run, so a page (or a document shown in it) can never name a path of its own choosing.
class PickedFiles final {
public:
    void allow_read(const QString& path) { m_readable.insert(path); }
    void allow_write(const QString& path) { m_writable.insert(path); }

    // The file's bytes.
    Result<QByteArray> read(const QString& path) const;
    // Replaces the file's content with `bytes`.
    Result<void> write(const QString& path, const QByteArray& bytes) const;

private:
    std::set<QString> m_readable;
    std::set<QString> m_writable;
};

}  // namespace daystack::shell
