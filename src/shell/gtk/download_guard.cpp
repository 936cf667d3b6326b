#include "shell/gtk/download_guard.h"

#include <libsoup/soup.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "shell/downloads/download_file.h"
#include "shell/downloads/download_policy.h"

namespace shell::gtk {
namespace {

// The engine writes a download to "<destination>.wkdownload" (keeping a file already there
// as "<destination>.wkdownload~") and renames it onto the destination when done; on a
// failure it deletes the destination. So the destination is a file made for this download
// alone, and the names derived from it hold nothing of the user's either.
constexpr std::array<std::string_view, 2> kEngineSuffixes{".wkdownload", ".wkdownload~"};
constexpr const char* kReservedKey = "shell-reserved-file";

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

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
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
    // The download keeps its file's identity, to remove the file if it fails unwritten.
    g_object_set_data_full(G_OBJECT(download), kReservedKey, new downloads::ReservedFile(std::move(reserved).value()),
                           [](gpointer p) { delete static_cast<downloads::ReservedFile*>(p); });
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
    if (auto* reserved = static_cast<downloads::ReservedFile*>(g_object_get_data(G_OBJECT(download), kReservedKey)))
        downloads::remove_if_unused(*reserved);
}

}  // namespace

DownloadGuard::DownloadGuard(WebKitWebContext* context, std::function<bool(WebKitWebView*)> knows_view,
                             OriginGate admits)
    : knows_view_(std::move(knows_view)),
      admits_(std::move(admits)),
      started_(context, "download-started", G_CALLBACK(on_started), this) {}

void DownloadGuard::on_started(WebKitWebContext*, WebKitDownload* download, gpointer p) {
    const auto* self = static_cast<DownloadGuard*>(p);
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
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace shell::gtk
