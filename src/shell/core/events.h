#pragma once
// Window events as the shell hands them to window-event hooks, menu events as its menu
// listeners hear them, the page-load payload, and the targets and names of events sent to pages.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/runtime.h"

namespace shell {

// The reply slot of one close request: written during the listeners' calls, read once by
// the shell after the last of them; later answers find it closed and are dropped.
class CloseReply {
public:
    void send(bool keep_open) {
        if (!closed_) answer_ = keep_open;
    }
    std::optional<bool> take() {
        closed_ = true;
        return answer_;
    }

private:
    std::optional<bool> answer_;
    bool closed_ = false;
};

// The window is asked to close. A listener keeps it open with prevent_close().
struct CloseRequested {
    std::shared_ptr<CloseReply> reply;
    void prevent_close() const {
        if (reply) reply->send(true);
    }
};
struct Resized {
    PhysicalSize size;  // the new inner size
};
struct Moved {
    PhysicalPosition position;
};
struct Focused {
    bool focused = false;
};
struct ScaleFactorChanged {
    double scale_factor = 1.0;
    PhysicalSize new_inner_size;
};
enum class WindowTheme { Light, Dark };
struct ThemeChanged {
    WindowTheme theme = WindowTheme::Light;
};
struct Destroyed {};
enum class DragDropKind { Enter, Over, Drop, Leave };
struct DragDrop {
    DragDropKind kind = DragDropKind::Enter;
    std::vector<std::string> paths;  // Enter and Drop
    PhysicalPosition position;       // Enter, Over and Drop
};

struct WindowEvent {
    std::variant<CloseRequested, Resized, Moved, Focused, ScaleFactorChanged, ThemeChanged,
                 Destroyed, DragDrop>
        kind;
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&kind);
    }
};

// An activated item of a native menu of the application, whichever menu holds it.
struct MenuEvent {
    std::string id;  // the item's id
};

struct PageLoadPayload {
    std::string url;
    PageLoadStage stage = PageLoadStage::Started;
};

// Who an event is for. Page listeners name one; emit_to addresses one.
struct EventTarget {
    enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
    Kind kind = Kind::Any;
    std::string label;  // for the labelled kinds

    static EventTarget any() { return {}; }
    static EventTarget window(std::string label) { return {Kind::Window, std::move(label)}; }
    static EventTarget webview(std::string label) { return {Kind::Webview, std::move(label)}; }
};
// JSON form in page commands: {"kind": "Any" | "AnyLabel" | "App" | "Window" | "Webview" |
// "WebviewWindow", "label": "..."}; a bare string is read as {"kind": "AnyLabel", label}.
base::Result<EventTarget> event_target_from_json(const nlohmann::json& value);

// Events the shell sends to pages for their window (target Window{label}). The page API
// listens under these names.
namespace page_events {
inline constexpr const char* kResized = "shell://resize";  // payload {"width", "height"} (physical)
inline constexpr const char* kMoved = "shell://move";      // payload {"x", "y"} (physical)
inline constexpr const char* kCloseRequested = "shell://close-requested";  // payload null
inline constexpr const char* kDestroyed = "shell://destroyed";
inline constexpr const char* kFocus = "shell://focus";
inline constexpr const char* kBlur = "shell://blur";
inline constexpr const char* kScaleChanged = "shell://scale-change";  // {"scaleFactor", "size"}
inline constexpr const char* kThemeChanged = "shell://theme-changed";  // "light" | "dark"
inline constexpr const char* kDragEnter = "shell://drag-enter";
inline constexpr const char* kDragOver = "shell://drag-over";
inline constexpr const char* kDragDrop = "shell://drag-drop";
inline constexpr const char* kDragLeave = "shell://drag-leave";
}  // namespace page_events

// Event names: letters, digits, '-', '/', ':' and '_', at least one character.
bool is_valid_event_name(std::string_view name);

}  // namespace shell
