/*
 * Holds the content folder in use and the reason a stored choice was refused, both under one
 * mutex. Folders gets a callback that asks the shared object on each call, so a later `set` also
 * reaches copies of Folders made earlier.
 */
#include "documents/content_folder.h"

#include "documents/document_store.h"

namespace daystack::documents {

std::optional<std::filesystem::path> ContentFolder::get() const {
    std::lock_guard lock(m_mutex);
    return m_folder;
}

void ContentFolder::set(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(m_mutex);
    m_folder = std::move(folder);
    m_problem.reset();
}

std::optional<ContentFolder::Problem> ContentFolder::problem() const {
    std::lock_guard lock(m_mutex);
    return m_problem;
}

void ContentFolder::take_stored_choice(const Folders& folders) {
    auto path = config_file_path(folders, "content_folder");
    if (!path) return;
    auto stored = read_document(path.value());
    if (!stored || !stored.value().is_object()) return;
    // A missing `path` reads as null and, like an empty one, leaves the current state alone.
    const json chosen = stored.value().value("path", json());
    if (!chosen.is_string() || chosen.get<std::string>().empty()) return;
    const std::filesystem::path folder = path_of_utf8(chosen.get<std::string>());
    std::lock_guard lock(m_mutex);
    if (auto problem = content_folder_problem(folder)) {
        // No folder is in use after a refusal; `problem` reports it until `set` clears it.
        m_folder.reset();
        m_problem = Problem{chosen.get<std::string>(), *problem};
        return;
    }
    m_folder = folder;
    m_problem.reset();
}

Folders with_content_folder(Folders folders, std::shared_ptr<ContentFolder> chosen) {
    folders.content_folder = [chosen] { return chosen->get(); };
    return folders;
}

}  // namespace daystack::documents
