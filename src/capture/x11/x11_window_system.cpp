// The facility on X11 over xcb. Top-level windows are the window manager's client
// windows (_NET_CLIENT_LIST_STACKING, read top first), or the root's children when
// no window manager keeps that list. Pictures come from the window's frame through
// XComposite, so covered windows are captured whole.

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/x11/app_name.h"
#include "capture/x11/compound_text.h"
#include "capture/x11/pixels.h"
#include "capture/x11/text.h"
#include "capture/x11/window_system.h"

namespace capture {
namespace {

// libxcb allocates replies and errors with malloc, so they are released with free.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;
using XError = Reply<xcb_generic_error_t>;

// Core protocol codes index the name table; any code beyond it, such as an extension's, prints as
// "code" with its number: code 3 in GetProperty gives "X error BadWindow (3) in GetProperty". A
// null error with no reply becomes a "no reply" message.
Error x_error(const xcb_generic_error_t* error, const char* request) {
    static constexpr const char* names[] = {
        "Success",   "BadRequest",  "BadValue", "BadWindow", "BadPixmap", "BadAtom",
        "BadCursor", "BadFont",     "BadMatch", "BadDrawable", "BadAccess", "BadAlloc",
        "BadColor",  "BadGC",       "BadIDChoice", "BadName", "BadLength", "BadImplementation"};
    if (!error) return Error{std::string("no reply from the X server to ") + request};
    const unsigned code = error->error_code;
    std::string text = "X error ";
    text += code < std::size(names) ? names[code] : "code";
    text += " (" + std::to_string(code) + ") in " + request;
    return Error{std::move(text)};
}

// Maps xcb_connection_has_error codes to display text; unknown codes keep their number.
Error connection_error(int code) {
    switch (code) {
        case XCB_CONN_ERROR: return Error{"the connection to the X server failed"};
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return Error{"the X server lacks a needed extension"};
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return Error{"out of memory for the X connection"};
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return Error{"an X request was too long"};
        case XCB_CONN_CLOSED_PARSE_ERR: return Error{"no valid X display is named (DISPLAY)"};
        case XCB_CONN_CLOSED_INVALID_SCREEN: return Error{"the X display has no such screen"};
        default: return Error{"cannot connect to the X server (error " + std::to_string(code) + ")"};
    }
}

// The atoms the facility reads, interned once per connection.
struct Atoms {
    xcb_atom_t client_list_stacking, wm_name_utf8, utf8_string, compound_text, wm_state, net_wm_state,
        state_hidden, state_skip_taskbar, window_type, type_desktop, type_dock, type_utility, type_toolbar,
        type_menu, wm_desktop, current_desktop, frame_extents, wm_pid;
};

// One connection to the X server with what the facility learns once about it.
class Connection {
public:
    // The Connection owns the xcb connection from the start, so every early error return still
    // disconnects it through the destructor. The screen is the one DISPLAY names, reached by
    // walking the roots iterator; atoms are interned and extension versions asked before anything
    // else uses the connection.
    static Result<std::shared_ptr<Connection>> open() {
        int screen_number = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
        auto conn = std::shared_ptr<Connection>(new Connection(c));
        if (const int code = xcb_connection_has_error(c)) return base::err(connection_error(code));

        const xcb_setup_t* setup = xcb_get_setup(c);
        auto screens = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
        if (!screens.rem) return base::err(Error{"the X display has no such screen"});
        conn->root_ = screens.data->root;
        conn->setup_ = setup;
        conn->intern_atoms();

        // Versions must be asked before the extensions' other requests.
        const auto* composite = xcb_get_extension_data(c, &xcb_composite_id);
        const auto* res = xcb_get_extension_data(c, &xcb_res_id);
        if (composite && composite->present) {
            Reply<xcb_composite_query_version_reply_t> version(
                xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
            // NameWindowPixmap, which captures need, arrived with Composite 0.2; any older server
            // leaves composite_ false, and capture_window_image then fails with a message.
            conn->composite_ = version && (version->major_version > 0 || version->minor_version >= 2);
        }
        if (res && res->present) {
            Reply<xcb_res_query_version_reply_t> version(
                xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), nullptr));
            // The client-id query that ask_pid sends needs X-Resource 1.2; without it only
            // _NET_WM_PID is read.
            conn->res_ = version && (version->server_major > 1 || version->server_minor >= 2);
        }
        const auto* shm = xcb_get_extension_data(c, &xcb_shm_id);
        if (shm && shm->present) {
            Reply<xcb_shm_query_version_reply_t> version(
                xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
            // Any reply marks shared memory as worth trying; whether it really works is learnt at
            // the first attach in shared_segment, which clears the flag on failure.
            conn->shm_usable_ = version != nullptr;
        }
        if (conn->composite_) {
            // Keeps every top-level window's picture off screen while this connection
            // lives, so covered parts are there to read. Refused when a compositor
            // already redirects manually; its own redirection serves as well.
            XError ignored(xcb_request_check(
                c, xcb_composite_redirect_subwindows_checked(c, conn->root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
        }
        return conn;
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Disconnecting lets the server drop its side of the segment; our mapping is then detached.
    ~Connection() {
        xcb_disconnect(c_);
        if (shm_addr_) ::shmdt(shm_addr_);
    }

    xcb_connection_t* get() const noexcept { return c_; }
    xcb_window_t root() const noexcept { return root_; }
    const xcb_setup_t* setup() const noexcept { return setup_; }
    const Atoms& atoms() const noexcept { return atoms_; }
    bool has_composite() const noexcept { return composite_; }
    bool has_res() const noexcept { return res_; }
    // Checked by connection() before each use; a broken connection is replaced by a fresh one.
    bool broken() const noexcept { return xcb_connection_has_error(c_) != 0; }

    // A memory segment shared with the X server of at least `bytes`, for pictures
    // that then need no trip through the socket (and no fresh pages every time).
    // Kept and grown for the connection's life; only captures use it, one at a time.
    // Null when the server cannot share memory with us (a remote display).
    struct SharedSegment {
        xcb_shm_seg_t id;
        const std::uint8_t* data;
    };
    // A segment at least `bytes` long is reused as it is; a larger request replaces it with one of
    // exactly the new size, so the segment only grows. It is mapped read-only here because only
    // the server writes into it. A null result sends the capture down the GetImage path.
    std::optional<SharedSegment> shared_segment(std::size_t bytes) {
        if (!shm_usable_) return std::nullopt;
        if (shm_addr_ && shm_size_ >= bytes) return SharedSegment{shm_seg_, static_cast<const std::uint8_t*>(shm_addr_)};
        if (shm_addr_) {
            xcb_shm_detach(c_, shm_seg_);
            ::shmdt(shm_addr_);
            shm_addr_ = nullptr;
        }
        const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) return std::nullopt;
        void* addr = ::shmat(id, nullptr, SHM_RDONLY);
        if (addr == reinterpret_cast<void*>(-1)) {
            ::shmctl(id, IPC_RMID, nullptr);
            return std::nullopt;
        }
        const xcb_shm_seg_t seg = xcb_generate_id(c_);
        // Checked at once, so the server knows the segment before any ShmGetImage names it.
        XError error(xcb_request_check(c_, xcb_shm_attach_checked(c_, seg, static_cast<std::uint32_t>(id), 0)));
        // Marked for removal at once: it goes when both sides have let go of it.
        ::shmctl(id, IPC_RMID, nullptr);
        if (error) {
            ::shmdt(addr);
            // One failed attach, e.g. a server on another machine that cannot see the segment,
            // turns shared memory off for this connection's life.
            shm_usable_ = false;
            return std::nullopt;
        }
        shm_addr_ = addr;
        shm_size_ = bytes;
        shm_seg_ = seg;
        return SharedSegment{seg, static_cast<const std::uint8_t*>(addr)};
    }

private:
    explicit Connection(xcb_connection_t* c) : c_(c) {}

    // Every intern request is sent before the first reply is read, so all names cost one round
    // trip rather than one each. only_if_exists is 0, so the server creates missing names; a
    // failed reply leaves the atom NONE, which then matches no property.
    void intern_atoms() {
        const std::pair<xcb_atom_t*, const char*> wanted[] = {
            {&atoms_.client_list_stacking, "_NET_CLIENT_LIST_STACKING"},
            {&atoms_.wm_name_utf8, "_NET_WM_NAME"},
            {&atoms_.utf8_string, "UTF8_STRING"},
            {&atoms_.compound_text, "COMPOUND_TEXT"},
            {&atoms_.wm_state, "WM_STATE"},
            {&atoms_.net_wm_state, "_NET_WM_STATE"},
            {&atoms_.state_hidden, "_NET_WM_STATE_HIDDEN"},
            {&atoms_.state_skip_taskbar, "_NET_WM_STATE_SKIP_TASKBAR"},
            {&atoms_.window_type, "_NET_WM_WINDOW_TYPE"},
            {&atoms_.type_desktop, "_NET_WM_WINDOW_TYPE_DESKTOP"},
            {&atoms_.type_dock, "_NET_WM_WINDOW_TYPE_DOCK"},
            {&atoms_.type_utility, "_NET_WM_WINDOW_TYPE_UTILITY"},
            {&atoms_.type_toolbar, "_NET_WM_WINDOW_TYPE_TOOLBAR"},
            {&atoms_.type_menu, "_NET_WM_WINDOW_TYPE_MENU"},
            {&atoms_.wm_desktop, "_NET_WM_DESKTOP"},
            {&atoms_.current_desktop, "_NET_CURRENT_DESKTOP"},
            {&atoms_.frame_extents, "_NET_FRAME_EXTENTS"},
            {&atoms_.wm_pid, "_NET_WM_PID"},
        };
        std::vector<xcb_intern_atom_cookie_t> cookies;
        for (const auto& [atom, name] : wanted)
            cookies.push_back(xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::string_view(name).size()), name));
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c_, cookies[i], nullptr));
            *wanted[i].first = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        }
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    const xcb_setup_t* setup_ = nullptr;
    Atoms atoms_{};
    bool composite_ = false;
    bool res_ = false;
    bool shm_usable_ = false;
    void* shm_addr_ = nullptr;
    std::size_t shm_size_ = 0;
    xcb_shm_seg_t shm_seg_ = 0;
};

// ---- Properties ---------------------------------------------------------------

struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;  // NONE: the window has no such property
    std::uint8_t format = 0;
    std::string bytes;

    bool exists() const noexcept { return type != XCB_ATOM_NONE; }
    // Only format-32 data gives words; xcb delivers such values as native 32-bit numbers, so a
    // byte copy yields them. Other formats give an empty list, which makes word() nullopt and
    // has_word false.
    std::vector<std::uint32_t> words() const {
        std::vector<std::uint32_t> out;
        if (format != 32) return out;
        out.resize(bytes.size() / 4);
        std::copy_n(bytes.data(), out.size() * 4, reinterpret_cast<char*>(out.data()));
        return out;
    }
    // The first 32-bit value, if there is one.
    std::optional<std::uint32_t> word() const {
        auto all = words();
        if (all.empty()) return std::nullopt;
        return all.front();
    }
    bool has_word(std::uint32_t value) const {
        const auto all = words();
        return std::find(all.begin(), all.end(), value) != all.end();
    }
};

// Up to 256 KiB of a property: titles and window lists are far below that.
xcb_get_property_cookie_t ask_property(const Connection& conn, xcb_window_t window, xcb_atom_t atom) {
    // delete is 0, so reading never removes the property; the length is counted in 32-bit units,
    // 65536 of them.
    return xcb_get_property(conn.get(), 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 16);
}

Result<Property> take_property(const Connection& conn, xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* raw = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(conn.get(), cookie, &raw));
    XError error(raw);
    // A missing property is no error: the reply arrives with type NONE and no value, which
    // Property::exists reports.
    if (!reply) return base::err(x_error(error.get(), "GetProperty"));
    Property property;
    property.type = reply->type;
    property.format = reply->format;
    const auto length = xcb_get_property_value_length(reply.get());
    property.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          static_cast<std::size_t>(std::max(length, 0)));
    return property;
}

// A property read that may fail counts as an absent property.
Property take_property_or_none(const Connection& conn, xcb_get_property_cookie_t cookie) {
    auto property = take_property(conn, cookie);
    // Failures and absence look the same to callers, as a Property of type NONE.
    return property ? std::move(property.value()) : Property{};
}

// ---- Per-window questions, asked and answered apart so that a listing can send
// ---- every question for every window before it reads the first answer.

struct TitleQuery {
    xcb_get_property_cookie_t utf8_name, name;
};

TitleQuery ask_title(const Connection& conn, xcb_window_t window) {
    return {ask_property(conn, window, conn.atoms().wm_name_utf8), ask_property(conn, window, XCB_ATOM_WM_NAME)};
}

// Text after the first NUL is dropped, for titles that end in NUL or padding.
std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

// Both replies are read before any error is returned, so neither stays pending. _NET_WM_NAME wins
// whenever it is 8-bit data, whatever its type; otherwise WM_NAME is read by type: STRING as
// Latin-1, UTF8_STRING checked, COMPOUND_TEXT decoded. A window with neither property has an empty
// title; any other type, or compound text that cannot be decoded, is an error.
Result<std::string> take_title(const Connection& conn, TitleQuery query) {
    auto utf8_name = take_property(conn, query.utf8_name);
    auto name = take_property(conn, query.name);
    if (!utf8_name) return base::err(std::move(utf8_name.error()));
    if (!name) return base::err(std::move(name.error()));
    const Atoms& atoms = conn.atoms();
    if (utf8_name->exists() && utf8_name->format == 8) {
        std::string text(up_to_nul(utf8_name->bytes));
        if (!is_valid_utf8(text)) return base::err(Error{"the window's title is not valid UTF-8"});
        return text;
    }
    if (!name->exists()) return std::string();
    const std::string_view text = up_to_nul(name->bytes);
    if (name->type == XCB_ATOM_STRING) return latin1_to_utf8(text);
    if (name->type == atoms.utf8_string) {
        if (!is_valid_utf8(text)) return base::err(Error{"the window's title is not valid UTF-8"});
        return std::string(text);
    }
    if (name->type == atoms.compound_text) {
        if (auto utf8 = compound_text_to_utf8(text)) return std::move(*utf8);
    }
    return base::err(Error{"the window's title is in an encoding that cannot be read"});
}

struct PidQuery {
    xcb_res_query_client_ids_cookie_t res;
    bool asked_res;
    xcb_get_property_cookie_t wm_pid;
};

// Sends both questions without waiting. The X-Resource one only goes out when the server has 1.2;
// asked_res tells take_pid whether there is a reply to read.
PidQuery ask_pid(const Connection& conn, xcb_window_t window) {
    PidQuery query{};
    if (conn.has_res()) {
        const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        query.res = xcb_res_query_client_ids(conn.get(), 1, &spec);
        query.asked_res = true;
    }
    query.wm_pid = ask_property(conn, window, conn.atoms().wm_pid);
    return query;
}

// The X server knows the process of a local client for sure; _NET_WM_PID is what
// the client says of itself.
std::uint32_t take_pid(const Connection& conn, PidQuery query) {
    // The server's answer wins; _NET_WM_PID is used only when that gave nothing, and only when
    // typed CARDINAL. Its reply is read either way so that it does not stay pending; 0 means
    // unknown.
    std::uint32_t pid = 0;
    if (query.asked_res) {
        Reply<xcb_res_query_client_ids_reply_t> reply(
            xcb_res_query_client_ids_reply(conn.get(), query.res, nullptr));
        if (reply) {
            for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it)) {
                if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
                    xcb_res_client_id_value_value_length(it.data) >= 1) {
                    pid = *xcb_res_client_id_value_value(it.data);
                    break;
                }
            }
        }
    }
    const Property wm_pid = take_property_or_none(conn, query.wm_pid);
    if (pid == 0 && wm_pid.type == XCB_ATOM_CARDINAL) pid = wm_pid.word().value_or(0);
    return pid;
}

struct StateQuery {
    xcb_get_property_cookie_t wm_state, net_wm_state;
};

constexpr std::uint32_t kIconicState = 3;

StateQuery ask_state(const Connection& conn, xcb_window_t window) {
    return {ask_property(conn, window, conn.atoms().wm_state), ask_property(conn, window, conn.atoms().net_wm_state)};
}

struct WindowState {
    bool iconic = false;
    bool skip_taskbar = false;
};

WindowState take_state(const Connection& conn, StateQuery query) {
    const Property wm_state = take_property_or_none(conn, query.wm_state);
    const Property net_state = take_property_or_none(conn, query.net_wm_state);
    WindowState state;
    // Iconic when WM_STATE's first word is IconicState or _NET_WM_STATE lists HIDDEN; comparing an
    // empty optional with kIconicState gives false.
    state.iconic = wm_state.word() == kIconicState || net_state.has_word(conn.atoms().state_hidden);
    state.skip_taskbar = net_state.has_word(conn.atoms().state_skip_taskbar);
    return state;
}

struct SizeQuery {
    xcb_get_geometry_cookie_t geometry;
    xcb_get_property_cookie_t extents;
};

struct Size {
    std::uint32_t width;
    std::uint32_t height;
};

SizeQuery ask_size(const Connection& conn, xcb_window_t window) {
    return {xcb_get_geometry(conn.get(), window), ask_property(conn, window, conn.atoms().frame_extents)};
}

// The outer frame: the client's size with its border, plus the decorations the
// window manager reports around it (left, right, top, bottom).
Result<Size> take_size(const Connection& conn, SizeQuery query) {
    xcb_generic_error_t* raw = nullptr;
    // The extents reply is read even when geometry fails, so that it does not stay pending.
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(conn.get(), query.geometry, &raw));
    XError error(raw);
    const Property extents = take_property_or_none(conn, query.extents);
    if (!geometry) return base::err(x_error(error.get(), "GetGeometry"));
    const std::uint32_t border = 2u * geometry->border_width;
    // Geometry excludes the border, which lies on each side: an 800x600 client with border 1 is
    // 802x602, and with extents 2, 2, 30, 2 it is 806x634. Extents count only as CARDINAL with
    // exactly four values.
    Size size{geometry->width + border, geometry->height + border};
    const auto frame = extents.words();
    if (extents.type == XCB_ATOM_CARDINAL && frame.size() == 4) {
        size.width += frame[0] + frame[1];
        size.height += frame[2] + frame[3];
    }
    return size;
}

struct ListQuery {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_property_cookie_t wm_class, window_type, desktop;
    StateQuery state;
    PidQuery pid;
    SizeQuery size;
    TitleQuery title;
};

// WM_CLASS holds two NUL-terminated Latin-1 strings, instance then class, both converted to UTF-8;
// a missing second string leaves the class empty. A wrong type or format, or two empty strings,
// gives nullopt, and a listing then skips the window.
std::optional<WmClass> parse_wm_class(const Property& property) {
    if (property.type != XCB_ATOM_STRING || property.format != 8) return std::nullopt;
    const std::string_view bytes = property.bytes;
    const std::size_t nul = bytes.find('\0');
    WmClass wm_class;
    wm_class.instance = latin1_to_utf8(bytes.substr(0, nul));
    if (nul != std::string_view::npos) wm_class.class_name = latin1_to_utf8(up_to_nul(bytes.substr(nul + 1)));
    if (wm_class.instance.empty() && wm_class.class_name.empty()) return std::nullopt;
    return wm_class;
}

// The window's child of the root: the window manager's frame, or the window itself.
Result<xcb_window_t> top_level_of(const Connection& conn, xcb_window_t window) {
    // Climbs one parent per round trip until the parent is the root, so a client reparented into a
    // window manager's frame gives the frame, and a top-level window gives itself. A parent of
    // NONE (the root itself) also stops the climb; more than 64 levels is an error.
    for (int depth = 0; depth < 64; ++depth) {
        xcb_generic_error_t* raw = nullptr;
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn.get(), xcb_query_tree(conn.get(), window), &raw));
        XError error(raw);
        if (!tree) return base::err(x_error(error.get(), "QueryTree"));
        if (tree->parent == conn.root() || tree->parent == XCB_WINDOW_NONE) return window;
        window = tree->parent;
    }
    return base::err(Error{"the window is nested too deeply"});
}

bool is_viewable(const Connection& conn, xcb_window_t window) {
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(conn.get(), xcb_get_window_attributes(conn.get(), window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Searches every screen's depths for the visual; null when none has the id, which the capture
// reports as an unsupported pixel format.
const xcb_visualtype_t* find_visual(const xcb_setup_t* setup, xcb_visualid_t id) {
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem; xcb_screen_next(&screens)) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem; xcb_depth_next(&depths)) {
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
                if (visuals.data->visual_id == id) return visuals.data;
            }
        }
    }
    return nullptr;
}

// 0 when the server lists no format for the depth, which the capture treats as unsupported.
std::uint8_t bits_per_pixel(const xcb_setup_t* setup, std::uint8_t depth) {
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
        if (formats.data->depth == depth) return formats.data->bits_per_pixel;
    }
    return 0;
}

// Frees the named pixmap on every return after the naming succeeded.
struct PixmapRelease {
    xcb_connection_t* connection;
    xcb_pixmap_t pixmap;
    ~PixmapRelease() { xcb_free_pixmap(connection, pixmap); }
};

// ---- The facility -------------------------------------------------------------

class X11WindowSystem final : public WindowSystem {
public:
    // Three phases: read the candidate list, send every question for every candidate without
    // waiting, then read all answers in the same order and filter. Sending everything first lets
    // the whole listing share one pipeline of replies instead of a round trip per question per
    // window.
    Result<std::vector<Window>> list_all_windows() override {
        auto conn = connection();
        if (!conn) return base::err(std::move(conn.error()));
        const Connection& c = *conn.value();
        const Atoms& atoms = c.atoms();

        std::vector<xcb_window_t> candidates;
        auto stacking = take_property(c, ask_property(c, c.root(), atoms.client_list_stacking));
        const auto current_desktop = take_property_or_none(c, ask_property(c, c.root(), atoms.current_desktop));
        // A failed read or a value that is not of type WINDOW means no window manager keeps the
        // list; then the root's children are the candidates and override-redirect windows are
        // filtered out below.
        const bool managed = stacking && stacking->type == XCB_ATOM_WINDOW;
        if (managed) {
            candidates = stacking->words();
        } else {
            xcb_generic_error_t* raw = nullptr;
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), c.root()), &raw));
            XError error(raw);
            if (!tree) return base::err(x_error(error.get(), "QueryTree"));
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            candidates.assign(children, children + xcb_query_tree_children_length(tree.get()));
        }
        // Both lists run bottom to top; the facility's order is top first.
        std::reverse(candidates.begin(), candidates.end());

        std::vector<ListQuery> queries;
        queries.reserve(candidates.size());
        for (const xcb_window_t window : candidates) {
            queries.push_back(ListQuery{xcb_get_window_attributes(c.get(), window),
                                        ask_property(c, window, XCB_ATOM_WM_CLASS),
                                        ask_property(c, window, atoms.window_type),
                                        ask_property(c, window, atoms.wm_desktop),
                                        ask_state(c, window),
                                        ask_pid(c, window),
                                        ask_size(c, window),
                                        ask_title(c, window)});
        }

        const auto own_pid = static_cast<std::uint32_t>(::getpid());
        std::vector<Window> windows;
        // Windows are dropped in this order: gone, override-redirect when unmanaged, not shown, no
        // usable WM_CLASS, untitled tool windows, our own process, desktop type, another
        // workspace, unknown or zero size. Survivors keep the top-first order.
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            // Every answer is read, whichever test decides, so that none is left pending.
            ListQuery& q = queries[i];
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c.get(), q.attributes, nullptr));
            const Property wm_class = take_property_or_none(c, q.wm_class);
            const Property types = take_property_or_none(c, q.window_type);
            const Property desktop = take_property_or_none(c, q.desktop);
            const WindowState state = take_state(c, q.state);
            const std::uint32_t pid = take_pid(c, q.pid);
            const auto size = take_size(c, q.size);
            const auto title = take_title(c, q.title);

            const xcb_window_t window = candidates[i];
            if (!attributes) continue;  // gone since the list was read
            // Menus and tooltips bypass the window manager: no top-level windows.
            if (!managed && attributes->override_redirect) continue;
            // Minimised windows still count as shown; the caller decides about them.
            bool visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE || state.iconic;
            if (!visible) {
                const auto frame = top_level_of(c, window);
                visible = frame && *frame != window && is_viewable(c, *frame);
            }
            if (!visible) continue;
            if (!parse_wm_class(wm_class)) continue;
            const bool tool = types.has_word(atoms.type_utility) || types.has_word(atoms.type_toolbar) ||
                              types.has_word(atoms.type_menu) || state.skip_taskbar;
            // Tool-like windows (utility, toolbar or menu type, or skipping the taskbar) stay only
            // as docks or with a title; a title that failed to decode counts as empty here.
            if (tool && !types.has_word(atoms.type_dock) && (!title || title->empty())) continue;
            if (pid == own_pid) continue;
            if (types.has_word(atoms.type_desktop)) continue;
            // On another workspace: out of sight, like a cloaked window.
            const auto on = desktop.type == XCB_ATOM_CARDINAL ? desktop.word() : std::nullopt;
            const auto current = current_desktop.type == XCB_ATOM_CARDINAL ? current_desktop.word() : std::nullopt;
            // Kept when either number is unknown; 0xFFFFFFFF is the EWMH value for a window on
            // every desktop.
            if (on && current && *on != *current && *on != 0xFFFFFFFFu) continue;
            if (!size || size->width == 0 || size->height == 0) continue;
            // Each listed Window refers back to this system, so destroying it calls
            // drop_capture_window.
            windows.emplace_back(*this, window);
        }
        return windows;
    }

    std::uint32_t window_process_id(const Window& window) override {
        auto conn = connection();
        if (!conn) return 0;
        // Single questions each cost a round trip; a missing connection reads as unknown (0)
        // rather than an error.
        return take_pid(*conn.value(), ask_pid(*conn.value(), xid(window)));
    }

    bool window_is_minimized(const Window& window) override {
        auto conn = connection();
        if (!conn) return false;
        return take_state(*conn.value(), ask_state(*conn.value(), xid(window))).iconic;
    }

    Result<std::string> window_title(const Window& window) override {
        auto conn = connection();
        if (!conn) return base::err(std::move(conn.error()));
        return take_title(*conn.value(), ask_title(*conn.value(), xid(window)));
    }

    Result<std::uint32_t> window_width(const Window& window) override {
        auto size = outer_size(window);
        if (!size) return base::err(std::move(size.error()));
        return size->width;
    }

    Result<std::uint32_t> window_height(const Window& window) override {
        auto size = outer_size(window);
        if (!size) return base::err(std::move(size.error()));
        return size->height;
    }

    Result<std::string> window_app_name(const Window& window) override {
        auto conn = connection();
        if (!conn) return base::err(std::move(conn.error()));
        const Connection& c = *conn.value();
        const auto pid_query = ask_pid(c, xid(window));
        // Both questions are sent before either answer is read. A missing or unusable WM_CLASS
        // becomes an empty WmClass, which skips the desktop index, so the exe and comm files
        // decide.
        const auto class_query = ask_property(c, xid(window), XCB_ATOM_WM_CLASS);
        const std::uint32_t pid = take_pid(c, pid_query);
        const auto wm_class = parse_wm_class(take_property_or_none(c, class_query));
        return process_app_name(pid, wm_class.value_or(WmClass{}));
    }

    Result<Picture> capture_window_image(const Window& window) override {
        // Taken before the connection and held to the end, so the shared segment, which serves one
        // capture at a time, is never written for two captures at once.
        std::lock_guard lock(capture_mutex_);
        auto conn = connection();
        if (!conn) return base::err(std::move(conn.error()));
        Connection& c = *conn.value();
        if (!c.has_composite()) return base::err(Error{"the X server has no Composite extension (0.2 or later)"});

        // The pixmap is named on the top-level frame, the window the root's redirection covers,
        // while the expected size comes from the client plus its frame extents.
        auto frame = top_level_of(c, xid(window));
        if (!frame) return base::err(std::move(frame.error()));
        auto size = take_size(c, ask_size(c, xid(window)));
        if (!size) return base::err(std::move(size.error()));

        xcb_generic_error_t* raw = nullptr;
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), *frame), &raw));
        XError attributes_error(raw);
        if (!attributes) return base::err(x_error(attributes_error.get(), "GetWindowAttributes"));
        // The frame's visual supplies the channel masks that decide the pixel layout.
        const xcb_visualtype_t* visual = find_visual(c.setup(), attributes->visual);

        // Unmapped windows (minimised ones among them) have no picture: BadMatch.
        const xcb_pixmap_t pixmap = xcb_generate_id(c.get());
        // The naming is sent checked but the geometry request follows before the check, so both
        // share one round trip; when naming failed, the geometry error is simply dropped.
        const auto named = xcb_composite_name_window_pixmap_checked(c.get(), *frame, pixmap);
        raw = nullptr;
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), pixmap), &raw));
        XError geometry_error(raw);
        if (XError error{xcb_request_check(c.get(), named)})
            return base::err(x_error(error.get(), "CompositeNameWindowPixmap"));
        // Set up only after the naming check, so a pixmap id that was never named is not freed.
        const PixmapRelease release{c.get(), pixmap};

        if (!geometry) return base::err(x_error(geometry_error.get(), "GetGeometry"));
        // The pixmap holds the frame with its border: the picture starts at its corner.
        if (geometry->width < size->width || geometry->height < size->height)
            return base::err(Error{"the window's picture (" + std::to_string(geometry->width) + "x" +
                                   std::to_string(geometry->height) + ") is smaller than its frame (" +
                                   std::to_string(size->width) + "x" + std::to_string(size->height) + ")"});
        // GetImage takes 16-bit sizes, so larger frames would be cut by the casts below.
        if (size->width > 0xFFFF || size->height > 0xFFFF) return base::err(Error{"the window is too large"});

        const std::uint8_t depth = geometry->depth;
        // Only formats of 32 bits per pixel whose three masks are distinct whole bytes are read;
        // anything else, or an unknown visual, is reported with its depth.
        const auto layout = visual && bits_per_pixel(c.setup(), depth) == 32
                                ? pixel_layout(visual->red_mask, visual->green_mask, visual->blue_mask,
                                               c.setup()->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST)
                                : std::nullopt;
        if (!layout) return base::err(Error{"the window's pixel format (depth " + std::to_string(depth) +
                                            ") is not supported"});

        // Four bytes per pixel both ways: 1920x1080 needs 8,294,400 bytes.
        const std::size_t pixels = std::size_t{size->width} * size->height;
        Picture picture(size->width, size->height);
        // The server writes the picture into the segment at offset 0 and the reply only reports
        // its size, which is checked before conversion. Without a segment the picture comes
        // through the socket below.
        if (auto segment = c.shared_segment(pixels * 4)) {
            raw = nullptr;
            Reply<xcb_shm_get_image_reply_t> image(xcb_shm_get_image_reply(
                c.get(),
                xcb_shm_get_image(c.get(), pixmap, 0, 0, static_cast<std::uint16_t>(size->width),
                                  static_cast<std::uint16_t>(size->height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                  segment->id, 0),
                &raw));
            XError image_error(raw);
            if (!image) return base::err(x_error(image_error.get(), "ShmGetImage"));
            if (image->size < pixels * 4) return base::err(Error{"the X server sent a short picture"});
            to_rgba(segment->data, pixels, *layout, picture.rgba.data());
            return picture;
        }
        raw = nullptr;
        Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            c.get(),
            xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, static_cast<std::uint16_t>(size->width),
                          static_cast<std::uint16_t>(size->height), ~0u),
            &raw));
        XError image_error(raw);
        if (!image) return base::err(x_error(image_error.get(), "GetImage"));
        // The reply's own data must hold every pixel before to_rgba reads it.
        if (static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < pixels * 4)
            return base::err(Error{"the X server sent a short picture"});
        to_rgba(xcb_get_image_data(image.get()), pixels, *layout, picture.rgba.data());
        return picture;
    }

protected:
    // Nothing is kept per window: every capture names the window's pixmap afresh.
    void drop_capture_window(std::uint64_t) noexcept override {}

private:
    // The low 32 bits of the handle are the window's XID.
    static xcb_window_t xid(const Window& window) noexcept { return static_cast<xcb_window_t>(window.handle()); }

    Result<Size> outer_size(const Window& window) {
        auto conn = connection();
        if (!conn) return base::err(std::move(conn.error()));
        return take_size(*conn.value(), ask_size(*conn.value(), xid(window)));
    }

    // The shared connection, opened on first use and again after it broke (the
    // X server went away and came back).
    Result<std::shared_ptr<Connection>> connection() {
        // The connection is checked and reopened under the mutex, so two threads never open one at
        // once. Callers get a shared_ptr, which keeps a replaced connection alive until they are
        // done with it.
        std::lock_guard lock(connection_mutex_);
        if (!connection_ || connection_->broken()) {
            auto opened = Connection::open();
            if (!opened) return base::err(std::move(opened.error()));
            connection_ = std::move(opened.value());
        }
        // Errors of requests whose replies were read without asking for the error
        // land in the event queue, which nothing else reads: let them go here.
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_->get())) std::free(event);
        return connection_;
    }

    std::mutex connection_mutex_;
    std::shared_ptr<Connection> connection_;
    // Held for a whole capture: captures from a listing and from streams take turns.
    std::mutex capture_mutex_;
};

}  // namespace

WindowSystem& x11_window_system() {
    // A function-local static is constructed once, on first call; the X connection itself is
    // opened only when first needed.
    static X11WindowSystem system;
    return system;
}

}  // namespace capture
