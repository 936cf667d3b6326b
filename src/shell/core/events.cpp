// Event targets, event names and small runtime helpers.

#include "shell/core/events.h"

namespace shell {

// Gives the snake-case name of each operation; a value outside the listed enumerators yields
// "unknown".
const char* window_op_name(WindowOp op) {
    switch (op) {
        case WindowOp::Show: return "show";
        case WindowOp::Hide: return "hide";
        case WindowOp::Focus: return "focus";
        case WindowOp::Minimize: return "minimize";
        case WindowOp::Unminimize: return "unminimize";
        case WindowOp::Maximize: return "maximize";
        case WindowOp::Unmaximize: return "unmaximize";
        case WindowOp::ToggleMaximize: return "toggle_maximize";
        case WindowOp::StartDragging: return "start_dragging";
    }
    return "unknown";
}

// JSON text is returned unchanged. A JSON value is dumped compactly, and invalid UTF-8 in it is
// replaced rather than thrown on.
std::string response_body_text(const ResponseBody& body) {
    if (const auto* text = std::get_if<JsonText>(&body)) return text->text;
    return std::get<nlohmann::json>(body).dump(-1, ' ', false,
                                               nlohmann::json::error_handler_t::replace);
}

// Checks ASCII ranges only, so a space, a dot or any non-ASCII byte makes the name invalid.
bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {

struct KindName {
    EventTarget::Kind kind;
    const char* name;
};
// Kind names are matched exactly and are case-sensitive.
constexpr KindName kKinds[] = {
    {EventTarget::Kind::Any, "Any"},         {EventTarget::Kind::AnyLabel, "AnyLabel"},
    {EventTarget::Kind::App, "App"},         {EventTarget::Kind::Window, "Window"},
    {EventTarget::Kind::Webview, "Webview"}, {EventTarget::Kind::WebviewWindow, "WebviewWindow"},
};

// Every kind except Any and App needs a label.
bool labelled(EventTarget::Kind kind) {
    return kind != EventTarget::Kind::Any && kind != EventTarget::Kind::App;
}

}  // namespace

// A null becomes Any, and a bare string becomes AnyLabel. An object needs a string `kind`. For a
// labelled kind it also needs a string `label`: {"kind":"Window"} is rejected, while for Any and
// App any label is ignored.
base::Result<EventTarget> event_target_from_json(const nlohmann::json& value) {
    if (value.is_null()) return EventTarget::any();
    if (value.is_string()) return EventTarget{EventTarget::Kind::AnyLabel, value.get<std::string>()};
    if (!value.is_object()) return base::err("an event target must be an object or a label");
    auto kind_it = value.find("kind");
    if (kind_it == value.end() || !kind_it->is_string()) return base::err("an event target needs a `kind`");
    const auto& kind_name = kind_it->get_ref<const std::string&>();
    for (const auto& k : kKinds) {
        if (kind_name != k.name) continue;
        EventTarget target{k.kind, {}};
        if (labelled(k.kind)) {
            auto label_it = value.find("label");
            if (label_it == value.end() || !label_it->is_string())
                return base::err("the event target `" + kind_name + "` needs a `label`");
            target.label = label_it->get<std::string>();
        }
        return target;
    }
    return base::err("unknown event target kind `" + kind_name + "`");
}

}  // namespace shell
