/*
 * Implements the URL Standard's basic URL parser as a byte-level state machine, and the Url
 * accessors that serialise its result. Parser reads and writes Url's fields directly. parse_url
 * checks for valid UTF-8 and then runs the parser with no state override, optionally against a
 * base. Each canonicalize_* function runs the same machine with a state override on a fresh URL
 * (the dummy https one for most of them), so that one component is parsed alone, and then reads
 * back the matching field. All percent-encoding goes through percent_encode and the nested sets of
 * in_set.
 */
#include "shell/url/url.h"

#include "shell/url/host.h"
#include "shell/url/url_canon.h"
#include "shell/url/utf8.h"

namespace shell {

const std::string Url::empty_;

namespace url_detail {

namespace {

// at returns this for any index outside the input, so states can tell end of input apart from
// every byte.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_ascii_hex(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); }

// The sets are nested, each built from an earlier one. Fragment is built from C0Control. Query is
// built from C0Control, and SpecialQuery and Path from Query. Userinfo is built from Path, and any
// other set value adds $ % & + , to Userinfo. Every byte below 0x20 or above 0x7E is in all of
// them, so non-ASCII UTF-8 bytes are always encoded.
bool in_set(unsigned char c, PercentSet set) {
    const bool c0 = c < 0x20 || c > 0x7E;
    if (set == PercentSet::C0Control) return c0;
    if (set == PercentSet::Fragment) return c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    const bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    if (set == PercentSet::Query) return query;
    if (set == PercentSet::SpecialQuery) return query || c == '\'';
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    if (set == PercentSet::Path) return path;
    const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
                          c == '\\' || c == ']' || c == '|';
    if (set == PercentSet::Userinfo) return userinfo;
    return userinfo || c == '$' || c == '%' || c == '&' || c == '+' || c == ',';
}

// Case folding is ASCII only; bytes of 0x80 and above must match exactly.
bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// Dot segments may be percent-encoded in either case, so "%2E" counts as "." and ".%2e" as "..".
bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
           equals_ignore_case(s, "%2e%2e");
}
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// file and the non-special schemes have no default port, so a port given for them is always kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Appends byte by byte with upper-case hex, so a space in the Path set becomes "%20". '%' is only
// in the widest set, so existing escapes pass through every other set unchanged.
void percent_encode(std::string& out, std::string_view in, PercentSet set) {
    static const char* hex = "0123456789ABCDEF";
    for (char ch : in) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
}

// The machine never enters None; it stands for "no override".
enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Hostname, Port, File, FileSlash,
    FileHost, PathStart, Path, OpaquePath, Query, Fragment, None
};

class Parser {
public:
    enum class Outcome { Ok, Failure };

    // The basic URL parser. With a state override, url is modified in place and parsing
    // stops early where the standard says "return".
    static Outcome run(std::string_view raw, const Url* base, Url& url, State state_override) {
        Parser p(raw, base, url, state_override);
        return p.parse();
    }

    // An opaque path comes out as stored. Otherwise each segment is written after a '/', so ["a",
    // ""] gives "/a/" and no segments give "".
    static std::string path_string(const Url& url) {
        if (url.has_opaque_path_) return url.opaque_path_;
        std::string out;
        for (const auto& segment : url.path_) {
            out += '/';
            out += segment;
        }
        return out;
    }

    static void make_opaque(Url& url) {
        url.path_.clear();
        url.has_opaque_path_ = true;
        url.opaque_path_.clear();
    }
    static void clear_path(Url& url) { url.path_.clear(); }
    static const std::optional<std::string>& query(const Url& url) { return url.query_; }
    static const std::optional<std::string>& fragment(const Url& url) { return url.fragment_; }
    static void set_query(Url& url, std::string q) { url.query_ = std::move(q); }
    static void set_fragment(Url& url, std::string f) { url.fragment_ = std::move(f); }
    static void set_scheme(Url& url, std::string s) { url.scheme_ = std::move(s); }
    static const std::optional<std::string>& host(const Url& url) { return url.host_; }

private:
    // Bytes up to 0x20 are trimmed from both ends only for a full parse. Tab, LF and CR are
    // removed anywhere in the input in both cases.
    Parser(std::string_view raw, const Url* base, Url& url, State state_override)
        : base_(base), url_(url), override_(state_override) {
        std::string_view trimmed = raw;
        if (override_ == State::None) {
            while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20) trimmed.remove_prefix(1);
            while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20) trimmed.remove_suffix(1);
        }
        input_.reserve(trimmed.size());
        for (char c : trimmed) {
            if (c != '\t' && c != '\n' && c != '\r') input_ += c;
        }
    }

    bool has_override() const { return override_ != State::None; }
    // pointer_ is -1 after a rewind before the start and equals the size at the end; both read as
    // kEof.
    int at(std::ptrdiff_t i) const {
        return (i >= 0 && i < static_cast<std::ptrdiff_t>(input_.size())) ? static_cast<unsigned char>(input_[i]) : kEof;
    }
    std::string_view remaining() const {
        const auto next = pointer_ + 1;
        return next < static_cast<std::ptrdiff_t>(input_.size()) ? std::string_view(input_).substr(next)
                                                                 : std::string_view();
    }
    std::string_view from_pointer() const {
        return pointer_ < static_cast<std::ptrdiff_t>(input_.size()) ? std::string_view(input_).substr(pointer_)
                                                                     : std::string_view();
    }
    bool special() const { return is_special_scheme(url_.scheme_); }
    bool includes_credentials() const { return !url_.username_.empty() || !url_.password_.empty(); }

    // A lone normalised drive letter of a file URL is never removed, so ".." cannot climb above
    // "C:".
    void shorten_path() {
        auto& path = url_.path_;
        if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
        if (!path.empty()) path.pop_back();
    }

    void copy_base_authority() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }

    Outcome parse();

    std::string input_;
    // url_ is written in place, and base_ may be null; both must outlive the Parser, which lives
    // only inside run.
    const Url* base_;
    Url& url_;
    State override_;
    State state_ = State::SchemeStart;
    std::ptrdiff_t pointer_ = 0;
    std::string buffer_;
    // at_sign_seen_ tracks whether an '@' has been met. inside_brackets_ tracks whether the host
    // is inside [...], where ':' does not start a port. password_token_seen_ tracks whether the
    // first ':' of the credentials has split username from password.
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

// Each pass reads the byte at pointer_ and acts for state_. A state that decrements pointer_ makes
// the next state read the same byte again. The loop stops only after a pass at pointer_ == size,
// so a parse that returns Ok has always handed kEof to its final state.
Parser::Outcome Parser::parse() {
    state_ = has_override() ? override_ : State::SchemeStart;
    for (;;) {
        const int c = at(pointer_);
        switch (state_) {
        case State::SchemeStart:
            if (is_ascii_alpha(c)) {
                buffer_ += lower(c);
                state_ = State::Scheme;
            } else if (!has_override()) {
                state_ = State::NoScheme;
                --pointer_;
            } else {
                return Outcome::Failure;
            }
            break;
        case State::Scheme:
            if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
                buffer_ += lower(c);
            } else if (c == ':') {
                // A scheme setter leaves the URL unchanged (still Ok) in three cases: the scheme
                // would switch between special and non-special, a URL with credentials or a port
                // would become file, or the URL is file with an empty host.
                if (has_override()) {
                    if (special() != is_special_scheme(buffer_)) return Outcome::Ok;
                    if ((includes_credentials() || url_.port_) && buffer_ == "file") return Outcome::Ok;
                    if (url_.scheme_ == "file" && url_.host_ && url_.host_->empty()) return Outcome::Ok;
                }
                url_.scheme_ = buffer_;
                if (has_override()) {
                    if (url_.port_ && url_.port_ == default_port(url_.scheme_)) url_.port_.reset();
                    return Outcome::Ok;
                }
                buffer_.clear();
                // file goes to its own states. A special scheme equal to the base's may still be
                // relative, and other special schemes require an authority. A non-special scheme
                // followed by "/" may have an authority; otherwise the rest is an opaque path, as
                // in "mailto:x".
                if (url_.scheme_ == "file") {
                    state_ = State::File;
                } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
                    state_ = State::SpecialRelativeOrAuthority;
                } else if (special()) {
                    state_ = State::SpecialAuthoritySlashes;
                } else if (!remaining().empty() && remaining().front() == '/') {
                    state_ = State::PathOrAuthority;
                    ++pointer_;
                } else {
                    url_.has_opaque_path_ = true;
                    url_.opaque_path_.clear();
                    state_ = State::OpaquePath;
                }
            } else if (!has_override()) {
                buffer_.clear();
                state_ = State::NoScheme;
                pointer_ = -1;
            } else {
                return Outcome::Failure;
            }
            break;
        case State::NoScheme:
            // A base with an opaque path accepts only a fragment-only reference such as "#x",
            // which keeps the base's path and query.
            if (!base_ || (base_->has_opaque_path_ && c != '#')) {
                return Outcome::Failure;
            } else if (base_->has_opaque_path_ && c == '#') {
                url_.scheme_ = base_->scheme_;
                url_.has_opaque_path_ = true;
                url_.opaque_path_ = base_->opaque_path_;
                url_.query_ = base_->query_;
                url_.fragment_ = std::string();
                state_ = State::Fragment;
            } else if (base_->scheme_ != "file") {
                state_ = State::Relative;
                --pointer_;
            } else {
                state_ = State::File;
                --pointer_;
            }
            break;
        case State::SpecialRelativeOrAuthority:
            if (c == '/' && !remaining().empty() && remaining().front() == '/') {
                state_ = State::SpecialAuthorityIgnoreSlashes;
                ++pointer_;
            } else {
                state_ = State::Relative;
                --pointer_;
            }
            break;
        case State::PathOrAuthority:
            if (c == '/') {
                state_ = State::Authority;
            } else {
                state_ = State::Path;
                --pointer_;
            }
            break;
        case State::Relative:
            url_.scheme_ = base_->scheme_;
            if (c == '/' || (special() && c == '\\')) {
                state_ = State::RelativeSlash;
            } else {
                copy_base_authority();
                url_.path_ = base_->path_;
                url_.query_ = base_->query_;
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::Query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                } else if (c != kEof) {
                    url_.query_.reset();
                    shorten_path();
                    state_ = State::Path;
                    --pointer_;
                }
            }
            break;
        // "//h" takes a new authority, while "/p" keeps the base's authority and replaces the
        // path; for special schemes a backslash counts as a slash.
        case State::RelativeSlash:
            if (special() && (c == '/' || c == '\\')) {
                state_ = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state_ = State::Authority;
            } else {
                copy_base_authority();
                state_ = State::Path;
                --pointer_;
            }
            break;
        case State::SpecialAuthoritySlashes:
            state_ = State::SpecialAuthorityIgnoreSlashes;
            if (c == '/' && !remaining().empty() && remaining().front() == '/') {
                ++pointer_;
            } else {
                --pointer_;
            }
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state_ = State::Authority;
                --pointer_;
            }
            break;
        // Each '@' turns the collected bytes into credentials. The first ':' separates username
        // from password, later ones are encoded, and a repeated '@' is kept as "%40". So
        // "a:b:c@d@h" gives username "a" and password "b%3Ac%40d".
        case State::Authority:
            if (c == '@') {
                if (at_sign_seen_) buffer_ = "%40" + buffer_;
                at_sign_seen_ = true;
                for (char ch : buffer_) {
                    if (ch == ':' && !password_token_seen_) {
                        password_token_seen_ = true;
                        continue;
                    }
                    percent_encode(password_token_seen_ ? url_.password_ : url_.username_, std::string_view(&ch, 1),
                                   PercentSet::Userinfo);
                }
                buffer_.clear();
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                if (at_sign_seen_ && buffer_.empty()) return Outcome::Failure;
                pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                buffer_.clear();
                state_ = State::Host;
            } else {
                buffer_ += static_cast<char>(c);
            }
            break;
        case State::Host:
        case State::Hostname:
            // A file URL's host setter goes through FileHost, which applies the file rules.
            if (has_override() && url_.scheme_ == "file") {
                --pointer_;
                state_ = State::FileHost;
            } else if (c == ':' && !inside_brackets_) {
                if (buffer_.empty()) return Outcome::Failure;
                if (override_ == State::Hostname) return Outcome::Failure;
                auto host = parse_host(buffer_, !special());
                if (!host) return Outcome::Failure;
                url_.host_ = std::move(*host);
                buffer_.clear();
                state_ = State::Port;
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                --pointer_;
                // A special URL must have a host. A host setter given an empty value leaves a URL
                // that has credentials or a port unchanged.
                if (special() && buffer_.empty()) return Outcome::Failure;
                if (has_override() && buffer_.empty() && (includes_credentials() || url_.port_)) return Outcome::Ok;
                auto host = parse_host(buffer_, !special());
                if (!host) return Outcome::Failure;
                url_.host_ = std::move(*host);
                buffer_.clear();
                state_ = State::PathStart;
                if (has_override()) return Outcome::Ok;
            } else {
                if (c == '[') inside_brackets_ = true;
                if (c == ']') inside_brackets_ = false;
                buffer_ += static_cast<char>(c);
            }
            break;
        case State::Port:
            if (is_ascii_digit(c)) {
                buffer_ += static_cast<char>(c);
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\') || has_override()) {
                if (!buffer_.empty()) {
                    unsigned long port = 0;
                    // Fails as soon as the running value passes 65535, so "99999" fails at its
                    // fifth digit and a long run of digits cannot overflow.
                    for (char d : buffer_) {
                        port = port * 10 + static_cast<unsigned long>(d - '0');
                        if (port > 65535) return Outcome::Failure;
                    }
                    if (default_port(url_.scheme_) == port) {
                        url_.port_.reset();
                    } else {
                        url_.port_ = static_cast<std::uint16_t>(port);
                    }
                    buffer_.clear();
                    if (has_override()) return Outcome::Ok;
                }
                if (has_override()) return Outcome::Failure;
                state_ = State::PathStart;
                --pointer_;
            } else {
                return Outcome::Failure;
            }
            break;
        // Without a slash, a file base supplies host, path and query, as in Relative. Input that
        // starts with a drive letter replaces the whole path instead of only its last segment.
        case State::File:
            url_.scheme_ = "file";
            url_.host_ = std::string();
            if (c == '/' || c == '\\') {
                state_ = State::FileSlash;
            } else if (base_ && base_->scheme_ == "file") {
                url_.host_ = base_->host_;
                url_.path_ = base_->path_;
                url_.query_ = base_->query_;
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::Query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                } else if (c != kEof) {
                    url_.query_.reset();
                    if (!starts_with_windows_drive_letter(from_pointer())) {
                        shorten_path();
                    } else {
                        url_.path_.clear();
                    }
                    state_ = State::Path;
                    --pointer_;
                }
            } else {
                state_ = State::Path;
                --pointer_;
            }
            break;
        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state_ = State::FileHost;
            } else {
                if (base_ && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
                        is_normalized_windows_drive_letter(base_->path_[0])) {
                        url_.path_.push_back(base_->path_[0]);
                    }
                }
                state_ = State::Path;
                --pointer_;
            }
            break;
        case State::FileHost:
            if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --pointer_;
                if (!has_override() && is_windows_drive_letter(buffer_)) {
                    state_ = State::Path;
                } else if (buffer_.empty()) {
                    url_.host_ = std::string();
                    if (has_override()) return Outcome::Ok;
                    state_ = State::PathStart;
                } else {
                    auto host = parse_host(buffer_, !special());
                    if (!host) return Outcome::Failure;
                    // localhost is stored as the empty host.
                    if (*host == "localhost") host->clear();
                    url_.host_ = std::move(*host);
                    if (has_override()) return Outcome::Ok;
                    buffer_.clear();
                    state_ = State::PathStart;
                }
            } else {
                buffer_ += static_cast<char>(c);
            }
            break;
        // Special URLs skip one leading slash or backslash here. Other URLs go straight to the
        // query or fragment when the path is empty.
        case State::PathStart:
            if (special()) {
                state_ = State::Path;
                if (c != '/' && c != '\\') --pointer_;
            } else if (!has_override() && c == '?') {
                url_.query_ = std::string();
                state_ = State::Query;
            } else if (!has_override() && c == '#') {
                url_.fragment_ = std::string();
                state_ = State::Fragment;
            } else if (c != kEof) {
                state_ = State::Path;
                if (c != '/') --pointer_;
            } else if (has_override() && !url_.host_) {
                url_.path_.emplace_back();
            }
            break;
        case State::Path:
            // Under a setter, '?' and '#' do not end a segment; they are path bytes and get
            // encoded.
            if (c == kEof || c == '/' || (special() && c == '\\') || (!has_override() && (c == '?' || c == '#'))) {
                const bool slash = c == '/' || (special() && c == '\\');
                // ".." removes the previous segment and "." is dropped. At the end of the path,
                // either one leaves an empty last segment, so "/a/b/.." and "/a/." both give
                // "/a/".
                if (is_double_dot(buffer_)) {
                    shorten_path();
                    if (!slash) url_.path_.emplace_back();
                } else if (is_single_dot(buffer_) && !slash) {
                    url_.path_.emplace_back();
                } else if (!is_single_dot(buffer_)) {
                    // A first segment "C|" of a file URL is stored as "C:".
                    if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
                        buffer_[1] = ':';
                    }
                    url_.path_.push_back(buffer_);
                }
                buffer_.clear();
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::Query;
                }
                if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                }
            } else {
                const char ch = static_cast<char>(c);
                // '%' is not in the Path set, so "%2e" reaches buffer_ unchanged and is matched as
                // a dot above.
                percent_encode(buffer_, std::string_view(&ch, 1), PercentSet::Path);
            }
            break;
        case State::OpaquePath:
            if (c == '?') {
                url_.query_ = std::string();
                state_ = State::Query;
            } else if (c == '#') {
                url_.fragment_ = std::string();
                state_ = State::Fragment;
            } else if (c != kEof) {
                const char ch = static_cast<char>(c);
                // Only control and non-ASCII bytes are encoded here; spaces stay as they are.
                percent_encode(url_.opaque_path_, std::string_view(&ch, 1), PercentSet::C0Control);
            }
            break;
        case State::Query:
            // The query is encoded in one go at its end, and special schemes also encode the
            // apostrophe. Under a setter, '#' is part of the query and becomes "%23".
            if ((!has_override() && c == '#') || c == kEof) {
                if (!url_.query_) url_.query_ = std::string();
                percent_encode(*url_.query_, buffer_, special() ? PercentSet::SpecialQuery : PercentSet::Query);
                buffer_.clear();
                if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                }
            } else {
                buffer_ += static_cast<char>(c);
            }
            break;
        case State::Fragment:
            if (c != kEof) {
                if (!url_.fragment_) url_.fragment_ = std::string();
                const char ch = static_cast<char>(c);
                percent_encode(*url_.fragment_, std::string_view(&ch, 1), PercentSet::Fragment);
            }
            break;
        case State::None:
            return Outcome::Failure;
        }
        if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
        ++pointer_;
    }
    return Outcome::Ok;
}

std::string serialize_path(const Url& url) { return Parser::path_string(url); }

namespace {

// The URL that components are canonicalised against.
Url dummy_url() {
    // Parsed afresh on each call. Because it is https, components are canonicalised by the
    // special-scheme rules unless the caller changes the scheme.
    Url url;
    Parser::run("https://dummy.invalid/", nullptr, url, State::None);
    return url;
}

}  // namespace

// The value is checked by parsing it with "://dummy.invalid/" appended, then read back in lower
// case. "HTTP" gives "http", while "1x" and "a b" fail because they cannot start or form a scheme.
base::Result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    Url url;
    const std::string input = std::string(value) + "://dummy.invalid/";
    if (Parser::run(input, nullptr, url, State::None) == Parser::Outcome::Failure) {
        return base::err("invalid protocol \"" + std::string(value) + "\"");
    }
    return url.scheme();
}

// Plain userinfo encoding, which cannot fail.
std::string canonicalize_username(std::string_view value) {
    std::string out;
    percent_encode(out, value, PercentSet::Userinfo);
    return out;
}

std::string canonicalize_password(std::string_view value) { return canonicalize_username(value); }

// Uses the Hostname setter on an https URL, so the value is parsed as a special host, and a ':'
// outside brackets fails instead of starting a port.
base::Result<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    if (Parser::run(value, nullptr, url, State::Hostname) == Parser::Outcome::Failure) {
        return base::err("invalid hostname \"" + std::string(value) + "\"");
    }
    return url.hostname();
}

// Checks the characters only (hex digits, brackets and ':') and lower-cases them, so "[::AB]"
// gives "[::ab]".
base::Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (!is_ascii_hex(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':') {
            return base::err("invalid IPv6 hostname \"" + std::string(value) + "\"");
        }
        out += lower(static_cast<unsigned char>(c));
    }
    return out;
}

// The scheme is https, or protocol when one is given, and a port equal to that scheme's default
// comes back empty. So "80" gives "" with protocol "http" but "80" without one, and "443" gives ""
// without one.
base::Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    if (protocol) Parser::set_scheme(url, std::string(*protocol));
    if (Parser::run(value, nullptr, url, State::Port) == Parser::Outcome::Failure) {
        return base::err("invalid port \"" + std::string(value) + "\"");
    }
    return url.port();
}

// A value without a leading '/' is parsed as "/-" + value, and the two added bytes are cut off
// afterwards. A leading dot segment is then part of "-.." and is not resolved, so "../x" stays
// "../x", and "a b" gives "a%20b". The dummy's "/" path is cleared first because PathStart appends
// to the path.
base::Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    const bool leading_slash = value.front() == '/';
    std::string modified = leading_slash ? std::string() : std::string("/-");
    modified += value;
    Url url = dummy_url();
    Parser::clear_path(url);
    if (Parser::run(modified, nullptr, url, State::PathStart) == Parser::Outcome::Failure) {
        return base::err("invalid pathname \"" + std::string(value) + "\"");
    }
    std::string result = Parser::path_string(url);
    if (!leading_slash) result.erase(0, 2);
    return result;
}

// Only the C0 control set applies, as in the OpaquePath state.
base::Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    Parser::make_opaque(url);
    if (Parser::run(value, nullptr, url, State::OpaquePath) == Parser::Outcome::Failure) {
        return base::err("invalid pathname \"" + std::string(value) + "\"");
    }
    return Parser::path_string(url);
}

// The query starts out empty so the Query state can append to it. The dummy is https, so the
// SpecialQuery set is used, and under the override '#' is encoded instead of ending the query.
base::Result<std::string> canonicalize_search(std::string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    Parser::set_query(url, std::string());
    if (Parser::run(value, nullptr, url, State::Query) == Parser::Outcome::Failure) {
        return base::err("invalid search \"" + std::string(value) + "\"");
    }
    return Parser::query(url).value_or(std::string());
}

// Every byte goes through the Fragment set, so "a b" gives "a%20b".
base::Result<std::string> canonicalize_hash(std::string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    Parser::set_fragment(url, std::string());
    if (Parser::run(value, nullptr, url, State::Fragment) == Parser::Outcome::Failure) {
        return base::err("invalid hash \"" + std::string(value) + "\"");
    }
    return Parser::fragment(url).value_or(std::string());
}

}  // namespace url_detail

std::string Url::href() const {
    std::string out = scheme_ + ":";
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) out += ":" + password_;
            out += '@';
        }
        out += *host_;
        if (port_) out += ":" + std::to_string(*port_);
    }
    // A hostless, non-opaque path whose first segment is empty would start with "//" and be read
    // back as an authority, so "/." goes before it. Path ["", "b"] on scheme "a" gives "a:/.//b".
    if (!host_ && !has_opaque_path_ && path_.size() > 1 && path_[0].empty()) out += "/.";
    out += pathname();
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

// Empty when no port is stored, which includes a port equal to the scheme's default.
std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::host() const {
    std::string out = hostname();
    if (port_) out += ":" + std::to_string(*port_);
    return out;
}

std::string Url::pathname() const { return url_detail::serialize_path(*this); }

bool Url::is_special() const { return url_detail::is_special_scheme(scheme_); }

std::string Url::origin() const {
    if (scheme_ == "blob") {
        auto inner = parse_url(pathname());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
        return "null";
    }
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
        return scheme_ + "://" + host();
    }
    return "null";
}

namespace {

base::Result<Url> parse_with_base(std::string_view input, const Url* base) {
    // Input that is not valid UTF-8 fails before the parser sees it.
    if (!url_detail::decode_utf8(input)) return base::err("invalid URL: not valid UTF-8");
    Url url;
    if (url_detail::Parser::run(input, base, url, url_detail::State::None) ==
        url_detail::Parser::Outcome::Failure) {
        // The text is not echoed: a URL may carry credentials.
        return base::err("invalid URL");
    }
    return url;
}

}  // namespace

base::Result<Url> parse_url(std::string_view input) { return parse_with_base(input, nullptr); }
base::Result<Url> parse_url(std::string_view input, const Url& base) { return parse_with_base(input, &base); }

}  // namespace shell
