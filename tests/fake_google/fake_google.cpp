#include "fake_google.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <set>

namespace daystack::fake {

namespace {

// Marks an answer whose connection is to close in the middle of its body once the route
// has done its work.
constexpr const char* drop_after_route = "X-Fake-Drop-After-Route";

// A 200 whose body stops short: the client sees the connection fail.
void drop_answer(httplib::Response& response) {
    response.status = 200;
    // The marker is for use inside the fake and must not reach the client. The old content type
    // goes as well, because the provider below brings its own.
    response.headers.erase(drop_after_route);
    response.headers.erase("Content-Type");
    response.body.clear();
    // Announces 4096 bytes, sends 11 and returns false, which makes the library abandon the body.
    // The client has seen a 200 status by then, so it must notice the failure while reading.
    response.set_content_provider(4096, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write("{\"items\": [", 11);
        return false;
    });
}

// Turns the route's answer into a dropped one when a fault asked for it.
class DropAfterRoute final {
public:
    // Declare it first in a route. It is then destroyed last, whichever return is taken, after the
    // answer has been filled in and the lock guard has released the mutex.
    explicit DropAfterRoute(httplib::Response& response) : m_response(response) {}
    ~DropAfterRoute() {
        if (m_response.has_header(drop_after_route)) drop_answer(m_response);
    }
    DropAfterRoute(const DropAfterRoute&) = delete;
    DropAfterRoute& operator=(const DropAfterRoute&) = delete;

private:
    httplib::Response& m_response;
};

// --- small codecs of the fake's own, kept apart from the host's so that a fault in the
// host's encoders is not mirrored here

int hex(char c) {
    // Returns the digit's value from 0 to 15, or -1 for another character, which percent_decode
    // uses to spot a malformed escape.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Plus signs become spaces in queries and forms but stay as they are in paths. With plus_is_space,
// `a%2Fb+c` gives `a/b c`. An incomplete or malformed escape, such as a final `%2`, is kept as
// literal text.
std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (plus_is_space && text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            // Skips the two digits; the loop's own increment skips the percent sign.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits at `&` and `=` before decoding, so an escaped `%26` or `%3D` stays part of its value.
// `a=1&&b` gives a with "1" and b with an empty value; the empty piece is dropped.
Pairs parse_pairs(std::string_view text) {
    Pairs pairs;
    std::size_t start = 0;
    while (start <= text.size()) {
        // find gives npos after the last separator; min turns that into the end of the text, and
        // the next start then lies past it and ends the loop.
        const std::size_t end = std::min(text.find('&', start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            pairs.emplace_back(percent_decode(piece.substr(0, eq), true),
                               eq == std::string_view::npos ? "" : percent_decode(piece.substr(eq + 1), true));
        }
        start = end + 1;
    }
    return pairs;
}

// The last of several equal keys wins. An absent key gives nullopt, which callers can tell from a
// key with an empty value.
std::optional<std::string> find_pair(const Pairs& pairs, const std::string& key) {
    std::optional<std::string> found;
    for (const auto& [k, v] : pairs) {
        if (k == key) found = v;
    }
    return found;
}

std::string base64url(const unsigned char* bytes, std::size_t size) {
    // Base64 needs four characters for every three bytes begun, and EVP_EncodeBlock adds a
    // terminating NUL, hence the extra one. For a 32-byte digest that is 44 characters plus the
    // NUL, and 43 once the padding is gone.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
    while (!out.empty() && out.back() == '=') out.pop_back();
    // These two replacements turn the standard alphabet into the URL form, whose characters need
    // no escaping in a query.
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    return out;
}

// The S256 method of PKCE: the /token route applies it to the verifier and compares the result
// with the challenge kept from the authorization request.
std::string s256(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(digest, sizeof digest);
}

// The argument counts random bytes, not characters: 24 bytes give 32 characters, 12 give 16 and 6
// give 8.
std::string random_text(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    RAND_bytes(buffer.data(), static_cast<int>(buffer.size()));
    return base64url(buffer.data(), buffer.size());
}

// --- dates

std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
    // Counts days from 1970-01-01. Years are taken to start in March, so a leap day falls at the
    // end of a year; January and February therefore belong to the year before.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Months are numbered from March as 0 to February as 11. For 1970-01-01 the year is 1969, era
    // 4, yoe 369, doy 306 and doe 135080, so 4 * 146097 + 135080 - 719468 gives 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Seconds since the epoch of "YYYY-MM-DD" (midnight UTC) or an RFC 3339 date-time.
std::optional<std::int64_t> instant(const std::string& text) {
    // Returns nullopt for text it cannot read, which callers turn into a refused request. A
    // fraction of a second is skipped, so results are whole seconds.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d", &y, &mo, &d) != 3) return std::nullopt;
    std::int64_t seconds = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400;
    // Ten characters are a date alone. Callers that need a full date-time check the length
    // themselves.
    if (text.size() == 10) return seconds;
    // The shortest full form has 20 characters: 19 up to the seconds and a `Z`. This also
    // guarantees that index 19 exists for the checks below.
    if (text.size() < 20 || std::sscanf(text.c_str() + 11, "%2d:%2d:%2d", &h, &mi, &s) != 3) return std::nullopt;
    seconds += h * 3600 + mi * 60 + s;
    std::size_t pos = 19;
    if (text[pos] == '.') {
        ++pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    }
    // A date-time must say its offset; digits alone do not fix an instant.
    if (pos >= text.size()) return std::nullopt;
    if (text[pos] == 'Z' || text[pos] == 'z') return seconds;
    int oh = 0, om = 0;
    if (std::sscanf(text.c_str() + pos + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
    const int offset = (oh * 60 + om) * 60;
    // A zone east of UTC is ahead of it, so its offset is taken off: 09:00:00+09:00 is midnight
    // UTC.
    return text[pos] == '+' ? seconds - offset : seconds + offset;
}

// The zones the fake knows, without daylight saving: enough for tests.
std::optional<int> zone_offset_minutes(const std::string& zone) {
    static const std::map<std::string, int> zones{{"UTC", 0},           {"Etc/UTC", 0},      {"GMT", 0},
                                                  {"Asia/Seoul", 540},  {"Asia/Tokyo", 540}, {"Asia/Shanghai", 480},
                                                  {"Asia/Kolkata", 330}};
    // Returns minutes east of UTC, or nullopt for a zone that is neither in the table nor of the
    // fixed form, which makes normalise_time refuse the event.
    const auto found = zones.find(zone);
    if (found != zones.end()) return found->second;
    // The fixed-offset zones, whose sign reads the other way round: Etc/GMT-9 is nine hours east.
    static const std::regex fixed(R"(Etc/GMT([+-])(1[0-4]|[0-9]))");
    std::smatch parts;
    if (!std::regex_match(zone, parts, fixed)) return std::nullopt;
    const int hours = std::stoi(parts[2].str());
    // The sign is turned round here: Etc/GMT-9 gives +540 and Etc/GMT+3 gives -180.
    return (parts[1].str() == "-" ? hours : -hours) * 60;
}

// Writes the offset as RFC 3339 wants it: 540 gives `+09:00`, -210 gives `-03:30` and 0 gives `Z`.
// The sign is printed apart from the digits, hence the absolute values.
std::string offset_text(int minutes) {
    if (minutes == 0) return "Z";
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                  std::abs(minutes) % 60);
    return text;
}

std::string timestamp(std::int64_t millis) {
    // The divisions truncate toward zero, so the argument must not be before 1970. Callers pass
    // the current time, at most with a small addition.
    const std::int64_t seconds = millis / 1000;
    const std::int64_t days = seconds / 86400;
    // civil_from_days
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t rest = seconds % 86400;
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(y + (m <= 2)), m, d, static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest % 3600 / 60), static_cast<long long>(rest % 60),
                  static_cast<long long>(millis % 1000));
    return text;
}

// JSON merge of a patch into a resource: objects merge member by member, null removes,
// anything else replaces.
void merge(json& target, const json& patch) {
    // When either side is not an object there is nothing to merge by member, so the patch takes
    // the place of the target.
    if (!patch.is_object() || !target.is_object()) {
        target = patch;
        return;
    }
    for (const auto& [key, value] : patch.items()) {
        if (value.is_null()) {
            // Erasing a key that is not there does nothing, so a patch may clear a member the
            // event never had.
            target.erase(key);
        } else if (value.is_object() && target.contains(key) && target[key].is_object()) {
            // Members the patch leaves out survive. To turn an all-day event into a timed one, a
            // patch must send `"date": null` beside `dateTime`, or the old date stays and
            // normalise_time goes by it.
            merge(target[key], value);
        } else {
            target[key] = value;
        }
    }
}

}  // namespace

// The message appears twice, once in the list of errors and once at the top level, so a client may
// read either place.
std::string google_error_body(int status, const std::string& reason, const std::string& message) {
    return json{{"error",
                 {{"errors", json::array({{{"domain", "global"}, {"reason", reason}, {"message", message}}})},
                  {"code", status},
                  {"message", message}}}}
        .dump(2);
}

// With an empty body the server fills in a general error body for the status, so a test that cares
// just about the status can leave it out.
Fault Fault::answer(std::string path_prefix, int status, std::string body) {
    Fault fault;
    fault.path_prefix = std::move(path_prefix);
    fault.status = status;
    fault.body = std::move(body);
    return fault;
}

// Sets no status, so the request is held back for the delay and then answered by its route as
// usual.
Fault Fault::delayed(std::string path_prefix, std::chrono::milliseconds delay) {
    Fault fault;
    fault.path_prefix = std::move(path_prefix);
    fault.delay = delay;
    return fault;
}

// The answer is a 200 whose body is not valid JSON, for testing the client's parser and not its
// handling of status codes.
Fault Fault::malformed_body(std::string path_prefix) {
    Fault fault;
    fault.path_prefix = std::move(path_prefix);
    fault.malformed = true;
    return fault;
}

// The write takes effect in the fake although the client sees a broken connection, which is the
// case where a plain retry could create an event twice. The calendar event routes carry this out
// through DropAfterRoute.
Fault Fault::applied_then_dropped(std::string method, std::string path_prefix) {
    Fault fault;
    fault.method = std::move(method);
    fault.path_prefix = std::move(path_prefix);
    fault.drop_after_applying = true;
    return fault;
}

// Here the route does not run, so nothing changes in the fake; compare applied_then_dropped.
Fault Fault::dropped(std::string path_prefix) {
    Fault fault;
    fault.path_prefix = std::move(path_prefix);
    fault.drop = true;
    return fault;
}

std::optional<std::string> RecordedRequest::query_value(const std::string& key) const { return find_pair(query, key); }
std::optional<std::string> RecordedRequest::form_value(const std::string& key) const { return find_pair(form, key); }

struct FakeGoogle::Impl {
    // An `order` of 0 marks an entry that write() has just created, since real numbers start at 1.
    // `changed` moves on with later writes and deletions, while `order` stays.
    struct StoredEvent {
        json resource;
        std::int64_t changed = 0;  // change sequence number of the last write
        std::int64_t order = 0;    // creation order
    };
    // What /token has to compare when a code is exchanged: the PKCE challenge and the redirect
    // address of the authorization request.
    struct Grant {
        std::string challenge;
        std::string redirect_uri;
    };
    // A snapshot of one list request, spread over pages. The items are copies, so writes between
    // two pages neither shift nor alter what the remaining pages show.
    struct Listing {
        json items;
        std::size_t offset = 0;
        int page_size = 250;
        // The change number when the listing began. The sync token on its last page stands for
        // this moment, so a change made during paging is reported by the next sync.
        std::int64_t sync_point = 0;
    };

    // Guards the members below, which server threads and test threads both use. Impl's methods do
    // not lock; call them with the mutex held, and do not call a public FakeGoogle method
    // meanwhile, because that would lock it again.
    mutable std::mutex lock;
    std::vector<RecordedRequest> requests;
    // Kept in the order they were added; the first one that matches a request is used.
    std::vector<Fault> faults;
    // Authorization codes not yet exchanged. /token removes a code at its first use.
    std::map<std::string, Grant> codes;
    std::map<std::string, std::int64_t> access_tokens;  // token → expiry (seconds, system clock)
    // Refresh tokens have no expiry here; they stay valid until /revoke removes them.
    std::set<std::string> refresh_tokens;
    // Read at the moment a token is issued, so a change affects later tokens and leaves those
    // already handed out alone.
    int token_lifetime = 3599;
    bool deny_next = false;
    bool omit_refresh = false;
    std::optional<std::string> email = "user@example.com";
    json calendars = json::array();
    std::map<std::string, std::map<std::string, StoredEvent>> events;  // calendar → id → event
    // One counter for creation and change numbers. The first event written to a fresh fake gets
    // order 1 and changed 2; patching it then makes changed 3.
    std::int64_t sequence = 0;
    // Maps a token to the change number it stands for. A sync returns the events whose `changed`
    // is greater.
    std::map<std::string, std::int64_t> sync_tokens;
    // Listings with pages still to come, keyed by the token for the next page.
    std::map<std::string, Listing> listings;
    int next_id = 0;

    static std::int64_t now_seconds() {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    static std::int64_t now_millis() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // Both tokens are live at once: the access token until its expiry time, the refresh token
    // until it is revoked.
    Tokens issue() {
        Tokens tokens{"ya29.fake-" + random_text(24), "1//fake-" + random_text(24)};
        access_tokens[tokens.access_token] = now_seconds() + token_lifetime;
        refresh_tokens.insert(tokens.refresh_token);
        return tokens;
    }

    // The first calendar flagged as primary wins, so adding another flagged one later does not
    // move the account's primary calendar.
    std::string primary_id() const {
        for (const json& calendar : calendars) {
            if (calendar.value("primary", false)) return calendar["id"];
        }
        return "primary";
    }

    // Events are filed under the real calendar id. Without this step, `primary` and the account's
    // own id would lead to two separate sets of events.
    std::string resolve(const std::string& calendar_id) const {
        return calendar_id == "primary" ? primary_id() : calendar_id;
    }

    // Reads `id` from the entries, so a calendar added to the list must have one.
    bool known_calendar(const std::string& id) const {
        return std::any_of(calendars.begin(), calendars.end(), [&](const json& c) { return c["id"] == id; });
    }

    // Google's own form of a written start or end; a message when Google would refuse it.
    static std::optional<std::string> normalise_time(json& time, const char* which) {
        // Returns nullopt on success and the refusal text otherwise. It may rewrite the time in
        // place, so the caller has to store the changed value.
        if (!time.is_object()) return std::string("Missing ") + which + " time.";
        // A `date` decides before `dateTime` is looked at, and is kept as written.
        if (time.contains("date")) {
            if (!instant(time["date"].get<std::string>())) return std::string("Invalid ") + which + " time.";
            return std::nullopt;
        }
        if (!time.contains("dateTime")) return std::string("Missing ") + which + " time.";
        std::string text = time["dateTime"].get<std::string>();
        // Nineteen characters, as in 2024-05-01T09:00:00, carry no offset. It is then taken from
        // `timeZone`: with Asia/Seoul the stored text ends in +09:00. Longer texts must bring
        // their own offset.
        if (text.size() == 19) {
            if (!time.contains("timeZone")) return std::string("Missing time zone definition for ") + which + " time.";
            const auto offset = zone_offset_minutes(time["timeZone"].get<std::string>());
            if (!offset) return "Invalid time zone definition for " + std::string(which) + " time.";
            text += offset_text(*offset);
        }
        // Checked after the offset has been added, so both ways of writing a time pass through the
        // same test.
        if (!instant(text)) return std::string("Invalid ") + which + " time.";
        time["dateTime"] = text;
        return std::nullopt;
    }

    // Google's checks of an event's `reminders`; an event written without them uses its
    // calendar's defaults.
    static std::optional<std::string> normalise_reminders(json& resource) {
        if (!resource.contains("reminders")) {
            resource["reminders"] = json{{"useDefault", true}};
            return std::nullopt;
        }
        json& reminders = resource["reminders"];
        // Fetches the member as JSON, not as a bool, so a value of another type is reported as a
        // problem and does not throw. The typed read further down relies on this check.
        if (!reminders.is_object() || !reminders.value("useDefault", json(false)).is_boolean())
            return "Invalid reminders.";
        const json overrides = reminders.value("overrides", json::array());
        if (!overrides.is_array()) return "Invalid reminders.";
        if (reminders.value("useDefault", false) && !overrides.empty())
            return "Cannot specify both default reminders and overrides at the same time.";
        // Five overrides pass and six are refused.
        if (overrides.size() > 5) return "Too many reminders.";
        for (const json& reminder : overrides) {
            // The JSON default makes a missing `minutes` null, which fails the integer test, so
            // the conversion below meets integers only.
            if (!reminder.is_object() || !reminder.value("minutes", json()).is_number_integer())
                return "Invalid reminder.";
            const std::string method = reminder.value("method", "");
            const auto minutes = reminder["minutes"].get<long long>();
            // Zero is allowed and 40320 minutes, which is 28 days, is the last accepted value.
            if ((method != "popup" && method != "email") || minutes < 0 || minutes > 40320)
                return "Invalid reminder method or minutes.";
        }
        return std::nullopt;
    }

    // Stores a written event; a message when Google would refuse it.
    std::optional<std::string> write(const std::string& calendar, const std::string& id, json resource) {
        // The checks come before the event map is touched, so a refused write neither leaves an
        // empty entry nor changes a stored event.
        if (auto problem = normalise_reminders(resource)) return problem;
        json start = resource.value("start", json());
        json end = resource.value("end", json());
        if (auto problem = normalise_time(start, "start")) return problem;
        if (auto problem = normalise_time(end, "end")) return problem;
        resource["start"] = start;
        resource["end"] = end;
        // Creates the entry when the id is new, which the zero `order` below reveals.
        auto& stored = events[calendar][id];
        if (stored.order == 0) {
            stored.order = ++sequence;
            // Set at the first write alone. Later writes keep it only if the resource passed in
            // still has it, as a merged patch does.
            resource["created"] = timestamp(now_millis());
        }
        stored.changed = ++sequence;
        resource["kind"] = "calendar#event";
        resource["id"] = id;
        // A status that was sent is kept, so a patch with `confirmed` brings a deleted event back.
        resource["status"] = resource.value("status", "confirmed");
        // Derived from the change number, so two writes never share an etag: changed 2 gives the
        // quoted text "2".
        resource["etag"] = "\"" + std::to_string(stored.changed) + "\"";
        // Adding the change number as milliseconds keeps two writes apart even when they happen in
        // the same millisecond.
        resource["updated"] = timestamp(now_millis() + stored.changed);
        resource["iCalUID"] = id + "@google.com";
        stored.resource = std::move(resource);
        return std::nullopt;
    }

    // A deleted event stays, as on Google, so that incremental pulls can report it.
    void cancel(StoredEvent& event) {
        event.resource["status"] = "cancelled";
        // A new change number lifts the event above the sync tokens given out before, which is how
        // the deletion reaches a client's next sync.
        event.changed = ++sequence;
        event.resource["updated"] = timestamp(now_millis() + event.changed);
    }

    // The counter alone makes generated ids differ from one another; the random tail makes them
    // hard to mistake for ids chosen by a test.
    std::string new_event_id() { return "ev" + std::to_string(++next_id) + random_text(6); }

    // What a list item shows of an event: a deleted one is only its id and status.
    static json listed(const StoredEvent& event) {
        // The constant lookups need their keys to exist. write() sets status, etag and id on each
        // event it stores, so they do.
        if (event.resource["status"] == "cancelled") {
            return json{{"kind", "calendar#event"},
                        {"etag", event.resource["etag"]},
                        {"id", event.resource["id"]},
                        {"status", "cancelled"}};
        }
        return event.resource;
    }
};

FakeGoogle::FakeGoogle() : m_impl(std::make_unique<Impl>()), m_server(std::make_unique<httplib::Server>()) {
    // The account starts with one calendar whose id is its address. It is flagged primary, so
    // requests for `primary` lead here.
    m_impl->calendars.push_back({{"kind", "calendar#calendarListEntry"},
                                 {"id", "user@example.com"},
                                 {"summary", "user@example.com"},
                                 {"timeZone", "Asia/Seoul"},
                                 {"backgroundColor", "#9fe1e7"},
                                 {"foregroundColor", "#000000"},
                                 {"selected", true},
                                 {"accessRole", "owner"},
                                 {"primary", true}});

    // Both objects live on the heap for as long as the FakeGoogle does, so the routes may hold
    // references to them. The helper lambdas below are locals of this constructor and are
    // therefore captured by value.
    httplib::Server& server = *m_server;
    Impl& impl = *m_impl;

    // Every route records its request, then answers with the first fault that matches it,
    // if any. (Done inside the routes because a pre-routing handler runs before the body
    // has been read.)
    const auto intercepted = [&impl](const httplib::Request& request, httplib::Response& response) {
        // Returns true when the response is complete and the route must stop; false lets the route
        // go on. Call it without holding the lock, since it takes the lock itself.
        RecordedRequest record;
        record.method = request.method;
        const std::size_t question = request.target.find('?');
        // The recorded path stays as it was sent, escapes included, while the query and form
        // values are stored decoded.
        record.path = request.target.substr(0, question);
        if (question != std::string::npos) record.query = parse_pairs(request.target.substr(question + 1));
        record.authorization = request.get_header_value("Authorization");
        record.content_type = request.get_header_value("Content-Type");
        record.body = request.body;
        if (record.content_type.rfind("application/x-www-form-urlencoded", 0) == 0)
            record.form = parse_pairs(request.body);
        // Faults are matched against the decoded path, so a prefix written with `@` also matches a
        // client that sends `%40`.
        const std::string decoded_path = percent_decode(record.path, false);

        std::optional<Fault> fault;
        {
            // The lock covers recording and matching only. It must be free before the sleep below,
            // or a delayed request would block the others, and before the route locks it again.
            std::lock_guard guard(impl.lock);
            impl.requests.push_back(record);
            for (auto it = impl.faults.begin(); it != impl.faults.end(); ++it) {
                if ((it->method.empty() || it->method == request.method) &&
                    decoded_path.rfind(it->path_prefix, 0) == 0) {
                    // Copied because the entry may be erased on the next line and is used after
                    // the lock has been released.
                    fault = *it;
                    // A fault with times 2 stays for one more request after this; with times 1 it
                    // is gone.
                    if (--it->times <= 0) impl.faults.erase(it);
                    break;
                }
            }
        }
        if (!fault) return false;
        // The delay comes first and combines with the other kinds, so an error answer can be late
        // as well.
        if (fault->delay.count() > 0) std::this_thread::sleep_for(fault->delay);
        if (fault->drop_after_applying) {
            // Leaves a mark and lets the route work as usual; DropAfterRoute finds the mark when
            // the route returns.
            response.set_header(drop_after_route, "1");
            return false;
        }
        if (fault->drop) {
            drop_answer(response);
            return true;
        }
        if (fault->malformed) {
            response.status = 200;
            response.set_content("{\"items\": [ this is not JSON", "application/json; charset=UTF-8");
            return true;
        }
        if (fault->status != 0) {
            response.status = fault->status;
            const std::string body = fault->body.empty()
                                         ? google_error_body(fault->status, "backendError", "Injected failure")
                                         : fault->body;
            response.set_content(body, "application/json; charset=UTF-8");
            if (!fault->retry_after.empty()) response.set_header("Retry-After", fault->retry_after);
            return true;
        }
        // Reached by a fault that has no more than a delay: the real answer follows, just later.
        return false;
    };

    const auto send_json = [](httplib::Response& response, int status, const json& body) {
        response.status = status;
        response.set_content(body.dump(2), "application/json; charset=UTF-8");
    };
    const auto send_error = [](httplib::Response& response, int status, const std::string& reason,
                               const std::string& message) {
        response.status = status;
        response.set_content(google_error_body(status, reason, message), "application/json; charset=UTF-8");
    };
    // The bearer token of a request, when it is a live access token.
    const auto authorised = [&impl](const httplib::Request& request) {
        // Reads the token table, so the caller must already hold the lock.
        const std::string header = request.get_header_value("Authorization");
        if (header.rfind("Bearer ", 0) != 0) return false;
        const auto found = impl.access_tokens.find(header.substr(7));
        // Expired tokens stay in the table and simply fail here. The comparison is strict, so a
        // token issued with lifetime 0 is refused from the start.
        return found != impl.access_tokens.end() && Impl::now_seconds() < found->second;
    };
    const auto unauthorised = [send_error](httplib::Response& response) {
        send_error(response, 401, "authError", "Invalid Credentials");
    };

    // Stands in for the consent page: a valid request is redirected at once, with no user
    // involved. The code it hands out is remembered with the challenge and redirect address that
    // /token will demand.
    server.Get("/o/oauth2/v2/auth", [intercepted, &impl](const httplib::Request& request, httplib::Response& response) {
        if (intercepted(request, response)) return;
        const std::size_t question = request.target.find('?');
        const Pairs query = question == std::string::npos ? Pairs{} : parse_pairs(request.target.substr(question + 1));
        const auto redirect = find_pair(query, "redirect_uri");
        const auto challenge = find_pair(query, "code_challenge");
        if (find_pair(query, "client_id") != std::string(client_id) || !redirect ||
            redirect->rfind("http://127.0.0.1:", 0) != 0 || find_pair(query, "response_type") != "code" ||
            find_pair(query, "code_challenge_method") != "S256" || !challenge) {
            response.status = 400;
            response.set_content("Error 400: invalid_request", "text/plain");
            return;
        }
        std::string location = *redirect + "?";
        // The state was decoded while parsing and has to be encoded again, so the client gets back
        // exactly the value it sent.
        const std::string state = httplib::detail::encode_query_param(find_pair(query, "state").value_or(""));
        std::lock_guard guard(impl.lock);
        if (impl.deny_next) {
            // The denial is meant for one request, so the next attempt succeeds.
            impl.deny_next = false;
            location += "error=access_denied&state=" + state;
        } else {
            // The code contains a slash on purpose of its `4/` prefix, so it is encoded for the
            // redirect and a client has to decode it before the exchange.
            const std::string code = "4/fake-" + random_text(24);
            impl.codes[code] = {*challenge, *redirect};
            location += "state=" + state + "&code=" + httplib::detail::encode_query_param(code) +
                        "&scope=" + httplib::detail::encode_query_param(find_pair(query, "scope").value_or(""));
        }
        response.status = 302;
        response.set_header("Location", location);
    });

    // Offers two grants: exchanging an authorization code and renewing with a refresh token.
    // Errors use the OAuth form, a flat `error` with a description, not the nested form of the
    // calendar routes.
    server.Post("/token",
                [intercepted, &impl, send_json](const httplib::Request& request, httplib::Response& response) {
                    if (intercepted(request, response)) return;
                    const Pairs form = parse_pairs(request.body);
                    const auto oauth_error = [&](int status, const std::string& error, const std::string& description) {
                        send_json(response, status, {{"error", error}, {"error_description", description}});
                    };
                    // Wrong client credentials are refused before a code is looked up, so such an
                    // attempt does not use the code up.
                    if (find_pair(form, "client_id") != std::string(client_id) ||
                        find_pair(form, "client_secret") != std::string(client_secret)) {
                        return oauth_error(401, "invalid_client", "Unauthorized");
                    }
                    std::lock_guard guard(impl.lock);
                    const auto grant_type = find_pair(form, "grant_type");
                    if (grant_type == "authorization_code") {
                        const auto code = impl.codes.find(find_pair(form, "code").value_or(""));
                        if (code == impl.codes.end()) return oauth_error(400, "invalid_grant", "Malformed auth code.");
                        // Copied first, because erasing the entry destroys it. The code is spent
                        // even if one of the checks below fails.
                        const Impl::Grant grant = code->second;
                        impl.codes.erase(code);  // a code is good for one exchange only
                        if (find_pair(form, "redirect_uri") != grant.redirect_uri) {
                            return oauth_error(400, "redirect_uri_mismatch", "Bad Request");
                        }
                        // Proves that the caller is the one who began the sign-in: the hash of the
                        // verifier must equal the challenge sent earlier. A missing verifier is
                        // hashed as empty text.
                        if (s256(find_pair(form, "code_verifier").value_or("")) != grant.challenge) {
                            return oauth_error(400, "invalid_grant", "Invalid code verifier.");
                        }
                        const Tokens tokens = impl.issue();
                        json answer{{"access_token", tokens.access_token},
                                    {"expires_in", impl.token_lifetime},
                                    {"scope", "https://www.googleapis.com/auth/calendar.events"},
                                    {"token_type", "Bearer"}};
                        // The refresh token has been issued either way; leaving it out just hides
                        // it from the client.
                        if (!impl.omit_refresh) answer["refresh_token"] = tokens.refresh_token;
                        return send_json(response, 200, answer);
                    }
                    if (grant_type == "refresh_token") {
                        if (impl.refresh_tokens.count(find_pair(form, "refresh_token").value_or("")) == 0) {
                            return oauth_error(400, "invalid_grant", "Token has been expired or revoked.");
                        }
                        // Renewal gives a new access token and no new refresh token, so the client
                        // has to keep the one it has. Older access tokens run until their own
                        // expiry.
                        const std::string access = "ya29.fake-" + random_text(24);
                        impl.access_tokens[access] = Impl::now_seconds() + impl.token_lifetime;
                        return send_json(response, 200,
                                         {{"access_token", access},
                                          {"expires_in", impl.token_lifetime},
                                          {"scope", "https://www.googleapis.com/auth/calendar.events"},
                                          {"token_type", "Bearer"}});
                    }
                    oauth_error(400, "unsupported_grant_type", "Invalid grant_type: " + grant_type.value_or(""));
                });

    server.Post(
        "/revoke", [intercepted, &impl, send_json](const httplib::Request& request, httplib::Response& response) {
            if (intercepted(request, response)) return;
            const std::string token = find_pair(parse_pairs(request.body), "token").value_or("");
            std::lock_guard guard(impl.lock);
            // Accepts either kind of token. The second erase runs only if the first found nothing,
            // so exactly the named token goes and a second revoke of it gets a 400.
            if (impl.refresh_tokens.erase(token) == 0 && impl.access_tokens.erase(token) == 0) {
                return send_json(response, 400,
                                 {{"error", "invalid_token"}, {"error_description", "Token expired or revoked"}});
            }
            send_json(response, 200, json::object());
        });

    server.Get("/oauth2/v2/userinfo", [intercepted, &impl, send_json, authorised, unauthorised](
                                          const httplib::Request& request, httplib::Response& response) {
        if (intercepted(request, response)) return;
        // Taken before the token check, which reads shared state.
        std::lock_guard guard(impl.lock);
        if (!authorised(request)) return unauthorised(response);
        json answer{{"id", "104242424242424242424"}, {"picture", "https://example.com/photo.jpg"}};
        // Without an email both members are missing, so a test can see how a client copes with an
        // account it cannot name.
        if (impl.email) {
            answer["email"] = *impl.email;
            answer["verified_email"] = true;
        }
        send_json(response, 200, answer);
    });

    // Returns the whole list in one answer, in the order the calendars were added.
    server.Get("/calendar/v3/users/me/calendarList", [intercepted, &impl, send_json, authorised, unauthorised](
                                                         const httplib::Request& request, httplib::Response& response) {
        if (intercepted(request, response)) return;
        std::lock_guard guard(impl.lock);
        if (!authorised(request)) return unauthorised(response);
        send_json(response, 200,
                  {{"kind", "calendar#calendarList"},
                   {"etag", "\"p33c9\""},
                   {"nextSyncToken", "calendar-list-" + std::to_string(impl.sequence)},
                   {"items", impl.calendars}});
    });

    // The event routes match the raw target themselves: a %2F inside an id must not split it.
    const auto event_route = [](const httplib::Request& request, std::string& calendar,
                                std::optional<std::string>& event_id) {
        // Gives false for a path of another shape. The event id is left unset for the collection
        // itself, which tells routes whether one event or the list is meant.
        const std::string path = request.target.substr(0, request.target.find('?'));
        const std::string prefix = "/calendar/v3/calendars/";
        if (path.rfind(prefix, 0) != 0) return false;
        std::vector<std::string> segments;
        std::size_t start = prefix.size();
        while (start <= path.size()) {
            const std::size_t end = std::min(path.find('/', start), path.size());
            // Decoding follows the split: `a%2Fb/events/x%2Fy` gives the calendar `a/b` and the
            // event `x/y`, where decoding first would give five segments.
            segments.push_back(percent_decode(path.substr(start, end - start), false));
            start = end + 1;
        }
        if (segments.size() < 2 || segments.size() > 3 || segments[1] != "events") return false;
        calendar = segments[0];
        if (segments.size() == 3) event_id = segments[2];
        return true;
    };

    // Serves one event or a page of a list, depending on the path. A list request starts a new
    // snapshot or continues one through its page token; both ways meet below to cut the next page.
    server.Get(R"(/calendar/v3/calendars/.*)", [intercepted, &impl, send_json, send_error, authorised, unauthorised,
                                                event_route](const httplib::Request& request,
                                                             httplib::Response& response) {
        const DropAfterRoute drop_after(response);
        if (intercepted(request, response)) return;
        std::string calendar;
        std::optional<std::string> event_id;
        if (!event_route(request, calendar, event_id)) return send_error(response, 404, "notFound", "Not Found");
        std::lock_guard guard(impl.lock);
        if (!authorised(request)) return unauthorised(response);
        calendar = impl.resolve(calendar);
        if (!impl.known_calendar(calendar)) return send_error(response, 404, "notFound", "Not Found");
        if (event_id) {
            const auto& stored = impl.events[calendar];
            const auto found = stored.find(*event_id);
            if (found == stored.end()) return send_error(response, 404, "notFound", "Not Found");
            // A single event comes back in full even after its deletion, with the status
            // `cancelled`, unlike the short form used in lists.
            return send_json(response, 200, found->second.resource);
        }

        const std::size_t question = request.target.find('?');
        const Pairs query = question == std::string::npos ? Pairs{} : parse_pairs(request.target.substr(question + 1));
        // A missing maxResults means 250; 0 becomes 1 and 9999 becomes 2500. The value counts for
        // a new listing alone, since a continued one keeps the size it began with.
        const int page_size = std::clamp(std::stoi(find_pair(query, "maxResults").value_or("250")), 1, 2500);

        // Points into the map of listings. Its nodes do not move, so the pointer holds until the
        // listing is erased.
        Impl::Listing* listing = nullptr;
        std::string listing_key;
        if (const auto page_token = find_pair(query, "pageToken")) {
            const auto found = impl.listings.find(*page_token);
            if (found == impl.listings.end()) return send_error(response, 400, "invalid", "Invalid page token value.");
            listing = &found->second;
            listing_key = *page_token;
        } else {
            Impl::Listing fresh;
            fresh.page_size = page_size;
            // Taken under the same lock as the selection below, so no change can fall between the
            // two and be missed.
            fresh.sync_point = impl.sequence;
            std::vector<const Impl::StoredEvent*> chosen;
            const auto sync_token = find_pair(query, "syncToken");
            if (sync_token) {
                // A sync token already fixes which events are meant, so combining it with a time
                // window is refused.
                if (find_pair(query, "timeMin") || find_pair(query, "timeMax")) {
                    return send_error(response, 400, "invalid",
                                      "Sync token cannot be used with other request restrictions.");
                }
                const auto since = impl.sync_tokens.find(*sync_token);
                if (since == impl.sync_tokens.end()) {
                    // The 410 tells the client to drop its token and load everything again; tests
                    // bring it about with expire_sync_tokens().
                    return send_error(response, 410, "fullSyncRequired",
                                      "Sync token is no longer valid, a full sync is required.");
                }
                for (const auto& [id, event] : impl.events[calendar]) {
                    // Strictly greater, because the listing that gave out the token already
                    // covered changes up to its sync point: with a point of 5, an event changed at
                    // 6 is sent. Deleted events are included without being asked for.
                    if (event.changed > since->second) chosen.push_back(&event);
                }
                std::sort(chosen.begin(), chosen.end(), [](auto* a, auto* b) { return a->changed < b->changed; });
            } else {
                const bool show_deleted = find_pair(query, "showDeleted") == "true";
                std::optional<std::int64_t> time_min, time_max;
                if (const auto text = find_pair(query, "timeMin")) {
                    time_min = instant(*text);
                    // A bare date is readable to instant() but is not allowed as a limit, hence
                    // the test of the length.
                    if (!time_min || text->size() == 10) return send_error(response, 400, "badRequest", "Bad Request");
                }
                if (const auto text = find_pair(query, "timeMax")) {
                    time_max = instant(*text);
                    if (!time_max || text->size() == 10) return send_error(response, 400, "badRequest", "Bad Request");
                }
                for (const auto& [id, event] : impl.events[calendar]) {
                    const json& resource = event.resource;
                    if (resource["status"] == "cancelled" && !show_deleted) continue;
                    // An all-day event is measured from midnight UTC. Times have passed
                    // normalise_time, so the `dateTime` text carries its offset by now.
                    const auto bound = [](const json& time) {
                        return instant(time.contains("date") ? time["date"].get<std::string>()
                                                             : time["dateTime"].get<std::string>());
                    };
                    // Google's window: the event ends after timeMin and starts before timeMax.
                    if (time_min && bound(resource["end"]).value_or(0) <= *time_min) continue;
                    // Both edges are exclusive. An event that ends exactly at timeMin or starts
                    // exactly at timeMax is left out, so neighbouring windows do not both show an
                    // event that merely touches their border.
                    if (time_max && bound(resource["start"]).value_or(0) >= *time_max) continue;
                    chosen.push_back(&event);
                }
                // The map is ordered by id; sorting by `order` gives the sequence in which the
                // events were created.
                std::sort(chosen.begin(), chosen.end(), [](auto* a, auto* b) { return a->order < b->order; });
            }
            fresh.items = json::array();
            // Copies each event in its list form, which frees the listing from later changes to
            // the stored events.
            for (const auto* event : chosen) fresh.items.push_back(Impl::listed(*event));
            listing_key = "page-" + random_text(12);
            listing = &impl.listings.emplace(listing_key, std::move(fresh)).first->second;
        }

        json page{{"kind", "calendar#events"}, {"summary", calendar}, {"timeZone", "Asia/Seoul"}};
        page["items"] = json::array();
        // With five items and a page size of 2 the pages hold items 0-1, 2-3 and 4. With four
        // items the second page is already the last, so no empty page follows.
        const std::size_t end =
            std::min(listing->items.size(), listing->offset + static_cast<std::size_t>(listing->page_size));
        for (std::size_t i = listing->offset; i < end; ++i) page["items"].push_back(listing->items[i]);
        if (end < listing->items.size()) {
            // The same listing continues under a new token (each token is good for one page).
            listing->offset = end;
            const std::string next_key = "page-" + random_text(12);
            // Moves the listing to its new key without copying the items. The old token is no
            // longer found, so using it again gets a 400.
            auto node = impl.listings.extract(listing_key);
            node.key() = next_key;
            impl.listings.insert(std::move(node));
            page["nextPageToken"] = next_key;
        } else {
            // A sync token comes with the last page only, so a client that stops half-way has
            // nothing that claims a complete listing.
            const std::string sync_token = "sync-" + random_text(12);
            impl.sync_tokens[sync_token] = listing->sync_point;
            impl.listings.erase(listing_key);
            page["nextSyncToken"] = sync_token;
        }
        page["updated"] = timestamp(Impl::now_millis());
        send_json(response, 200, page);
    });

    // Creates an event in the calendar named by the path; a path that also names an event gets a
    // 404.
    server.Post(R"(/calendar/v3/calendars/.*)",
                [intercepted, &impl, send_json, send_error, authorised, unauthorised, event_route](
                    const httplib::Request& request, httplib::Response& response) {
                    const DropAfterRoute drop_after(response);
                    if (intercepted(request, response)) return;
                    std::string calendar;
                    std::optional<std::string> event_id;
                    if (!event_route(request, calendar, event_id) || event_id)
                        return send_error(response, 404, "notFound", "Not Found");
                    std::lock_guard guard(impl.lock);
                    if (!authorised(request)) return unauthorised(response);
                    calendar = impl.resolve(calendar);
                    if (!impl.known_calendar(calendar)) return send_error(response, 404, "notFound", "Not Found");
                    // Parsing with exceptions switched off gives a discarded value for broken
                    // text. That is not an object, so the next check covers bad JSON and JSON of
                    // the wrong type together.
                    const json body = json::parse(request.body, nullptr, false);
                    if (!body.is_object()) return send_error(response, 400, "parseError", "Parse Error");
                    const std::string id = body.contains("id") ? body["id"].get<std::string>() : impl.new_event_id();
                    // Deleted events stay in the map, so the id of a deleted event cannot be used
                    // again either. This is also how a client's retry with its own id is found out
                    // after a dropped answer.
                    if (impl.events[calendar].count(id) != 0)
                        return send_error(response, 409, "duplicate", "The requested identifier already exists.");
                    if (auto problem = impl.write(calendar, id, body)) {
                        // Cannot hit an older event, because the duplicate check above has shown
                        // the id to be unused.
                        impl.events[calendar].erase(id);
                        return send_error(response, 400, "required", *problem);
                    }
                    send_json(response, 200, impl.events[calendar][id].resource);
                });

    // Changes the members named in the body and keeps the rest. A calendar the fake does not know
    // has no events, so it ends in the same 404 as an unknown event.
    server.Patch(R"(/calendar/v3/calendars/.*)",
                 [intercepted, &impl, send_json, send_error, authorised, unauthorised, event_route](
                     const httplib::Request& request, httplib::Response& response) {
                     const DropAfterRoute drop_after(response);
                     if (intercepted(request, response)) return;
                     std::string calendar;
                     std::optional<std::string> event_id;
                     if (!event_route(request, calendar, event_id) || !event_id)
                         return send_error(response, 404, "notFound", "Not Found");
                     std::lock_guard guard(impl.lock);
                     if (!authorised(request)) return unauthorised(response);
                     calendar = impl.resolve(calendar);
                     auto& stored = impl.events[calendar];
                     const auto found = stored.find(*event_id);
                     if (found == stored.end()) return send_error(response, 404, "notFound", "Not Found");
                     const json patch = json::parse(request.body, nullptr, false);
                     if (!patch.is_object()) return send_error(response, 400, "parseError", "Parse Error");
                     // The patch is applied to a copy, so the stored event stays as it was if
                     // write() refuses the result.
                     json merged = found->second.resource;
                     merge(merged, patch);
                     // The merged event passes the same checks as a new one, which also completes
                     // a patched time that came without an offset.
                     if (auto problem = impl.write(calendar, *event_id, merged))
                         return send_error(response, 400, "invalid", *problem);
                     send_json(response, 200, stored[*event_id].resource);
                 });

    // Marks the event as deleted and keeps it stored, so the next sync can report the deletion.
    server.Delete(R"(/calendar/v3/calendars/.*)",
                  [intercepted, &impl, send_error, authorised, unauthorised, event_route](
                      const httplib::Request& request, httplib::Response& response) {
                      const DropAfterRoute drop_after(response);
                      if (intercepted(request, response)) return;
                      std::string calendar;
                      std::optional<std::string> event_id;
                      if (!event_route(request, calendar, event_id) || !event_id)
                          return send_error(response, 404, "notFound", "Not Found");
                      std::lock_guard guard(impl.lock);
                      if (!authorised(request)) return unauthorised(response);
                      calendar = impl.resolve(calendar);
                      auto& stored = impl.events[calendar];
                      const auto found = stored.find(*event_id);
                      if (found == stored.end()) return send_error(response, 404, "notFound", "Not Found");
                      // A second delete gets a 410 and not a 404, so a client that retries can see
                      // that its aim has been reached.
                      if (found->second.resource["status"] == "cancelled")
                          return send_error(response, 410, "deleted", "Resource has been deleted");
                      impl.cancel(found->second);
                      response.status = 204;
                  });

    // Added before the server starts, so the table of routes does not change while requests are
    // being served.
    add_control_routes();

    // The system picks a free port, so several fakes can run side by side. Binding comes before
    // the thread starts, which means base_url() is right once the constructor returns.
    m_port = server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([&server] { server.listen_after_bind(); });
    // The server's stop() does nothing until its loop has started, so a fake dropped at
    // once (a test that sends nothing) would wait for ever in the destructor's join.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Stopping ends the listening loop so that the join can return. Both must happen before the
// members go, since running routes use Impl and a joinable thread must not be destroyed.
FakeGoogle::~FakeGoogle() {
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

// The controls of a fake running as its own program, for end-to-end tests: the same as
// the methods above, as JSON over HTTP under /_fake/.
void FakeGoogle::add_control_routes() {
    // These routes skip the interception, so they do not appear among the recorded requests and
    // faults do not hit them. They call public methods that lock for themselves, so they must not
    // hold the lock.
    httplib::Server& server = *m_server;
    const auto reply = [](httplib::Response& response, const json& body) {
        response.set_content(body.dump(2), "application/json; charset=UTF-8");
    };
    const auto body_of = [](const httplib::Request& request) {
        // An empty body counts as an empty object, so controls with defaults can be called without
        // one.
        return json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
    };
    server.Post("/_fake/fault", [this, body_of](const httplib::Request& request, httplib::Response&) {
        const json given = body_of(request);
        // Members left out keep a neutral value, and a fault without `times` fires once. Several
        // kinds may be set together; the order of the checks in the interception decides which one
        // shows.
        Fault fault;
        fault.method = given.value("method", "");
        fault.path_prefix = given.value("pathPrefix", "");
        fault.status = given.value("status", 0);
        fault.body = given.value("body", "");
        fault.delay = std::chrono::milliseconds(given.value("delayMs", 0));
        fault.malformed = given.value("malformed", false);
        fault.drop = given.value("drop", false);
        fault.drop_after_applying = given.value("dropAfterApplying", false);
        fault.retry_after = given.value("retryAfter", "");
        fault.times = given.value("times", 1);
        fail_next(std::move(fault));
    });
    server.Post("/_fake/clear-faults", [this](const httplib::Request&, httplib::Response&) { clear_faults(); });
    // A connected account's tokens, as a consent would give them, for a test that starts connected.
    server.Post("/_fake/tokens", [this, reply](const httplib::Request&, httplib::Response& response) {
        // Skips the sign-in altogether; the tokens go straight into the fake's tables and work
        // like those from /token.
        const Tokens tokens = issue_tokens();
        reply(response, {{"access_token", tokens.access_token}, {"refresh_token", tokens.refresh_token}});
    });
    server.Post("/_fake/calendars", [this, body_of](const httplib::Request& request, httplib::Response&) {
        add_calendar(body_of(request));
    });
    server.Post(R"(/_fake/events/([^/]+))",
                [this, body_of, reply](const httplib::Request& request, httplib::Response& response) {
                    // seed_event throws when the event is refused. Catching it here turns the
                    // reason into a 400 the test program can read.
                    try {
                        reply(response, seed_event(percent_decode(request.matches[1].str(), false), body_of(request)));
                    } catch (const std::exception& error) {
                        response.status = 400;
                        reply(response, {{"error", error.what()}});
                    }
                });
    // One event, as another client of the account would read, change or delete it.
    const std::string one_event = R"(/_fake/events/([^/]+)/([^/]+))";
    // The pair holds the calendar first and the event second, as in the path.
    const auto ids_of = [](const httplib::Request& request) {
        return std::pair{percent_decode(request.matches[1].str(), false),
                         percent_decode(request.matches[2].str(), false)};
    };
    const auto not_found = [reply](httplib::Response& response) {
        response.status = 404;
        reply(response, {{"error", "no such event"}});
    };
    server.Get(one_event,
               [this, ids_of, reply, not_found](const httplib::Request& request, httplib::Response& response) {
                   const auto [calendar, id] = ids_of(request);
                   // A deleted event is still returned here with its `cancelled` status, while the
                   // patch and delete controls below treat it as absent.
                   const json found = event(calendar, id);
                   if (found.is_null()) return not_found(response);
                   reply(response, found);
               });
    server.Patch(one_event, [this, ids_of, body_of, reply, not_found](const httplib::Request& request,
                                                                      httplib::Response& response) {
        const auto [calendar, id] = ids_of(request);
        try {
            // Two kinds of failure come back differently: null for an event that is not there, an
            // exception for a change that is refused.
            const json changed = change_event(calendar, id, body_of(request));
            if (changed.is_null()) return not_found(response);
            reply(response, changed);
        } catch (const std::exception& error) {
            response.status = 400;
            reply(response, {{"error", error.what()}});
        }
    });
    server.Delete(one_event, [this, ids_of, not_found](const httplib::Request& request, httplib::Response& response) {
        const auto [calendar, id] = ids_of(request);
        if (!delete_event(calendar, id)) return not_found(response);
        response.status = 204;
    });
    server.Post("/_fake/deny-next-authorization",
                [this](const httplib::Request&, httplib::Response&) { deny_next_authorization(); });
    server.Post("/_fake/omit-refresh-token", [this, body_of](const httplib::Request& request, httplib::Response&) {
        // Without a body this switches the omission on; sending `"omit": false` switches it off
        // again.
        omit_refresh_token(body_of(request).value("omit", true));
    });
    server.Post("/_fake/email", [this, body_of](const httplib::Request& request, httplib::Response&) {
        const json given = body_of(request);
        // A missing email, null or another type clears the address, so later answers about the
        // user come without one.
        set_email(given.contains("email") && given["email"].is_string()
                      ? std::optional(given["email"].get<std::string>())
                      : std::nullopt);
    });
    server.Post("/_fake/expire-sync-tokens",
                [this](const httplib::Request&, httplib::Response&) { expire_sync_tokens(); });
    server.Get("/_fake/requests", [this, reply](const httplib::Request&, httplib::Response& response) {
        json list = json::array();
        // Works on the copy that requests() returns, so the lock is not held while the answer is
        // built. The bearer token, the content type and the parsed form are left out.
        for (const RecordedRequest& request : requests()) {
            list.push_back(
                {{"method", request.method}, {"path", request.path}, {"query", request.query}, {"body", request.body}});
        }
        reply(response, list);
    });
}

std::string FakeGoogle::base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

// Gives the same kind of tokens as a completed sign-in, without a request being made or recorded.
FakeGoogle::Tokens FakeGoogle::issue_tokens() {
    std::lock_guard guard(m_impl->lock);
    return m_impl->issue();
}

// Counts for tokens issued from now on. A lifetime of 0 makes them expired at once, which forces a
// client to renew.
void FakeGoogle::set_access_token_lifetime(int seconds) {
    std::lock_guard guard(m_impl->lock);
    m_impl->token_lifetime = seconds;
}

// Holds until the next valid authorization request, which is redirected back with `access_denied`.
void FakeGoogle::deny_next_authorization() {
    std::lock_guard guard(m_impl->lock);
    m_impl->deny_next = true;
}

void FakeGoogle::omit_refresh_token(bool omit) {
    std::lock_guard guard(m_impl->lock);
    m_impl->omit_refresh = omit;
}

void FakeGoogle::set_email(std::optional<std::string> email) {
    std::lock_guard guard(m_impl->lock);
    m_impl->email = std::move(email);
}

// Lets a test check that a client really revoked its token on the server and did not just forget
// it.
bool FakeGoogle::refresh_token_valid(const std::string& token) const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->refresh_tokens.count(token) != 0;
}

// The entry must be an object with an `id`, since the calendar lookup reads that member from the
// entries. `kind` is set here and replaces a value passed in.
void FakeGoogle::add_calendar(json entry) {
    std::lock_guard guard(m_impl->lock);
    entry["kind"] = "calendar#calendarListEntry";
    m_impl->calendars.push_back(std::move(entry));
}

// Writes without asking whether the calendar is listed, so events can be seeded before
// add_calendar; the HTTP routes answer 404 for the list until then. An id already in use is
// overwritten as a whole, with no duplicate error.
json FakeGoogle::seed_event(const std::string& calendar_id, const json& body) {
    std::lock_guard guard(m_impl->lock);
    const std::string calendar = m_impl->resolve(calendar_id);
    const std::string id = body.contains("id") ? body["id"].get<std::string>() : m_impl->new_event_id();
    // The guard releases the lock while the exception leaves, so the fake stays usable after a
    // refused event.
    if (auto problem = m_impl->write(calendar, id, body)) throw std::invalid_argument(*problem);
    return m_impl->events[calendar][id].resource;
}

void FakeGoogle::seed_events(const std::string& calendar_id, const std::vector<json>& bodies) {
    // Takes the lock anew for each event, so it must not be held here. If one event is refused,
    // those before it remain stored.
    for (const json& body : bodies) seed_event(calendar_id, body);
}

json FakeGoogle::event(const std::string& calendar_id, const std::string& event_id) const {
    std::lock_guard guard(m_impl->lock);
    // Uses find so that asking about an unknown calendar does not create an empty one. A missing
    // calendar and a missing event both give null.
    const auto calendar = m_impl->events.find(m_impl->resolve(calendar_id));
    if (calendar == m_impl->events.end()) return nullptr;
    const auto found = calendar->second.find(event_id);
    return found == calendar->second.end() ? json(nullptr) : found->second.resource;
}

// Acts as another client editing the same calendar: the change number moves on, so the next sync
// of the client under test reports the event.
json FakeGoogle::change_event(const std::string& calendar_id, const std::string& event_id, const json& patch) {
    std::lock_guard guard(m_impl->lock);
    const std::string calendar = m_impl->resolve(calendar_id);
    auto& stored = m_impl->events[calendar];
    const auto found = stored.find(event_id);
    if (found == stored.end() || found->second.resource["status"] == "cancelled") return nullptr;
    // Merges into a copy, so a refused change throws without having touched the stored event.
    json merged = found->second.resource;
    merge(merged, patch);
    if (auto problem = m_impl->write(calendar, event_id, merged)) throw std::invalid_argument(*problem);
    return stored[event_id].resource;
}

// Returns false for an event that is unknown or already deleted, and then leaves its change number
// alone.
bool FakeGoogle::delete_event(const std::string& calendar_id, const std::string& event_id) {
    std::lock_guard guard(m_impl->lock);
    auto& stored = m_impl->events[m_impl->resolve(calendar_id)];
    const auto found = stored.find(event_id);
    if (found == stored.end() || found->second.resource["status"] == "cancelled") return false;
    m_impl->cancel(found->second);
    return true;
}

void FakeGoogle::expire_sync_tokens() {
    std::lock_guard guard(m_impl->lock);
    // Later syncs with an old token get the 410 answer. Listings in progress are kept and still
    // end with a fresh, valid sync token.
    m_impl->sync_tokens.clear();
}

void FakeGoogle::clear_faults() {
    std::lock_guard guard(m_impl->lock);
    m_impl->faults.clear();
}

void FakeGoogle::fail_next(Fault fault) {
    std::lock_guard guard(m_impl->lock);
    // Faults queue up: two for the same path hit the first and second matching request in the
    // order they were added.
    m_impl->faults.push_back(std::move(fault));
}

// Returns a copy taken under the lock, so the caller can go through it while the server records
// further requests.
std::vector<RecordedRequest> FakeGoogle::requests() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->requests;
}

void FakeGoogle::clear_requests() {
    std::lock_guard guard(m_impl->lock);
    m_impl->requests.clear();
}

// Plays the browser's part in a sign-in. The address must begin with base_url(), which is cut off
// to leave the path and query. The redirect is not followed; its target is returned, so the test
// can deliver it to the client's listener itself.
std::string FakeGoogle::follow_authorization(const std::string& auth_url) {
    httplib::Client client("127.0.0.1", m_port);
    const std::string target = auth_url.substr(base_url().size());
    const auto response = client.Get(target);
    // No answer or another status, such as the 400 for an invalid request, gives an empty string.
    if (!response || response->status != 302) return {};
    return response->get_header_value("Location");
}

}  // namespace daystack::fake
