#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "documents/folders.h"

namespace daystack::documents {

// The content folder in use, shared by the documents' thread and the window thread. The
// choice is the config document `content_folder`, `{"path": "<absolute folder>"}`; it is
// taken at start-up only when the folder is there and may be written.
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

    // Reads the stored choice and takes it when it can be used.
    void take_stored_choice(const Folders& folders);

private:
    mutable std::mutex m_mutex;
    std::optional<std::filesystem::path> m_folder;
    std::optional<Problem> m_problem;
};

// The folders with the content folder's choice in them.
Folders with_content_folder(Folders folders, std::shared_ptr<ContentFolder> chosen);

}  // namespace daystack::documents
