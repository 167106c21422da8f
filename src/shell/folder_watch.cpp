#include "shell/folder_watch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStorageInfo>
#include <set>
#include <string>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include "documents/content_folder.h"

namespace daystack::shell {

namespace {

constexpr int kGatherMs = 100;
constexpr int kPollMs = 3000;
constexpr int kRetryMs = 300;
// How long a missing or broken document is taken to be in the middle of being replaced.
constexpr qint64 kUnsettledMs = 5000;

// File systems whose every change is made on this machine, so that the watch hears of it.
// Network and FUSE file systems (a share, a cloud drive's mount) change from elsewhere
// without an event, and one not named here is taken to be such a one.
bool events_cover(const QString& folder) {
    static const std::set<QByteArray> local{"apfs",     "btrfs", "exfat", "ext2",    "ext3",    "ext4",
                                            "f2fs",     "fat",   "fat32", "hfs",     "hfsplus", "jfs",
                                            "nilfs2",   "ntfs",  "ntfs3", "overlay", "ramfs",   "refs",
                                            "reiserfs", "tmpfs", "vfat",  "xfs",     "zfs",     "bcachefs"};
    const QStorageInfo storage(folder);
    return storage.isValid() && local.count(storage.fileSystemType().toLower()) != 0;
}

// What tells one file from another at the same path: its inode where the system has one.
quint64 file_identity(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat facts {};
    if (::stat(QFile::encodeName(path).constData(), &facts) == 0) return static_cast<quint64>(facts.st_ino);
#else
    Q_UNUSED(path);
#endif
    return 0;
}

}  // namespace

FolderWatch::FolderWatch(std::shared_ptr<documents::ContentStore> store, Run on_documents_thread, Announce announce,
                         QObject* parent)
    : QObject(parent),
      m_store(std::move(store)),
      m_run(std::move(on_documents_thread)),
      m_announce(std::move(announce)) {
    m_soon.setSingleShot(true);
    m_soon.setInterval(kGatherMs);
    m_poll.setInterval(kPollMs);
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString& path) {
        // Of the folder around it, only news of the folder itself: moved away or made again.
        if (path == m_parent && file_identity(m_folder) == m_folder_identity) return;
        if (path == m_parent) watch_folder();
        m_soon.start();
    });
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { m_soon.start(); });
    connect(&m_soon, &QTimer::timeout, this, &FolderWatch::look);
    connect(&m_poll, &QTimer::timeout, this, &FolderWatch::look);
    connect(&m_retry, &QTimer::timeout, this, &FolderWatch::look);
}

// Jobs and queued calls may outlive this object; they share the flag and skip looked once it is
// false.
FolderWatch::~FolderWatch() { *m_alive = false; }

void FolderWatch::start() {
    if (!m_watcher.directories().isEmpty()) m_watcher.removePaths(m_watcher.directories());
    m_parent.clear();
    if (!m_watcher.files().isEmpty()) m_watcher.removePaths(m_watcher.files());
    m_watched.clear();
    m_folder.clear();
    m_unsettled_since.clear();
    auto folder = documents::store_folder(m_store->folders());
    if (folder) {
        std::error_code error;
        std::filesystem::create_directories(folder.value(), error);
        m_folder = QString::fromStdU16String(folder.value().u16string());
    }
    watch_folder();
    // The first look only learns what is there.
    look();
}

void FolderWatch::watch_folder() {
    if (m_folder.isEmpty()) return;
    // The watch on a folder follows it when it is moved away, so a folder made again at its
    // path (a restored copy, a disk mounted again) is heard of from the folder around it.
    const QString parent = QFileInfo(m_folder).absolutePath();
    if (parent != m_folder && parent != m_parent) {
        if (!m_parent.isEmpty()) m_watcher.removePath(m_parent);
        m_parent = m_watcher.addPath(parent) ? parent : QString();
    }
    if (m_watcher.directories().contains(m_folder)) m_watcher.removePath(m_folder);
    const bool watched = m_watcher.addPath(m_folder);
    m_folder_identity = watched ? file_identity(m_folder) : 0;
    if (watched && events_cover(m_folder)) {
        m_poll.stop();
    } else {
        m_poll.start();
    }
}

void FolderWatch::watch_documents() {
    if (m_folder.isEmpty()) return;
    // A folder gone a moment ago: the poll looks until it can be watched again.
    if (!m_watcher.directories().contains(m_folder) || file_identity(m_folder) != m_folder_identity) watch_folder();
    const QStringList watched = m_watcher.files();
    for (const char* name : documents::kContentDocuments) {
        const QString path = QDir(m_folder).filePath(QLatin1String(name) + QLatin1String(".json"));
        const quint64 identity = file_identity(path);
        const auto found = m_watched.find(path);
        const bool current = watched.contains(path) && found != m_watched.end() && found->second == identity;
        if (current || !QFileInfo::exists(path)) continue;
        // The watch is on the file this one replaced, or on none.
        if (watched.contains(path)) m_watcher.removePath(path);
        if (m_watcher.addPath(path)) m_watched[path] = identity;
    }
}

void FolderWatch::look() {
    auto store = m_store;
    auto alive = m_alive;
    auto copies_seen = m_copies_seen;
    QPointer<FolderWatch> self(this);
    m_run([store, alive, self, copies_seen] {
        // Conflict copies not seen before (one that cannot be merged is not announced again).
        std::set<std::string> with_copies;
        std::set<std::string> copies_now;
        for (const auto& copy : store->conflict_copies()) {
            copies_now.insert(copy.file);
            if (copies_seen->count(copy.file) == 0) with_copies.insert(copy.name);
        }
        *copies_seen = std::move(copies_now);
        for (const char* name : documents::kContentDocuments) {
            auto seen = store->check(name);
            // A conflict copy beside a document is news too: the dock merges it in.
            if (seen == documents::ContentStore::Seen::unchanged && with_copies.count(name) != 0) {
                seen = documents::ContentStore::Seen::changed;
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [alive, self, name = QString::fromLatin1(name), seen] {
                    if (*alive && self) self->looked(name, seen);
                },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive, self] {
                if (*alive && self) self->watch_documents();
            },
            Qt::QueuedConnection);
    });
}

void FolderWatch::looked(const QString& name, documents::ContentStore::Seen seen) {
    using Seen = documents::ContentStore::Seen;
    if (seen == Seen::missing || seen == Seen::unreadable) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // try_emplace keeps the first time, so repeated failures do not extend the wait. For a
        // document missing since 1000 ms, a look at 5900 can still arm a retry, but one at 6000
        // cannot; later looks come from the poll or folder events.
        const qint64 since = m_unsettled_since.try_emplace(name, now).first->second;
        if (now - since < kUnsettledMs && !m_retry.isActive()) m_retry.start();
        return;
    }
    m_unsettled_since.erase(name);
    if (seen == Seen::changed) m_announce(name);
}

}  // namespace daystack::shell
