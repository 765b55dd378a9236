/*
 * Carries out one command line from parsing to exit status. Arguments are parsed first, then paths
 * are resolved, the configuration is loaded and ended local events are purged, and last a switch
 * hands the command to its handler. The popup commands offer their request to a running popup over
 * the instance socket and start a popup in this process only when nobody takes it. Failures become
 * a line on standard error and status 1, except that a command with no instance to reach still
 * ends with 0.
 */
#include "cli/entry.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <iostream>
#include <string>
#include <vector>

#include "cli/agenda.hpp"
#include "cli/service_sync.hpp"
#include "cli/service_sync_child.hpp"
#include "cli/cli.hpp"
#include "config/config.hpp"
#include "config/config_editor.hpp"
#include "hyprctl/hyprctl.hpp"
#include "ical/export.hpp"
#include "ical/import.hpp"
#include "instance/instance_client.hpp"
#include "instance/instance_server.hpp"
#include "support/logging.hpp"
#include "config/paths.hpp"
#include "instance/popup_launch.hpp"
#include "reminders/scheduler.hpp"
#include "cli/report.hpp"
#include "cli/sync_commands.hpp"
#include "storage/database.hpp"

namespace pellor {

namespace {

// Returns the exit status as well as printing, so a caller can end with `return
// report_failure(...)`. In run_main a lambda of the same name stands in front of it.
int report_failure(const AppError& e) {
    std::string line = "Error: " + e.debug() + "\n";
    std::fputs(line.c_str(), stderr);
    return 1;
}

// How long a popup that lost the race to start waits for the winner to
// answer: the winner loads the GUI before it serves, which on a loaded
// machine takes a while.
constexpr auto kWinnerWait = std::chrono::seconds(5);
// Used for the first delivery only. Once start_or_hand_over has found the socket claimed, a
// delivery may take all that is left of kWinnerWait.
constexpr auto kReplyWait = std::chrono::milliseconds(500);

// Nobody served the request: become the popup, unless another one has just
// claimed the socket, which then takes the request.
int start_or_hand_over(const InstanceRequest& request, const AppPaths& paths, const AppConfig& config) {
    // Set once, outside the loop, so all rounds share the same five seconds. The steady clock
    // keeps a change of the system time from stretching or cutting the wait.
    auto deadline = std::chrono::steady_clock::now() + kWinnerWait;
    for (;;) {
        // Claimed anew in each round, because the holder may have gone since the last one. In that
        // case this process becomes the popup after all.
        InstanceClaim claim = claim_instance_socket(paths);
        if (!claim.taken) {
            PopupStart start{paths, config, request.position, {}};
            // A claim can be free and still bring no listener. The popup then runs with
            // start.listener left empty.
            if (claim.listener) start.listener = std::make_shared<InstanceListener>(std::move(*claim.listener));
            auto status = run_popup_module(start);
            if (!status) return report_failure(status.error());
            return *status;
        }
        // The cast drops fractions: with 3.8 seconds left the delivery gets 3800 ms, while 0.4 ms
        // becomes 0 and ends the loop.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        switch (deliver_instance_request(paths, request, left)) {
            case InstanceDelivery::Answered:
            case InstanceDelivery::Unanswered: return 0;
            // Not listening yet, or going away: look again.
            case InstanceDelivery::NoServer:
            // This break leaves only the switch, so control goes on to the sleep and then to
            // another claim.
            case InstanceDelivery::Dropped: break;
        }
        // Without the pause, a delivery that fails at once would make this loop spin until the
        // deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return report_failure(AppError::configuration("another popup holds the instance socket " +
                                                  paths.socket_file().string() + " but does not answer"));
}

// Popup forms: a running popup takes the request; otherwise this process
// becomes the popup.
int toggle_or_start(InstanceCommand command, const AppPaths& paths, const AppConfig& config,
                    std::optional<std::pair<int, int>> position) {
    // The same request, position included, is passed on if no popup takes it, so a popup started
    // here opens as asked.
    InstanceRequest request{command, position};
    switch (deliver_instance_request(paths, request, kReplyWait)) {
        case InstanceDelivery::Answered: return 0;
        // A popup listens but is busy: the request waits in its queue, and
        // a second popup would be a card no command reaches.
        case InstanceDelivery::Unanswered: return 0;
        case InstanceDelivery::NoServer:
        case InstanceDelivery::Dropped: break;
    }
    return start_or_hand_over(request, paths, config);
}

// A missing instance is told on standard error but is not a failure: the status is 0 either way.
// `what` is the verb that completes the message.
int send_or_say(InstanceCommand command, const AppPaths& paths, const char* what) {
    if (!send_instance_request(paths, InstanceRequest{command, std::nullopt})) {
        std::string msg = std::string("pellor-calendar: no running instance to ") + what + "\n";
        std::fputs(msg.c_str(), stderr);
    }
    return 0;
}

}  // namespace

int run_main(int argc, char** argv) {
    init_logging();

    // argv[0] is included, so parse_cli receives the program name as its first element.
    std::vector<std::string> args(argv, argv + argc);
    auto parsed = parse_cli(args);
    if (auto* exit = std::get_if<CliExit>(&parsed)) {
        std::fputs(exit->out.c_str(), stdout);
        std::fputs(exit->err.c_str(), stderr);
        return exit->status;
    }
    const Cli& cli = std::get<Cli>(parsed);
    // With no subcommand given, the command is Toggle.
    CliCommand command = cli.command.value_or(CliCommand{CliCommandKind::Toggle, {}});

    // Waybar shows standard output only: a failure must reach it there too.
    bool waybar = command.kind == CliCommandKind::Agenda && command.agenda.format == AgendaFormat::Waybar;
    // Shadows the function of the same name for the rest of run_main, so failures below also reach
    // Waybar. The call inside is qualified with pellor:: because the plain name would mean the
    // lambda itself.
    auto report_failure = [waybar](const AppError& e) {
        if (waybar) std::fputs(waybar_error_line(e).c_str(), stdout);
        return pellor::report_failure(e);
    };
    auto finish = [&](const Status& s) { return s ? 0 : report_failure(s.error()); };
    // Three outcomes: an error is printed and gives 1, false gives 1 with nothing printed here,
    // and true gives 0.
    auto finish_all = [&](const Result<bool>& r) { return !r ? report_failure(r.error()) : *r ? 0 : 1; };

    std::optional<std::pair<int, int>> position;
    if (command.kind == CliCommandKind::Toggle || command.kind == CliCommandKind::Show) {
        // Both coordinates are needed. With only one of them set, it is ignored and the cursor
        // position is used.
        if (cli.x && cli.y)
            position = std::pair{*cli.x, *cli.y};
        else
            position = cursor_position();
    }

    auto paths = AppPaths::resolve();
    if (!paths) return report_failure(paths.error());
    // The service's own child: the service has loaded the configuration and
    // purged already, and a configuration warning at every sync would only
    // repeat its own.
    if (command.kind == CliCommandKind::ServiceSync) return run_service_sync_child(*paths);

    AppConfig config;
    // A configuration that cannot be loaded does not stop the command: the reason goes to standard
    // error and the default-constructed config stays in use.
    if (auto loaded = load_config(*paths)) {
        config = std::move(*loaded);
    } else {
        std::string msg = loaded.error().display() + "\nUsing default configuration.\n";
        std::fputs(msg.c_str(), stderr);
    }

    {
        // The block destroys this store before the command is dispatched. A failed open or purge
        // ends every command that gets this far, even those that only message a running popup.
        auto store = EventStore::open(paths->database_file);
        if (!store) return report_failure(store.error());
        // Must come before the purge below, which is the call the hint is meant for.
        store->use_purge_hint(paths->state_dir / "purge-hint");
        if (auto purged = store->purge_ended_local_events(now_utc()); !purged) return report_failure(purged.error());
    }

    switch (command.kind) {
        case CliCommandKind::Toggle: return toggle_or_start(InstanceCommand::Toggle, *paths, config, position);
        case CliCommandKind::Show: return toggle_or_start(InstanceCommand::Show, *paths, config, position);
        case CliCommandKind::Hide: return send_or_say(InstanceCommand::Hide, *paths, "hide");
        case CliCommandKind::Reload: return send_or_say(InstanceCommand::ReloadTheme, *paths, "reload");
        case CliCommandKind::Config: return finish(open_config_editor(*paths, config));
        case CliCommandKind::ConfigPath: {
            // The system file's path is the fallback and is printed without checking that the file
            // exists.
            const fs::path& p = path_exists(paths->config_file) ? paths->config_file : paths->system_config_file;
            std::string line = p.string() + "\n";
            std::fputs(line.c_str(), stdout);
            return 0;
        }
        case CliCommandKind::Import: return finish(import_ics(*paths, command.path));
        case CliCommandKind::Export: return finish(export_ics(*paths, command.path));
        case CliCommandKind::Sync: return finish_all(sync_now(*paths, config, std::cout));
        case CliCommandKind::Status: return finish(print_status(*paths, std::cout));
        case CliCommandKind::Service: {
            // Declared before the options because the callback holds a reference to it. It
            // outlives run_reminder_service and is destroyed on leaving this case, which stops its
            // thread and any sync under way.
            ServiceSync sync(*paths, std::chrono::minutes(config.calendar.sync_interval_minutes));
            ServiceOptions options;
            options.after_tick = [&sync] { sync.after_tick(); };
            return finish(run_reminder_service(*paths, options));
        }
        case CliCommandKind::Agenda: return finish(print_agenda(*paths, config, command.agenda, std::cout));
        case CliCommandKind::AccountList: return finish(print_accounts(*paths, std::cout));
        case CliCommandKind::AccountAdd: return finish_all(add_account_now(*paths, command.account, std::cout));
        case CliCommandKind::AccountRemove: return finish_all(remove_account_everywhere(*paths, command.id, std::cout));
        case CliCommandKind::Subscribe: return finish_all(subscribe_now(*paths, command.url, command.name, std::cout));
        case CliCommandKind::Unsubscribe: return finish(unsubscribe(*paths, command.id, std::cout));
        case CliCommandKind::ServiceSync: break;  // dispatched above
    }
    return 0;
}

}  // namespace pellor
