#include "shell/gtk/guards/download_guard.h"

#include <libsoup/soup.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/downloads/download_file.h"
#include "shell/downloads/download_leftovers.h"
#include "shell/downloads/download_policy.h"

namespace shell::gtk {
namespace {

// The engine writes a download to "<destination>.wkdownload" (keeping a file already there
// as "<destination>.wkdownload~") and renames it onto the destination when done; on a
// failure it deletes the destination. So the destination is a file made for this download
// alone, and the names derived from it hold nothing of the user's either.
constexpr std::array<std::string_view, 2> kEngineSuffixes{".wkdownload", ".wkdownload~"};

std::string header(SoupMessageHeaders* headers, const char* name) {
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? value : "";
}

std::string text(const char* value) { return value ? value : ""; }

base::Result<downloads::ReservedFile> reserve_destination(const char* suggested) {
    auto folder = downloads::download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), text(g_get_home_dir()));
    if (!folder) return base::err(std::move(folder).error());
    return downloads::reserve_file(*folder, downloads::safe_file_name(text(suggested)), kEngineSuffixes);
}

}  // namespace

// A download the guard let through, until it finishes, fails or goes.
struct DownloadGuard::Running {
    DownloadGuard* guard = nullptr;
    std::optional<downloads::DownloadLeftovers> leftovers;  // once it has a destination

    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
    static void on_created_destination(WebKitDownload*, gchar*, gpointer self);
    static void on_failed(WebKitDownload* download, GError*, gpointer self);
    static void on_finished(WebKitDownload* download, gpointer self);
    // The engine let go of the download without saying how it ended, as when its network
    // process dies: it can no longer finish.
    static void on_gone(gpointer self, GObject* download);
};

gboolean DownloadGuard::Running::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer p) {
    auto* self = static_cast<Running*>(p);
    auto reserved = reserve_destination(suggested);
    base::GCharPtr uri(reserved ? g_filename_to_uri(reserved->path.c_str(), nullptr, nullptr) : nullptr);
    if (!uri) {
        if (reserved) downloads::remove_if_unused(*reserved);
        const std::string address = text(webkit_uri_request_get_uri(webkit_download_get_request(download)));
        g_debug("download of %s not saved: %s", address.c_str(),
                reserved ? "its file has no URI" : reserved.error().c_str());
        webkit_download_cancel(download);
        return TRUE;
    }
    self->leftovers.emplace(*reserved, kEngineSuffixes[0]);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void DownloadGuard::Running::on_created_destination(WebKitDownload*, gchar*, gpointer p) {
    // The engine has made its files by now: the destination in place of ours, and its partial
    // file, which already holds the first bytes.
    auto* self = static_cast<Running*>(p);
    if (self->leftovers) self->leftovers->note_made();
}

void DownloadGuard::Running::on_failed(WebKitDownload* download, GError*, gpointer p) {
    static_cast<Running*>(p)->guard->settle(download, false);
}

void DownloadGuard::Running::on_finished(WebKitDownload* download, gpointer p) {
    static_cast<Running*>(p)->guard->settle(download, true);
}

void DownloadGuard::Running::on_gone(gpointer p, GObject* download) {
    auto* self = static_cast<Running*>(p);
    // Its handlers went with it; only the entry is left.
    auto entry = self->guard->running_.extract(reinterpret_cast<WebKitDownload*>(download));
    g_debug("a download ended without finishing (the engine's network process went away)");
    if (self->leftovers) self->leftovers->remove();
}

DownloadGuard::DownloadGuard(WebKitWebContext* context, std::function<bool(WebKitWebView*)> knows_view,
                             OriginGate admits)
    : knows_view_(std::move(knows_view)),
      admits_(std::move(admits)),
      started_(context, "download-started", G_CALLBACK(on_started), this) {}

DownloadGuard::~DownloadGuard() {
    started_.disconnect();
    // Nothing runs the loop after this: stop the engine writing, and remove the files here.
    while (!running_.empty()) {
        WebKitDownload* download = running_.begin()->first;
        const base::GObjectPtr<GObject> held(G_OBJECT(g_object_ref(download)));
        auto running = std::move(running_.extract(download).mapped());
        g_signal_handlers_disconnect_by_data(download, running.get());
        g_object_weak_unref(G_OBJECT(download), Running::on_gone, running.get());
        webkit_download_cancel(download);
        if (running->leftovers) running->leftovers->remove();
    }
}

void DownloadGuard::settle(WebKitDownload* download, bool finished) {
    auto entry = running_.extract(download);
    if (entry.empty()) return;
    Running* running = entry.mapped().get();
    g_signal_handlers_disconnect_by_data(download, running);
    g_object_weak_unref(G_OBJECT(download), Running::on_gone, running);
    if (!finished && running->leftovers) running->leftovers->remove();
}

void DownloadGuard::on_started(WebKitWebContext*, WebKitDownload* download, gpointer p) {
    auto* self = static_cast<DownloadGuard*>(p);
    WebKitWebView* view = webkit_download_get_web_view(download);
    WebKitURIRequest* request = webkit_download_get_request(download);
    downloads::Verdict verdict{false, "it comes from no web view of the shell"};
    if (view && request && self->knows_view_ && self->knows_view_(view)) {
        SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
        const downloads::DownloadRequest asked{text(webkit_web_view_get_uri(view)),
                                               text(webkit_uri_request_get_uri(request)), header(headers, "Referer"),
                                               header(headers, "Sec-Fetch-Site")};
        verdict = downloads::judge_download(asked, self->admits_);
    }
    if (!verdict.allowed) {
        g_debug("download refused: %s", verdict.reason.c_str());
        webkit_download_cancel(download);
        return;
    }
    // The destination is always the file made for this download alone, which the engine
    // must be free to replace. Set now: set when the destination is asked for, the
    // engine no longer sees it.
    webkit_download_set_allow_overwrite(download, TRUE);
    auto& running = self->running_[download];
    running = std::make_unique<Running>();
    running->guard = self;
    g_signal_connect(download, "decide-destination", G_CALLBACK(Running::on_decide_destination), running.get());
    g_signal_connect(download, "created-destination", G_CALLBACK(Running::on_created_destination), running.get());
    g_signal_connect(download, "failed", G_CALLBACK(Running::on_failed), running.get());
    g_signal_connect(download, "finished", G_CALLBACK(Running::on_finished), running.get());
    g_object_weak_ref(G_OBJECT(download), Running::on_gone, running.get());
}

}  // namespace shell::gtk
