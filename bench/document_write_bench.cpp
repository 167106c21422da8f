// The cost of saving a 1 MB document through the `write_store` command, as a page sends
// it (arguments text in, checked, formatted, written atomically), against writing the
// same bytes with write, fsync and rename. The command runs inline here; in the program it
// runs on the documents' own thread.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/app_commands.h"
#include "commands/command_registry.h"
#include "common/safe_write.h"
#include "documents/document_store.h"
#include "documents/stored_text.h"

namespace fs = std::filesystem;
using namespace daystack;
using nlohmann::json;

namespace {

// Sorts its own copy, so the caller's list keeps its run order. An odd count takes the middle
// value: {3, 1, 2} gives values[1] = 2. An even count averages the two in the middle: {1, 2, 3, 4}
// gives 2.5. The list must hold at least one value, since the even branch reads values[mid - 1].
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

template <typename Work>
double seconds(Work work) {
    // The steady clock never steps back, so a change of the system time during a run cannot
    // distort the difference.
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A memo document of about 1 MB: 200 tabs of Korean and ASCII text.
json sample_document() {
    json tabs = json::array();
    for (int i = 0; i < 200; ++i) {
        // Length is counted in bytes, and a Hangul syllable takes three in UTF-8. The last line is
        // added whole, so each content ends slightly past 5000 bytes, and 200 of them come to
        // about 1 MB.
        std::string content;
        while (content.size() < 5000) content += "오늘 할 일: 회의 준비, 문서 정리 — line " + std::to_string(i) + "\n";
        // The literal does not fit a 32-bit int, so the sum is made in a wider type and each tab
        // gets an id of its own, up to tab-1700000000199.
        tabs.push_back({{"id", "tab-" + std::to_string(1700000000000 + i)},
                        {"title", "메모 " + std::to_string(i)},
                        {"content", content},
                        {"color", "#5b8def"},
                        {"pinned", i % 7 == 0}});
    }
    return json{{"tabs", tabs}};
}

void plain_write(const fs::path& path, const std::string& bytes) {
    // The temporary file sits beside its target, which keeps both on one file system; a rename
    // cannot cross from one to another.
    const fs::path temporary = path.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The tests run left to right and stop at the first failure. A write that took fewer bytes
    // than asked counts as failed, and fsync comes before the rename so that the final name never
    // points at data not yet flushed.
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
        std::perror("plain write");
        std::exit(1);
    }
    ::close(fd);
    // Replaces the file of the previous run; this overload throws when the rename fails.
    fs::rename(temporary, path);
}

}  // namespace

int main() {
    // The process id keeps runs going on at the same time in separate folders.
    const fs::path root = fs::temp_directory_path() / ("daystack-write-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "plain");
    fs::create_directories(root / "app");
    const documents::Folders folders{[&] { return Result<fs::path>(root / "app" / "daystack"); },
                                     [&] { return Result<fs::path>(root / "config"); },
                                     [&] { return Result<fs::path>(root / "user-data"); }};
    // Work runs at once on the calling thread. The callbacks below rely on this: they set locals
    // by reference that are read as soon as dispatch returns, and the timings cover the whole
    // command.
    commands::CommandRegistry registry([](std::function<void()> work) { work(); });
    commands::add_app_commands(registry, folders);

    const json document = sample_document();
    // The arguments are turned into text once, outside the timed part. The plain write gets its
    // bytes from the same formatter the command uses, so both sides store equal content.
    const std::string args = json{{"name", "memo"}, {"value", document}}.dump();
    const std::string bytes = documents::format_document(document).value();

    auto write_store = [&] {
        // Starts false, so a reply that never came would count as a failure too.
        bool ok = false;
        registry.dispatch("write_store", args, [&](Result<json> outcome) { ok = outcome.ok(); });
        if (!ok) {
            std::fprintf(stderr, "write_store failed\n");
            std::exit(1);
        }
    };
    auto plain = [&] { plain_write(root / "plain" / "memo.json", bytes); };
    write_store();  // warm up both, and make the folders
    plain();

    constexpr int kRuns = 15;
    std::vector<double> store_times, plain_times, ratios;
    // Each round times both ways back to back and keeps their ratio, so a slow spell of the disk
    // tends to touch both sides. A round of 6 ms against 3 ms adds 2.0.
    for (int i = 0; i < kRuns; ++i) {
        const double a = seconds(write_store);
        const double b = seconds(plain);
        store_times.push_back(a);
        plain_times.push_back(b);
        ratios.push_back(a / b);
    }
    std::printf(
        "document write: %.2fx (median), min %.2fx, max %.2fx over %d alternated runs — write_store of %.2f MB "
        "vs write + fsync + rename of the same bytes\n",
        median(ratios), *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()), kRuns, static_cast<double>(bytes.size()) / 1e6);
    std::printf("  medians: write_store %.2f ms, plain %.2f ms\n", median(store_times) * 1e3,
                median(plain_times) * 1e3);

    // Where write_store's time goes.
    std::vector<double> read_times, write_times;
    // Each part is timed by itself, outside the command. The two need not add up to the full time,
    // because the store's own work around the write is in neither.
    for (int i = 0; i < kRuns; ++i) {
        read_times.push_back(seconds([&] { (void)documents::read_write_arguments(args); }));
        write_times.push_back(seconds([&] { (void)write_file_atomically(root / "plain" / "atomic.json", bytes); }));
    }
    std::printf("  of which: reading the arguments into the stored text %.2f ms, the atomic write %.2f ms\n",
                median(read_times) * 1e3, median(write_times) * 1e3);

    // A save that names the version it expects (checked just before the rename) against
    // the same save without the check.
    std::string version;
    // Built anew for each save, because every successful save changes the version. An empty string
    // is sent as null, which the command takes to mean that no file may exist yet.
    auto versioned_args = [&] {
        return json{{"name", "memo"}, {"version", version.empty() ? json(nullptr) : json(version)}, {"value", document}}
            .dump();
    };
    {
        // The earlier saves have already made the memo, so its version is text here; a null would
        // make get<std::string>() throw.
        bool ok = false;
        registry.dispatch("read_store", R"({"name":"memo","versioned":true})", [&](Result<json> outcome) {
            ok = outcome.ok();
            if (ok) version = outcome.value()["version"].get<std::string>();
        });
        if (!ok) std::exit(1);
    }
    // Times itself instead of going through seconds(), so that building the arguments stays
    // outside the clock, as it does for the unchecked save. The version in the reply is kept for
    // the next call.
    auto checked = [&] {
        const std::string text = versioned_args();
        bool ok = false;
        const auto start = std::chrono::steady_clock::now();
        registry.dispatch("write_store", text, [&](Result<json> outcome) {
            ok = outcome.ok();
            if (ok) version = outcome.value().get<std::string>();
        });
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            std::fprintf(stderr, "checked write_store failed\n");
            std::exit(1);
        }
        return took;
    };
    std::vector<double> check_ratios;
    for (int i = 0; i < kRuns; ++i) {
        const double with_check = checked();
        const double without = seconds(write_store);
        // The unchecked save moved the file on: the next checked one expects what it wrote.
        registry.dispatch("read_store", R"({"name":"memo","versioned":true})", [&](Result<json> outcome) {
            if (outcome.ok()) version = outcome.value()["version"].get<std::string>();
        });
        // A ratio of 1.05 means that the check made the save 5% slower.
        check_ratios.push_back(with_check / without);
    }
    std::printf("save with its version check: %.2fx (median) of the same save without it, over %d alternated runs\n",
                median(check_ratios), kRuns);
    fs::remove_all(root);
    return 0;
}
