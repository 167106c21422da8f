#include "shell/folder_watch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <set>
#include <string>

#include "documents/content_folder.h"

namespace daystack::shell {

namespace {

constexpr int kGatherMs = 100;
constexpr int kPollMs = 3000;
constexpr int kRetryMs = 300;
// How long a missing or broken document is taken to be in the middle of being replaced.
constexpr qint64 kUnsettledMs = 5000;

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
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_soon.start(); });
    connect(&m_soon, &QTimer::timeout, this, &FolderWatch::look);
    connect(&m_poll, &QTimer::timeout, this, &FolderWatch::look);
    connect(&m_retry, &QTimer::timeout, this, &FolderWatch::look);
}

FolderWatch::~FolderWatch() { *m_alive = false; }

void FolderWatch::start() {
    if (!m_watcher.directories().isEmpty()) m_watcher.removePaths(m_watcher.directories());
    m_unsettled_since.clear();
    auto folder = documents::store_folder(m_store->folders());
    if (folder) {
        std::error_code error;
        std::filesystem::create_directories(folder.value(), error);
        m_watcher.addPath(QString::fromStdU16String(folder.value().u16string()));
    }
    // The first look only learns what is there.
    look();
    m_poll.start();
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
    });
}

void FolderWatch::looked(const QString& name, documents::ContentStore::Seen seen) {
    using Seen = documents::ContentStore::Seen;
    if (seen == Seen::missing || seen == Seen::unreadable) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 since = m_unsettled_since.try_emplace(name, now).first->second;
        if (now - since < kUnsettledMs && !m_retry.isActive()) m_retry.start();
        return;
    }
    m_unsettled_since.erase(name);
    if (seen == Seen::changed) m_announce(name);
}

}  // namespace daystack::shell
