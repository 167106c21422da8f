/*
 * Shows open, save and folder dialogs and does the file reads and writes that depend on what was
 * picked. open_file_dialog only reports the path to its callback; it grants nothing itself.
 * PickedFiles refuses a path until allow_read or allow_write has entered it, so that call must
 * come before the read or write. The two permissions are separate.
 */
#include "shell/file_dialogs.h"

#include <QFile>
#include <QFileDialog>

#include "common/safe_write.h"

namespace daystack::shell {

namespace {

// The name "Markdown" with { "md", "txt" } becomes "Markdown (*.md *.txt)", so extensions are
// given without a dot.
QString name_filter(const FileFilter& filter) {
    QStringList patterns;
    for (const QString& extension : filter.extensions) patterns << QStringLiteral("*.") + extension;
    return filter.name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

std::string not_picked(const QString& path) { return "선택하지 않은 파일은 열 수 없습니다: " + path.toStdString(); }

}  // namespace

void open_file_dialog(QWidget* parent, const FileDialogRequest& request, DialogDone done) {
    auto* dialog = new QFileDialog(parent, request.title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    // Desktop portals on Linux cannot place a dialog over a frameless tool window and do
    // not exist at all without a desktop; Qt's own dialog behaves the same everywhere.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
#endif
    if (request.filter) {
        dialog->setNameFilter(name_filter(*request.filter));
        // The first extension completes a name typed without one: with { "md" }, "notes" becomes
        // "notes.md".
        if (!request.filter->extensions.isEmpty()) dialog->setDefaultSuffix(request.filter->extensions.front());
    }
    if (request.kind == FileDialogRequest::Kind::folder) {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else if (request.kind == FileDialogRequest::Kind::open) {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        if (!request.suggested_name.isEmpty()) dialog->selectFile(request.suggested_name);
    }
    // The finished signal covers both accepting and cancelling, so either outcome reaches `done`.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && chosen.size() == 1) {
            done(chosen.front());
        } else {
            done(std::nullopt);
        }
    });
    dialog->open();
}

Result<QByteArray> PickedFiles::read(const QString& path) const {
    // Paths are compared as exact strings; another spelling of the same file is refused.
    if (m_readable.count(path) == 0) return Failure{not_picked(path)};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return Failure{file.errorString().toStdString()};
    QByteArray bytes = file.readAll();
    // readAll can return partial bytes when reading fails, so the error state is checked before
    // they are passed on.
    if (file.error() != QFileDevice::NoError) return Failure{file.errorString().toStdString()};
    return bytes;
}

Result<void> PickedFiles::write(const QString& path, const QByteArray& bytes) const {
    if (m_writable.count(path) == 0) return Failure{not_picked(path)};
    return write_file_atomically(path.toStdU16String(), std::string_view(bytes.constData(), bytes.size()));
}

}  // namespace daystack::shell
