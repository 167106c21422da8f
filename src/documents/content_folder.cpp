/*
 * Keeps the chosen content folder behind one mutex and works out what the default folder gained
 * while the chosen one was unusable. At start-up the stored choice is either taken or set aside
 * with a reason, and a fall-back writes a record of the default folder's documents. A later start
 * that can use the folder compares that record with the documents as they are now and holds the
 * differences for the page. The record stays on disk until those differences are reported merged,
 * or until there are none.
 */
#include "documents/content_folder.h"

#include "documents/document_store.h"

namespace daystack::documents {

namespace {

constexpr std::string_view kAway = "content_folder_away";

// The default folder's content documents as they are now; null for one that is not there
// or cannot be read (it is then neither a base nor merged).
json default_documents(const Folders& folders) {
    json documents = json::object();
    for (const char* name : kContentDocuments) {
        auto path = store_file_path(folders, name);
        auto value = path ? read_document(path.value()) : Result<json>(path.failure());
        documents[name] = value ? value.value() : json(nullptr);
    }
    return documents;
}

// The record of a fall-back to the default folder, when it is of this chosen folder.
std::optional<json> away_from(const Folders& folders, const std::string& chosen) {
    auto path = config_file_path(folders, kAway);
    if (!path) return std::nullopt;
    auto away = read_document(path.value());
    if (!away || !away.value().is_object() || away.value().value("path", json()) != chosen) return std::nullopt;
    return away.value();
}

}  // namespace

std::optional<std::filesystem::path> ContentFolder::get() const {
    std::lock_guard lock(m_mutex);
    return m_folder;
}

// Changes only the state in memory: the stored choice, the fall-back record and any pending
// catch-up stay as they are.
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
    const json chosen = stored.value().value("path", json());
    if (!chosen.is_string() || chosen.get<std::string>().empty()) return;
    const std::filesystem::path folder = path_of_utf8(chosen.get<std::string>());
    const std::string chosen_text = chosen.get<std::string>();
    // Held through the file work below, so other threads see the folder, problem and catch-up
    // change together. The mutex is not recursive: `folders` must not lead back to get() on this
    // object.
    std::lock_guard lock(m_mutex);
    m_catch_up = nullptr;
    const auto away = away_from(folders, chosen_text);
    if (auto problem = content_folder_problem(folder)) {
        m_folder.reset();
        m_problem = Problem{chosen_text, *problem};
        // The base is the default folder as the first start without the chosen one found
        // it; later starts while it is still away keep that one.
        auto away_path = config_file_path(folders, kAway);
        if (!away && away_path) {
            (void)write_document(away_path.value(), json{{"path", chosen_text}, {"bases", default_documents(folders)}});
        }
        return;
    }
    m_folder = folder;
    m_problem.reset();
    if (!away) return;
    const json bases = away->value("bases", json::object());
    const json now = default_documents(folders);
    json changes = json::object();
    for (const char* name : kContentDocuments) {
        const json base = bases.is_object() ? bases.value(name, json()) : json();
        // With base A and B now, the entry is base A, ours B; with A still there, none. A document
        // that was absent at the fall-back gets a null base, and one that is absent now is left
        // out, so a deletion is not handed on.
        if (!now[name].is_null() && now[name] != base) changes[name] = json{{"base", base}, {"ours", now[name]}};
    }
    // The record is left on disk here, so a restart before the merge works the changes out again.
    if (!changes.empty()) {
        m_catch_up = std::move(changes);
        return;
    }
    if (auto away_path = config_file_path(folders, kAway)) {
        std::error_code error;
        std::filesystem::remove(away_path.value(), error);
    }
}

json ContentFolder::catch_up() const {
    std::lock_guard lock(m_mutex);
    return m_catch_up;
}

Result<void> ContentFolder::forget_away(const Folders& folders) {
    std::lock_guard lock(m_mutex);
    m_catch_up = nullptr;
    auto path = config_file_path(folders, kAway);
    if (!path) return path.failure();
    std::error_code error;
    // Removing a file that is not there sets no error, so a repeated call succeeds.
    std::filesystem::remove(path.value(), error);
    if (error) return Failure{"콘텐츠 폴더 기록을 지우지 못했습니다: " + error.message()};
    return {};
}

Folders with_content_folder(Folders folders, std::shared_ptr<ContentFolder> chosen) {
    // Asks at each call, so a later set() reaches every copy of these folders; the captured
    // pointer keeps the choice alive.
    folders.content_folder = [chosen] { return chosen->get(); };
    return folders;
}

}  // namespace daystack::documents
