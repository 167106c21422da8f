/*
 * Exposes Google sign-in, token and calendar operations as registry commands. Handlers read what
 * arguments they need, call into the google namespace and turn the outcome into JSON or a failure,
 * often through as_result(). Bad arguments throw InvalidArguments, either from Arguments or from
 * invalid(), before the sign-in or calendar operation is called. Building the sign-in URL and
 * reading the sync settings answer on the UI thread; the other commands run in the background. The
 * two connect steps share one PendingAuth, so the URL is built first and the redirect completed
 * against the same object.
 */
#include "commands/google_commands.h"

#include "google_auth/oauth.h"
#include "google_calendar/calendar_client.h"

namespace daystack::commands {

namespace {

using google::GoogleContext;

json nothing() { return json(nullptr); }

// Success without a value reaches the page as null; a failure is passed on as it is.
Result<json> as_result(Result<void> outcome) {
    if (!outcome) return outcome.failure();
    return nothing();
}

// The page's JSON has no ordered objects; the member order is the host's own concern.
Result<json> as_result(Result<google::ordered_json> outcome) {
    if (!outcome) return outcome.failure();
    return json(outcome.value());
}

// Words its message like Arguments::fail(), for checks that the Arguments getters do not make. As
// it never returns, callers can use the checked value straight after the call.
[[noreturn]] void invalid(std::string_view command, std::string_view key, const std::string& detail) {
    throw InvalidArguments("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                           "`: " + detail);
}

int port_argument(std::string_view command, const Arguments& args) {
    const std::int64_t port = args.integer("port");
    // Checked while the value is still 64 bits wide, so the cast to int cannot change it: 65535
    // passes, 65536 and -1 throw. Port 0 is accepted.
    if (port < 0 || port > 65535)
        invalid(command, "port", "invalid value: integer `" + std::to_string(port) + "`, expected 0–65535");
    return static_cast<int>(port);
}

// Builds an event from the nested `input` object. Fields are read one after another and the first
// bad one throws, so a half-filled event never reaches a caller. `text`, `allDay`, `startDate` and
// `endDate` must be there; the times, the time zone and the reminders may be missing or null. Date
// and time strings are checked for type alone and passed on as they came.
google::EventInput event_input(std::string_view command, const Arguments& args) {
    const json input = args.value("input");
    if (!input.is_object()) invalid(command, "input", std::string("expected an object, found ") + input.type_name());
    // Returns a reference into the local `input`, so the result must not be kept beyond this
    // function.
    const auto required = [&](const char* key) -> const json& {
        const auto found = input.find(key);
        if (found == input.end()) invalid(command, "input", std::string("missing field `") + key + "`");
        return *found;
    };
    // Null is refused here as a wrong type, while an empty string is accepted.
    const auto text = [&](const char* key) {
        const json& value = required(key);
        if (!value.is_string())
            invalid(command, "input", std::string("`") + key + "`: expected a string, found " + value.type_name());
        return value.get<std::string>();
    };
    // A missing field and a null one both give nullopt; another type still throws rather than
    // being dropped.
    const auto optional_text = [&](const char* key) -> std::optional<std::string> {
        const auto found = input.find(key);
        if (found == input.end() || found->is_null()) return std::nullopt;
        if (!found->is_string())
            invalid(command, "input", std::string("`") + key + "`: expected a string, found " + found->type_name());
        return found->get<std::string>();
    };
    google::EventInput event;
    event.text = text("text");
    const json& all_day = required("allDay");
    if (!all_day.is_boolean())
        invalid(command, "input", std::string("`allDay`: expected a boolean, found ") + all_day.type_name());
    event.all_day = all_day.get<bool>();
    event.start_date = text("startDate");
    event.end_date = text("endDate");
    event.start_time = optional_text("startTime");
    event.end_time = optional_text("endTime");
    event.time_zone = optional_text("timeZone");
    // Missing or null leaves the event's reminders untouched, whereas `[]` assigns an empty list,
    // so the two cases stay distinct.
    if (const auto reminders = input.find("reminders"); reminders != input.end() && !reminders->is_null()) {
        if (!reminders->is_array() || reminders->size() > 5)
            invalid(command, "input", "`reminders`: expected a list of at most 5 minute counts");
        std::vector<int> minutes;
        for (const json& minute : *reminders) {
            // The type test comes first, so 10.5 and "10" are refused before any conversion. An
            // unsigned value above INT64_MAX turns negative in the conversion and fails the lower
            // bound. The upper bound also keeps the later get<int>() in range.
            if (!minute.is_number_integer() || minute.get<std::int64_t>() < 0 || minute.get<std::int64_t>() > 40320)
                invalid(command, "input", "`reminders`: expected whole minutes from 0 to 40320");
            minutes.push_back(minute.get<int>());
        }
        event.reminders = std::move(minutes);
    }
    return event;
}

}  // namespace

// Each handler that needs them captures copies of `context` and `pending`, so it can run long
// after this function has returned. The copies of the shared_ptr still refer to one attempt.
void add_google_commands(CommandRegistry& registry, const GoogleContext& context,
                         std::shared_ptr<google::PendingAuth> pending) {
    registry.add("google_build_auth_url", Runs::on_ui_thread,
                 [context, pending](const Arguments& args) -> Result<json> {
                     const int port = port_argument("google_build_auth_url", args);
                     auto url = google::build_auth_url(context, *pending, port);
                     if (!url) return url.failure();
                     return json(url.value());
                 });
    registry.add(
        "google_complete_connect", Runs::in_background, [context, pending](const Arguments& args) -> Result<json> {
            // Both arguments are read before complete_connect() is called, so a bad port leaves
            // the pending attempt untouched by this command.
            const std::string redirect_url = args.string("redirectUrl");
            const int port = port_argument("google_complete_connect", args);
            return as_result(google::complete_connect(google::for_one_command(context), *pending, redirect_url, port));
        });
    registry.add("google_get_valid_access_token", Runs::in_background, [context](const Arguments&) -> Result<json> {
        auto token = google::valid_access_token(google::for_one_command(context));
        if (!token) return token.failure();
        return json(token.value());
    });
    registry.add("google_disconnect", Runs::in_background,
                 [context](const Arguments&) -> Result<json> { return as_result(google::disconnect(context)); });
    registry.add("google_get_user_email", Runs::in_background, [context](const Arguments&) -> Result<json> {
        auto email = google::user_email(google::for_one_command(context));
        if (!email) return email.failure();
        return json(email.value());
    });
    registry.add("google_list_calendars", Runs::in_background, [context](const Arguments&) -> Result<json> {
        return as_result(google::list_calendars(google::for_one_command(context)));
    });
    registry.add("google_sync_events", Runs::in_background, [context](const Arguments& args) -> Result<json> {
        // Just the calendar is mandatory; the token and the time bounds become nullopt when
        // missing or null. A token and bounds may be given together, as nothing here chooses
        // between them.
        google::SyncRequest request{args.string("calendarId"), args.string_or_null("syncToken"),
                                    args.string_or_null("timeMin"), args.string_or_null("timeMax")};
        return as_result(google::sync_events(google::for_one_command(context), request));
    });
    registry.add("google_create_event", Runs::in_background, [context](const Arguments& args) -> Result<json> {
        const std::string calendar_id = args.string("calendarId");
        const google::EventInput input = event_input("google_create_event", args);
        // `eventId` is optional, but a value that is neither a string nor null throws before
        // create_event() is entered.
        return as_result(
            google::create_event(google::for_one_command(context), calendar_id, input, args.string_or_null("eventId")));
    });
    registry.add("google_update_event", Runs::in_background, [context](const Arguments& args) -> Result<json> {
        const std::string calendar_id = args.string("calendarId");
        const std::string event_id = args.string("googleEventId");
        // An update needs a whole event, not just the changed fields: event_input() demands the
        // same mandatory fields as for creation.
        const google::EventInput input = event_input("google_update_event", args);
        return as_result(google::update_event(google::for_one_command(context), calendar_id, event_id, input));
    });
    registry.add("google_sync_settings", Runs::on_ui_thread, [context](const Arguments&) -> Result<json> {
        // Nested pairs that start with a string make the json constructor build an object, not an
        // array of arrays.
        return json{{"outboxRetryMs", context.settings.outbox_retry_ms},
                    {"syncIntervalMs", context.settings.sync_interval_ms}};
    });
    registry.add("google_delete_event", Runs::in_background, [context](const Arguments& args) -> Result<json> {
        const std::string calendar_id = args.string("calendarId");
        // The key is `googleEventId` here and in the update, but `eventId` in the create command.
        const std::string event_id = args.string("googleEventId");
        return as_result(google::delete_event(google::for_one_command(context), calendar_id, event_id));
    });
}

}  // namespace daystack::commands
