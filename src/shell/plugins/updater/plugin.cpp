/*
 * Connects the page's four updater commands to an Updater kept as the application's managed state.
 * Setup reads the configuration, settles the running version and stores one shared UpdaterService.
 * The invoke handler checks arguments on the calling thread, then runs the network and install
 * work on blocking tasks that answer through the resolver. A check remembers the found manifest
 * under a new numeric rid, a download stores verified bytes under that rid, and an install
 * consumes those bytes and forgets the rid. So install needs an earlier download of the same rid,
 * and download needs an earlier check.
 */
#include "shell/plugins/updater/plugin.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "shell/context/app_context.h"
#include "shell/core/app.h"
#include "shell/core/async.h"

namespace shell::updater {
namespace {

// Updates found by check, until installed; the oldest go when too many pile up.
constexpr std::size_t kMaxRemembered = 16;

// Shared by the managed state and every running task. mutex_ guards pending_ and next_rid_, while
// install_mutex_ is held only around an installation, so lookups do not wait on a long install.
class UpdaterService {
public:
    explicit UpdaterService(Updater updater) : updater_(std::move(updater)) {}

    const Updater& updater() const { return updater_; }

    // Ids start at 1 and rise by one per call, and the map is ordered by id, so begin() is the
    // smallest id. With 16 entries held, remembering rid 17 drops rid 1, and a later download or
    // install of rid 1 then reports the update as unknown.
    std::uint32_t remember(UpdateManifest manifest) {
        std::lock_guard lock(mutex_);
        const std::uint32_t rid = next_rid_++;
        pending_[rid] = Pending{std::make_shared<const UpdateManifest>(std::move(manifest)), nullptr};
        while (pending_.size() > kMaxRemembered) pending_.erase(pending_.begin());
        return rid;
    }
    // Returns the shared pointer, so a task keeps a usable manifest even if the entry is evicted
    // or forgotten meanwhile; gives null for an unknown rid.
    std::shared_ptr<const UpdateManifest> manifest(std::uint32_t rid) const {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(rid);
        return it == pending_.end() ? nullptr : it->second.manifest;
    }
    // Does nothing when the rid was evicted or forgotten while the download ran; the bytes then
    // live only as long as the caller's pointer.
    void set_verified(std::uint32_t rid, std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
        std::lock_guard lock(mutex_);
        if (auto it = pending_.find(rid); it != pending_.end()) it->second.verified = std::move(bytes);
    }
    std::shared_ptr<const std::vector<std::uint8_t>> verified(std::uint32_t rid) const {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(rid);
        return it == pending_.end() ? nullptr : it->second.verified;
    }
    // Called after a successful install; erasing an absent rid does nothing.
    void forget(std::uint32_t rid) {
        std::lock_guard lock(mutex_);
        pending_.erase(rid);
    }
    // One installation at a time.
    std::mutex& install_mutex() { return install_mutex_; }

private:
    // verified stays null until a download of this rid succeeds, and install looks for exactly
    // that.
    struct Pending {
        std::shared_ptr<const UpdateManifest> manifest;
        std::shared_ptr<const std::vector<std::uint8_t>> verified;
    };
    Updater updater_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Pending> pending_;
    std::uint32_t next_rid_ = 1;
    std::mutex install_mutex_;
};

// The application's managed state: the one service, shared with running tasks.
struct UpdaterState {
    std::shared_ptr<UpdaterService> service;
};

// Builds {"event": name, "data": data}; a null data leaves the key out, as for Finished.
nlohmann::json event(const char* name, nlohmann::json data) {
    nlohmann::json out{{"event", name}};
    if (!data.is_null()) out["data"] = std::move(data);
    return out;
}

// Sends the download's progress to the page. A page that went away stops nothing.
struct ProgressReporter {
    // The observer's callbacks capture this, so the reporter must stay where it was built for as
    // long as the download can call them; download_verified keeps it on its stack for the whole
    // download.
    explicit ProgressReporter(std::optional<Channel> channel) : channel(std::move(channel)) {
        observer.started = [this](std::optional<std::uint64_t> length) {
            // When the length is unknown, contentLength is sent as null.
            send(event("Started", {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}}));
        };
        observer.chunk = [this](std::string_view chunk) {
            send(event("Progress", {{"chunkLength", chunk.size()}}));
        };
    }
    void finished() { send(event("Finished", nullptr)); }
    void send(nlohmann::json message) {
        if (channel) (void)channel->send_json(std::move(message));
    }
    std::optional<Channel> channel;
    TransferObserver observer;
};

// Reads the optional headers and timeout arguments that all four commands accept. Headers may come
// as an object of name to text or as a list of [name, value] pairs, and null means none. Each
// header then goes through check_request_header, and the first refused one fails the whole call.
base::Result<CheckOptions, InvokeError> read_check_options(const Invocation& invocation) {
    const auto& message = invocation.message;
    CheckOptions options;
    auto headers = read_json_arg(CommandArg{message.command, "headers", message, &invocation.grants});
    if (!headers) return base::err(std::move(headers).error());
    const auto bad = [&](const char* key, const char* expected) {
        return string_to_invoke_error("invalid args `" + std::string(key) + "` for command `" + message.command +
                                      "`: expected " + expected);
    };
    if (headers->is_object()) {
        for (const auto& [name, value] : headers->items()) {
            if (!value.is_string()) return base::err(bad("headers", "header values as texts"));
            options.headers.emplace_back(name, value.get<std::string>());
        }
    } else if (headers->is_array()) {
        for (const auto& pair : *headers) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
                return base::err(bad("headers", "pairs of texts"));
            }
            options.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    } else if (!headers->is_null()) {
        return base::err(bad("headers", "an object or a list of pairs"));
    }
    for (const auto& [name, value] : options.headers) {
        if (auto allowed = check_request_header(name, value); !allowed)
            return base::err(string_to_invoke_error(std::move(allowed).error()));
    }
    auto timeout = read_json_arg(CommandArg{message.command, "timeout", message, &invocation.grants});
    if (!timeout) return base::err(std::move(timeout).error());
    if (timeout->is_number()) {
        const double ms = timeout->get<double>();
        // The timeout must be finite and between 1 and 86,400,000 ms (one day). The cast
        // truncates, so 1500.7 becomes 1500 ms.
        if (!std::isfinite(ms) || ms < 1 || ms > 24.0 * 3600 * 1000)
            return base::err(bad("timeout", "milliseconds from 1 to a day"));
        options.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
    } else if (!timeout->is_null()) {
        return base::err(bad("timeout", "a number of milliseconds"));
    }
    return options;
}

std::string unknown_update(std::uint32_t rid) {
    return "no update with id " + std::to_string(rid) + ": call check first";
}

// Downloads and verifies; remembers the verified bytes for install.
base::Result<std::shared_ptr<const std::vector<std::uint8_t>>> download_verified(UpdaterService& service,
                                                                                 std::uint32_t rid,
                                                                                 std::optional<Channel> channel,
                                                                                 const CheckOptions& options) {
    auto manifest = service.manifest(rid);
    if (!manifest) return base::err(unknown_update(rid));
    ProgressReporter progress(std::move(channel));
    // Updater::download checks the signature itself, so any bytes passed to set_verified have
    // passed verification. Finished is sent only after that, so a failed download or a failed
    // verification ends the events without Finished.
    auto bytes = service.updater().download(*manifest, &progress.observer, options);
    if (!bytes) return base::err(std::move(bytes).error());
    progress.finished();
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes).value());
    service.set_verified(rid, shared);
    return shared;
}

// Holding install_mutex_ keeps two installs from replacing the executable at once. On failure the
// rid and its verified bytes stay, so install can be called again without downloading.
base::Result<void> install_verified(UpdaterService& service, std::uint32_t rid,
                                    const std::shared_ptr<const std::vector<std::uint8_t>>& bytes) {
    std::lock_guard lock(service.install_mutex());
    auto installed = service.updater().install(*bytes);
    if (!installed) return installed;
    service.forget(rid);
    return {};
}

}  // namespace

// A missing config entry becomes null, which read_updater_config turns into an empty
// configuration.
PluginSetup updater_setup(UpdaterSettings settings) {
    return [settings = std::move(settings)](AppHandle& app, PluginSetupContext context) -> base::Result<void> {
        auto config = read_updater_config(context.config ? *context.config : nlohmann::json(nullptr));
        if (!config) return base::err(std::move(config).error());
        // libcurl's global set-up belongs on the main thread, before any worker fetches.
        init_https();
        // The version comes from the app context's package info when there is a context, and
        // otherwise from parsing the app identity's version; an unparsable one fails setup.
        Version current;
        if (const AppContext* ctx = app.context()) {
            current = ctx->package_info.version;
        } else {
            auto parsed = parse_version(app.identity().version);
            if (!parsed)
                return base::err("the application's version `" + app.identity().version +
                                 "` is not a semantic version");
            current = std::move(parsed).value();
        }
        auto service = std::make_shared<UpdaterService>(Updater(settings, std::move(config).value(), std::move(current)));
        app.manage_state(UpdaterState{std::move(service)});
        return {};
    };
}

// Returns false for any other command, leaving it unhandled here. For these four it returns true
// at once and answers later through the resolver, either with an immediate rejection or from a
// blocking task.
bool updater_invoke_handler(Invocation invocation) {
    const std::string command = invocation.message.command;
    const bool is_check = command == "check";
    const bool is_download = command == "download";
    const bool is_install = command == "install";
    const bool is_both = command == "download_and_install";
    if (!is_check && !is_download && !is_install && !is_both) return false;

    const auto arg = [&](std::string_view key) {
        return CommandArg{command, key, invocation.message, &invocation.grants};
    };
    InvokeResolver resolver = invocation.resolver;
    auto state = read_state_arg<UpdaterState>(arg("state"));
    if (!state) {
        resolver.reject(std::move(state).error());
        return true;
    }
    std::shared_ptr<UpdaterService> service = state.value()->service;
    // Headers and timeout are read and checked for every command, install included, although
    // install sends no request.
    auto options = read_check_options(invocation);
    if (!options) {
        resolver.reject(std::move(options).error());
        return true;
    }

    if (is_check) {
        (void)spawn_blocking_task([service, resolver, options = std::move(options).value()] {
            auto found = service->updater().check(options);
            if (!found) return resolver.reject_text(std::move(found).error());
            if (!found.value()) return resolver.resolve_null();
            const Version current = service->updater().current_version();
            const std::uint32_t rid = service->remember(*found.value());
            resolver.resolve(update_metadata(rid, current, *found.value()));
        });
        return true;
    }

    auto rid = read_u32_arg(arg("rid"));
    if (!rid) {
        resolver.reject(std::move(rid).error());
        return true;
    }
    std::optional<Channel> channel;
    // Only the commands that download take a progress channel.
    if (is_download || is_both) {
        auto on_event = read_channel_arg(arg("onEvent"));
        if (!on_event) {
            resolver.reject(std::move(on_event).error());
            return true;
        }
        channel = std::move(on_event).value();
    }

    (void)spawn_blocking_task([service, resolver, rid = rid.value(), channel = std::move(channel), is_download,
                               is_install, options = std::move(options).value()]() mutable {
        // When is_download and is_install are both false, the command is download_and_install: it
        // downloads and then falls through to install the fresh bytes.
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;
        if (is_install) {
            bytes = service->verified(rid);
            if (!bytes) {
                // Tells a known rid that has not been downloaded apart from an unknown or evicted
                // one.
                return resolver.reject_text(service->manifest(rid) ? "the update " + std::to_string(rid) +
                                                                         " has not been downloaded: call download first"
                                                                   : unknown_update(rid));
            }
        } else {
            auto downloaded = download_verified(*service, rid, std::move(channel), options);
            channel.reset();  // the page learns that no more progress comes
            if (!downloaded) return resolver.reject_text(std::move(downloaded).error());
            if (is_download) return resolver.resolve_null();
            bytes = std::move(downloaded).value();
        }
        auto installed = install_verified(*service, rid, bytes);
        if (!installed) return resolver.reject_text(std::move(installed).error());
        resolver.resolve_null();
    });
    return true;
}

// Assembles the plugin under kPluginName from the setup hook and the command dispatcher.
Plugin build_updater_plugin(UpdaterSettings settings) {
    PluginBuilder builder = new_plugin_builder(kPluginName);
    set_plugin_setup(builder, updater_setup(std::move(settings)));
    set_plugin_invoke_handler(builder, updater_invoke_handler);
    return build_plugin(std::move(builder));
}

}  // namespace shell::updater
