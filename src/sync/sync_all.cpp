/*
 * Syncs the due calendars and adds CalDAV accounts or forgets their passwords. `sync_all` holds
 * the sync lock while it goes through the enabled accounts and then the subscriptions, turning a
 * server's failure into a report so that the others still run. `add_caldav_account` proves the
 * login by discovering calendars before it records the account, then uses the same `sync_account`
 * for the first fetch. Failing to open the database or take the lock ends the whole call instead.
 */
#include "sync/sync_all.hpp"

#include "sync/feed_sync.hpp"

#include <optional>
#include <string>
#include <utility>

#include "storage/database.hpp"
#include "sync/caldav_client.hpp"
#include "sync/caldav_sync.hpp"
#include "sync/feed_sync.hpp"
#include "sync/secrets.hpp"
#include "sync/sync_lock.hpp"

namespace pellor {
namespace {

// Returns the first error met on the way from address to password to client. No request is sent
// yet, but a password command does run here.
Result<CalDavClient> account_client(const AccountRecord& account) {
    auto url = parse_server_url(account.server_url);
    if (!url) return fail(url.error());
    auto lookup = parse_secret_lookup(account.secret_lookup);
    if (!lookup) return fail(lookup.error());
    // The key takes the stored address as it stands, because `add_caldav_account` saved the
    // password under that very text; a differently written address would find nothing.
    auto password = account_password(*lookup, SecretKey{account.server_url, account.username});
    if (!password) return fail(password.error());
    auto http = HttpClient::create(std::move(*url), Credentials{account.username, std::move(*password)});
    if (!http) return fail(http.error());
    return CalDavClient(std::move(*http));
}

// A calendar not tried because its account failed first, recorded as its
// own failure so that it backs off like the others.
CalendarSyncReport skipped(EventStore& store, const RemoteCalendar& calendar, const std::string& error) {
    CalendarSyncReport report;
    report.calendar_id = calendar.calendar_id;
    report.name = calendar.name;
    report.error = error;
    SyncResult result{now_utc(), error, std::nullopt};
    // The stored count does not include this failure yet, hence the 1: after 2 earlier failures
    // the delay is that of a third.
    result.retry_at = result.at + retry_delay(calendar.failures + 1, std::nullopt);
    // If the result cannot be recorded, the report shows that error in place of the account's.
    if (auto r = record_calendar_sync(store, calendar.calendar_id, result); !r) report.error = r.error().display();
    return report;
}

// The account's calendars, in order; the account's error when it failed.
std::optional<std::string> sync_account(EventStore& store, CalDavClient* client, const std::string& client_error,
                                        const std::vector<RemoteCalendar>& calendars,
                                        std::vector<CalendarSyncReport>& reports) {
    // Keeps the first error for the account; later ones appear only in their own calendars'
    // reports.
    std::optional<std::string> account_error;
    if (!client) account_error = client_error;
    for (const auto& calendar : calendars) {
        // Without a client every calendar is skipped, which also guards the dereference below.
        // With one, skipping starts once the server has refused the credentials: after a 401 on
        // the first of three calendars the other two are skipped, while after a 500 they are still
        // tried.
        if (account_error && (!client || client->http().credentials_refused())) {
            reports.push_back(skipped(store, calendar, *account_error));
            continue;
        }
        reports.push_back(sync_caldav_calendar(store, *client, calendar));
        if (reports.back().error && !account_error) account_error = reports.back().error;
    }
    return account_error;
}

std::string calendar_name(const CalendarInfo& info) {
    if (!info.display_name.empty()) return info.display_name;
    std::string path = info.url.path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // With no slash, rfind gives npos and adding 1 wraps to 0, so the whole path is kept.
    // `/cal/home/` has lost its last slash above and gives `home`.
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

Result<std::vector<CalendarSyncReport>> sync_all(const AppPaths& paths, SyncTrigger trigger) {
    // Held until the function returns, so it covers the feeds as well as the accounts.
    auto lock = SyncLock::acquire(paths);
    if (!lock) return fail(lock.error());
    auto store = EventStore::open(paths.database_file);
    if (!store) return fail(store.error());
    // Comes before the lists are read, so that they reflect whatever it writes.
    if (auto r = refetch_remote_calendars_once(*store); !r) return fail(r.error());
    auto accounts = list_accounts(*store);
    if (!accounts) return fail(accounts.error());
    auto calendars = list_remote_calendars(*store);
    if (!calendars) return fail(calendars.error());
    // One instant for the whole run, so that a slow server does not change which calendars count
    // as due midway.
    const Instant now = now_utc();
    auto due = [&](const RemoteCalendar& c) {
        // A sync by hand passes over the retry time but not the enabled flag. A retry time equal
        // to now is due.
        return c.enabled && (trigger == SyncTrigger::ByHand || !c.retry_at || *c.retry_at <= now);
    };
    std::vector<CalendarSyncReport> reports;
    for (const auto& account : *accounts) {
        if (!account.sync_enabled) continue;
        std::vector<RemoteCalendar> mine;
        for (const auto& c : *calendars)
            if (c.account_id == account.id && due(c)) mine.push_back(c);
        // With nothing due the account is left alone: its password is not fetched, so no command
        // runs, and no new result is recorded for it.
        if (mine.empty()) continue;
        auto client = account_client(account);
        // A failed client still goes through here, so that each due calendar gets a report and a
        // new retry time.
        auto error =
            sync_account(*store, client ? &*client : nullptr, client ? "" : client.error().display(), mine, reports);
        if (auto r = record_account_sync(*store, account.id, now_utc(), error); !r) return fail(r.error());
    }
    for (const auto& c : *calendars) {
        if (!c.is_subscription() || !due(c)) continue;
        auto report = sync_feed(paths, c);
        if (report) {
            reports.push_back(std::move(*report));
        } else {
            // An error from `sync_feed` becomes a report of its own, and the loop goes on to the
            // next feed.
            CalendarSyncReport failed;
            failed.calendar_id = c.calendar_id;
            failed.name = c.name;
            failed.error = report.error().display();
            reports.push_back(std::move(failed));
        }
    }
    return reports;
}

Result<SyncOutcome> add_caldav_account(const AppPaths& paths, const AccountRequest& request) {
    auto url = parse_server_url(request.url);
    if (!url) return fail(url.error());
    // A user name given in the request wins over one written in the address.
    const std::string user = request.user.value_or(url->user);
    if (user.empty()) {
        return fail(AppError::configuration("no user name for " + url->text() +
                                            ": give --user NAME or write it in the address (https://NAME@HOST/)"));
    }
    url->user.clear();
    const std::string server = url->text();
    auto store = EventStore::open(paths.database_file);
    if (!store) return fail(store.error());
    // Its calendars are read whole now; only those before it need reading anew.
    if (auto r = refetch_remote_calendars_once(*store); !r) return fail(r.error());
    auto accounts = list_accounts(*store);
    if (!accounts) return fail(accounts.error());
    for (const auto& a : *accounts) {
        // Both must match, so one server may have several accounts under different users.
        if (a.server_url == server && a.username == user)
            return fail(AppError::configuration(a.name + " is already account " + std::to_string(a.id)));
    }

    SecretLookup lookup;
    Result<std::string> password = std::string();
    if (!request.password_command.empty()) {
        lookup = SecretLookup{SecretLookup::Kind::Command, request.password_command};
        // The command runs now, so one that fails is noticed before anything is recorded; only its
        // arguments are stored, not what it printed.
        password = password_from_command(request.password_command);
    } else {
        password = read_password("Password for " + user + " at " + url->host + ": ");
    }
    if (!password) return fail(password.error());
    auto http = HttpClient::create(*url, Credentials{user, *password});
    if (!http) return fail(http.error());
    CalDavClient client(std::move(*http));
    // Nothing has been written for this account yet, so a wrong address or password leaves no
    // half-made entry behind.
    auto found = client.discover();
    if (!found) return fail(found.error());
    // A password from a command is not kept, as the command is asked anew at each sync. Storing
    // comes before `add_account`, so no account is recorded whose password could not be saved.
    if (lookup.kind == SecretLookup::Kind::SecretService) {
        if (auto r = store_password(SecretKey{server, user}, *password); !r) return fail(r.error());
    }

    const std::string name = client.http().account_label();
    auto account_id = add_account(*store, NewAccount{name, server, user, format_secret_lookup(lookup)});
    if (!account_id) return fail(account_id.error());
    std::vector<int64_t> ids;
    for (const auto& info : *found) {
        auto id = add_remote_calendar(*store, {*account_id, calendar_name(info), info.url.text(),
                                               info.color.empty() ? std::nullopt : std::optional(info.color)});
        if (!id) return fail(id.error());
        ids.push_back(*id);
    }

    SyncOutcome outcome;
    outcome.lines.push_back("Account " + std::to_string(*account_id) + ": " + name + ", " + std::to_string(ids.size()) +
                            " calendars");
    // The same lock as in `sync_all`, so that the first fetch does not run beside another sync.
    auto lock = SyncLock::acquire(paths);
    if (!lock) return fail(lock.error());
    std::vector<RemoteCalendar> calendars;
    for (int64_t id : ids) {
        auto calendar = get_remote_calendar(*store, id);
        if (!calendar) return fail(calendar.error());
        // The lookup can succeed and yet find no calendar; such an id is passed over.
        if (*calendar) calendars.push_back(std::move(**calendar));
    }
    std::vector<CalendarSyncReport> reports;
    // Reuses the client that did the discovery, and with it the open connection and the auth
    // method already settled.
    auto error = sync_account(*store, &client, "", calendars, reports);
    if (auto r = record_account_sync(*store, *account_id, now_utc(), error); !r) return fail(r.error());
    for (const auto& report : reports) {
        outcome.lines.push_back(report.line());
        // A calendar that fails its first sync marks the outcome instead of failing the call,
        // because the account exists by now and the other lines are still worth showing.
        outcome.failed = outcome.failed || report.error.has_value();
    }
    return outcome;
}

Status forget_account_password(const AccountRecord& account) {
    auto lookup = parse_secret_lookup(account.secret_lookup);
    if (!lookup) return fail(lookup.error());
    // An account with a password command has no entry in the Secret Service, so there is nothing
    // to clear.
    if (lookup->kind != SecretLookup::Kind::SecretService) return {};
    auto cleared = clear_password(SecretKey{account.server_url, account.username});
    if (!cleared) return fail(cleared.error());
    // Whether an entry was there does not matter: clearing one that is already gone is a success
    // too.
    return {};
}

}  // namespace pellor
