#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "documents/content_store.h"

namespace daystack::shell {

// Watches the store folder for changes made from outside the program (a file-sync engine
// bringing another computer's version) and announces each changed document.
//
// The folder itself is watched: sync engines replace a file by renaming a new one over it,
// or by deleting it and renaming one into place, and either ends a watch on the file. The
// documents are watched as well, for writers that rewrite a file in place, which the
// folder's events do not tell; after a look each watch is moved to the file there now.
// A slower poll stands in where events do not cover every change: a file system that
// others change from elsewhere (a network or FUSE folder), or a folder that could not be
// watched. On a local folder the watch costs nothing while nothing changes.
// A document that is missing or does not parse is being replaced: it is looked at again
// for a few seconds and never announced meanwhile. The looks run on the documents' own
// thread, in order with the reads and writes of the pages.
class FolderWatch final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FolderWatch)

public:
    using Run = std::function<void(std::function<void()>)>;
    using Announce = std::function<void(const QString& name)>;

    FolderWatch(std::shared_ptr<documents::ContentStore> store, Run on_documents_thread, Announce announce,
                QObject* parent = nullptr);
    ~FolderWatch() override;

    // Starts (or moves) the watch to the store folder in use; the documents there are
    // taken as they are now.
    void start();

private:
    void look();
    void looked(const QString& name, documents::ContentStore::Seen seen);
    // Watches the folder where it can, polling where events cannot tell every change.
    void watch_folder();
    void watch_documents();

    std::shared_ptr<documents::ContentStore> m_store;
    Run m_run;
    Announce m_announce;
    QFileSystemWatcher m_watcher;
    QTimer m_soon;  // gathers a burst of events into one look
    QTimer m_poll;
    QTimer m_retry;
    QString m_folder;
    // The folder around it, watched to hear of the folder moved away or made again.
    QString m_parent;
    // The folder's inode while it is watched (0 where it is not, or the system has none).
    quint64 m_folder_identity = 0;
    // The file each document's watch is on, by path (its inode where the system tells one).
    std::map<QString, quint64> m_watched;
    // Since when each document has been missing or unreadable.
    std::map<QString, qint64> m_unsettled_since;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The conflict copies the last look found (used on the documents' thread only).
    std::shared_ptr<std::set<std::string>> m_copies_seen = std::make_shared<std::set<std::string>>();
};

}  // namespace daystack::shell
