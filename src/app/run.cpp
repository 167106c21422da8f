#include "app/run.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QQuickWindow>
#include <QThread>
#include <QThreadPool>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "app/app_context.h"
#include "app/single_instance.h"
#include "commands/app_commands.h"
#include "common/product.h"
#include "common/serial_executor.h"
#include "documents/content_folder.h"
#include "documents/content_store.h"
#include "documents/folders.h"
#include "google_calendar/retry.h"
#include "shell/app_scheme.h"
#include "shell/folder_watch.h"
#include "shell/shell.h"

namespace daystack {

namespace {

constexpr unsigned kContextStackBytes = 8u * 1024u * 1024u;

// Chromium's switches for the app's pages, after any the user gives.
void set_chromium_flags() {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Tool windows sit hidden most of the time, yet must handle events and run pending
    // saves promptly; Chromium would otherwise throttle the timers of hidden pages.
    flags +=
        " --disable-background-timer-throttling --disable-renderer-backgrounding"
        " --disable-backgrounding-occluded-windows";
    // Every page comes from the one app origin: one page process per profile serves its
    // windows instead of one each (a renderer costs tens of megabytes): one for the dock, one
    // for the tool windows (see Shell). If it dies, each of its windows reloads its page.
    flags += " --process-per-site";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}

// With Chromium's GPU use off (virtual displays, machines without working drivers) the pages
// are drawn in software already. Handing their frames to an OpenGL scene graph then only
// emulates OpenGL on the processor: a GL driver stack loaded at start-up, and tens of
// megabytes that each window keeps after it was shown once. Qt Quick's own software
// renderer shows the same frames without either. A backend the user chose is left as it is.
void choose_scene_graph_backend(const QByteArray& chromium_flags) {
    const bool gpu_off = chromium_flags.split(' ').contains(QByteArrayLiteral("--disable-gpu"));
    const bool user_chose =
        qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND");
    if (gpu_off && !user_chose) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

QIcon application_icon() {
    QIcon icon;
    for (const char* size : {"32x32", "128x128", "128x128@2x", "256x256"}) {
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(QLatin1String(size)));
    }
    return icon;
}

QString single_instance_key() {
    auto base = documents::user_config_base();
    const QString folder = base ? QString::fromStdU16String(base.value().u16string()) : QDir::homePath();
    return SingleInstance::key_for(QString::fromLatin1(product::identifier), folder);
}

enum class ContextOutcome { built, thread_not_started, panicked };

// The context is built on a thread of its own with a large stack, as the program
// has always done; the caller waits for it.
ContextOutcome build_context_on_large_stack(std::optional<AppContext>& context) {
    bool ran = false;
    bool panicked = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        ran = true;
        try {
            context = build_app_context();
        } catch (...) {
            panicked = true;
        }
    }));
    thread->setStackSize(kContextStackBytes);
    thread->start();
    thread->wait();
    if (!ran) return ContextOutcome::thread_not_started;
    return panicked ? ContextOutcome::panicked : ContextOutcome::built;
}

}  // namespace

int run(int argc, char** argv) {
    shell::register_app_scheme();
    set_chromium_flags();
    choose_scene_graph_backend(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(product::name));
    QApplication::setApplicationVersion(QString::fromLatin1(product::version));
    QApplication::setOrganizationName(QString::fromLatin1(product::company));
    // Ties the windows to the installed menu entry (Wayland's app id names it).
    QApplication::setDesktopFileName(QString::fromLatin1(product::identifier));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(application_icon());

    // 1. One running copy: a later launch hands over and ends here.
    SingleInstance instance(single_instance_key());
    if (instance.hand_over_to_running_copy(QApplication::arguments(), QDir::currentPath())) return 0;

    // 2. The command table. Background commands (Google's) mostly wait: on the network, or
    // between the retries of a request that failed in passing. They get a pool of their own,
    // wider than the processor count, so that a few waiting retries hold up no other call.
    // The document commands have a thread of their own that runs them in order.
    auto background_pool = std::make_unique<QThreadPool>();
    background_pool->setMaxThreadCount(16);
    SerialExecutor documents_thread;
    commands::CommandRegistry registry(
        [pool = background_pool.get()](std::function<void()> work) { pool->start(work); },
        [&documents_thread](std::function<void()> work) { documents_thread.run(std::move(work)); });
    // The content folder the user chose, when it can be used; otherwise the usual folders,
    // and the dock says why (content_folder_status).
    auto content_folder = std::make_shared<documents::ContentFolder>();
    content_folder->take_stored_choice(documents::system_folders());
    const documents::Folders folders = documents::with_content_folder(documents::system_folders(), content_folder);
    auto content = std::make_shared<documents::ContentStore>(folders);
    commands::add_app_commands(registry, folders, content);
    commands::add_content_folder_commands(registry, folders, content_folder);

    // 3. The fixed configuration.
    std::optional<AppContext> context;
    switch (build_context_on_large_stack(context)) {
        case ContextOutcome::thread_not_started:
            std::cerr << "unable to create thread with 8MiB stack\n";
            return EXIT_FAILURE;
        case ContextOutcome::panicked:
            std::cerr << "building the generated context panicked\n";
            return 101;
        case ContextOutcome::built:
            break;
    }

    // 4. The application and its declared window.
    shell::Shell shell(std::move(*context), registry);
    if (!instance.listen([&shell] { shell.activate_dock(); })) {
        std::cerr << "warning: later launches cannot reach this copy; the single-instance guard is not listening\n";
    }
    if (auto dock = shell.create_window(shell.context().main_window); !dock) {
        std::cerr << "error while building the application: " << dock.error() << '\n';
        return EXIT_FAILURE;
    }
    // Changes that come into the store folder from outside reach the pages as
    // `app://store-changed` from `folder`.
    shell::FolderWatch watch(
        content, [&documents_thread](std::function<void()> work) { documents_thread.run(std::move(work)); },
        [&shell](const QString& name) {
            const commands::json payload{{"name", name.toStdString()}, {"by", "folder"}};
            shell.emit_event(QStringLiteral("app://store-changed"), QString::fromStdString(payload.dump()),
                             std::nullopt);
        });
    watch.start();
    shell.set_content_folder_mover([&, content_folder, content](const QString& folder, auto done) {
        documents_thread.run([&, content_folder, content, folder, done] {
            auto moved =
                commands::move_content_folder(*content_folder, *content, documents::path_of_utf8(folder.toStdString()));
            QMetaObject::invokeMethod(QCoreApplication::instance(), [&watch, &shell, moved, done] {
                if (moved) {
                    watch.start();
                    // Every window reads its document from the new folder.
                    for (const char* name : documents::kContentDocuments) {
                        const commands::json payload{{"name", name}, {"by", "folder"}};
                        shell.emit_event(QStringLiteral("app://store-changed"), QString::fromStdString(payload.dump()),
                                         std::nullopt);
                    }
                }
                done(moved);
            });
        });
    });

    // 5. Run until the UI asks to quit.
    const int status = QApplication::exec();
    // Saves already sent land before the program ends, whether or not their page heard back.
    documents_thread.wait_until_idle();
    // The versions this computer had in its documents, for the merges of the next start.
    documents_thread.run([&content] { content->keep_histories(); });
    documents_thread.wait_until_idle();
    // Background work still running (a slow network request) may not hold the exit up for
    // long; a request waiting to be retried gives up at once.
    google::stop_retry_waits();
    if (!background_pool->waitForDone(3000)) (void)background_pool.release();
    return status;
}

}  // namespace daystack
