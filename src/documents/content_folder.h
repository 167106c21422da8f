#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "documents/document_store.h"
#include "documents/folders.h"

namespace daystack::documents {

// The store documents a content folder holds.
inline constexpr const char* kContentDocuments[] = {"calendar", "memo", "project"};

// The content folder in use, shared by the documents' thread and the window thread. The
// choice is the config document `content_folder`, `{"path": "<absolute folder>"}`; it is
// taken at start-up only when the folder is there and may be written.
//
// While the chosen folder cannot be used the app writes to the default folder. The start
// that falls back keeps the default folder's documents as they stood then (config document
// `content_folder_away`); the first start that finds the folder back hands what changed
// since, with that base, to the page, which merges it into the chosen folder.
class ContentFolder final {
public:
    std::optional<std::filesystem::path> get() const;
    void set(std::optional<std::filesystem::path> folder);

    // A stored choice that could not be used at start-up: the folder and why.
    struct Problem {
        std::string path;
        std::string reason;
    };
    std::optional<Problem> problem() const;

    // Reads the stored choice and takes it when it can be used. `folders` are the usual
    // ones, without a content folder.
    void take_stored_choice(const Folders& folders);

    // What was written to the default folder while the chosen one was away, by document:
    // `{name: {"base": <as it stood when the app fell back>, "ours": <now>}}`; null when
    // there is nothing to merge.
    json catch_up() const;
    // What the default folder held is in the chosen folder now (the catch-up was merged,
    // or a folder was chosen anew): it is not handed out again.
    Result<void> forget_away(const Folders& folders);

private:
    mutable std::mutex m_mutex;
    std::optional<std::filesystem::path> m_folder;
    std::optional<Problem> m_problem;
    json m_catch_up;
};

// The folders with the content folder's choice in them.
Folders with_content_folder(Folders folders, std::shared_ptr<ContentFolder> chosen);

}  // namespace daystack::documents
