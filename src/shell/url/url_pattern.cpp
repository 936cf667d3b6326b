/*
 * Compiles URL patterns into one PCRE2 expression per URL component, and matches URLs or component
 * dictionaries against them. A pattern string is first split into a UrlPatternInit by
 * ConstructorStringParser. process_init then fills the fields from a base URL and canonicalises
 * them. compile_init turns every absent field into "*" and compiles each field through
 * compile_component into a shared, immutable CompiledPattern. match_values runs the eight
 * expressions over a URL's values in protocol-to-hash order, gives up at the first one that fails,
 * and collects the named groups. The JIT code of each component is built lazily under its own
 * once_flag.
 */
#include "shell/url/url_pattern.h"

// PCRE2 needs the code unit width before its header is included; 8 makes patterns and subjects
// UTF-8 byte strings, matching the reinterpret_casts of char data below.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <memory>
#include <mutex>

#include "shell/url/pattern_parser.h"
#include "shell/url/url_canon.h"
#include "shell/url/utf8.h"

namespace shell {

namespace url_pattern_detail {

namespace {

using url_detail::decode_utf8;
using url_detail::encode_utf8;

// Deleters that let unique_ptr release each PCRE2 object with its own free function.
struct CodeFree {
    void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};
struct CompileContextFree {
    void operator()(pcre2_compile_context* context) const noexcept { pcre2_compile_context_free(context); }
};

}  // namespace

// One compiled URL component: the normalised pattern text, its expression, and the capture-group
// names in group order.
struct Component {
    std::string pattern_string;
    std::unique_ptr<pcre2_code, CodeFree> regexp;
    // Name i belongs to capture group i+1; exec and match_values both rely on this pairing.
    std::vector<std::string> group_names;
    // Set when any parsed item of the component is a custom regexp.
    bool has_regexp_groups = false;
    // Machine code for the expression, made before its first match rather than when the
    // pattern is compiled: a program builds hundreds of patterns at start, most of which
    // never match anything in a short run (a later launch that only hands over).
    std::unique_ptr<std::once_flag> jit = std::make_unique<std::once_flag>();

    // The groups of a match, or nothing. Each call has its own match data, so one
    // compiled pattern serves any number of threads.
    std::optional<std::vector<std::optional<std::string>>> exec(std::string_view input) const {
        // call_once makes concurrent first callers wait for a single JIT compile. Its result is
        // ignored because pcre2_match falls back to the interpreter when no JIT code exists.
        std::call_once(*jit, [this] { pcre2_jit_compile(regexp.get(), PCRE2_JIT_COMPLETE); });
        // Sized from the pattern, so the ovector has a pair for every group.
        std::unique_ptr<pcre2_match_data, MatchDataFree> data(
            pcre2_match_data_create_from_pattern(regexp.get(), nullptr));
        if (!data) return std::nullopt;
        // No match options are passed, so PCRE2_UTF validity checking is on: a subject that is not
        // UTF-8 gives a negative rc and hence no match.
        const int rc = pcre2_match(regexp.get(), reinterpret_cast<PCRE2_SPTR>(input.data()), input.size(), 0, 0,
                                   data.get(), nullptr);
        // No-match and match errors are both reported as no match.
        if (rc < 0) return std::nullopt;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        const uint32_t pairs = pcre2_get_ovector_count(data.get());
        std::vector<std::optional<std::string>> groups;
        for (std::size_t i = 1; i <= group_names.size(); ++i) {
            // A group at or past rc, beyond the ovector, or unset because it sat in an untaken
            // branch yields nullopt rather than "". For example, with two groups where only group
            // 1 took part, rc is 2 and group 2 becomes nullopt.
            if (i >= pairs || static_cast<int>(i) >= rc || ovector[2 * i] == PCRE2_UNSET) {
                groups.emplace_back();
            } else {
                // Ovector offsets are byte offsets into input.
                groups.emplace_back(std::string(input.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i])));
            }
        }
        return groups;
    }

    bool matches(std::string_view input) const { return exec(input).has_value(); }
};

// The eight components in URL order; match_values and has_regexp_groups walk them in this order.
struct CompiledPattern {
    Component protocol, username, password, hostname, port, pathname, search, hash;
};

namespace {

// Decodes the pattern, parses it into items (encode canonicalises the fixed text), generates the
// expression and group names, and compiles them. Invalid UTF-8, a parse error or a compile error
// each become an error result.
base::Result<Component> compile_component(std::string_view input, const EncodingCallback& encode,
                                          const PatternOptions& options) {
    auto decoded = decode_utf8(input);
    if (!decoded) return base::err("pattern is not valid UTF-8");
    auto items = TRY(parse_pattern_string(*decoded, options, encode));
    RegexpAndNames generated = generate_regexp(items, options);
    Component component;
    // JavaScript's RegExp with the "u" flag as PCRE2 has it: UTF, ASCII-only \d \w
    // classes, '$' only at the very end, \u escapes, "[^]" for any character.
    uint32_t flags =
        PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_NEVER_BACKSLASH_C;
    if (options.ignore_case) flags |= PCRE2_CASELESS;
    // A compile context is needed only to carry the extra option set next.
    std::unique_ptr<pcre2_compile_context, CompileContextFree> context(pcre2_compile_context_create(nullptr));
    if (!context) return base::err("out of memory");
    pcre2_set_compile_extra_options(context.get(), PCRE2_EXTRA_ALT_BSUX);
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    // pcre2_compile returns null on failure and fills error_code and error_offset.
    component.regexp.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(generated.regexp.data()),
                                         generated.regexp.size(), flags, &error_code, &error_offset,
                                         context.get()));
    if (!component.regexp) {
        // PCRE2 truncates a message longer than the buffer and still zero-terminates it, so the
        // cast to a C string stays bounded.
        std::array<PCRE2_UCHAR, 256> message{};
        pcre2_get_error_message(error_code, message.data(), message.size());
        return base::err("invalid regular expression in pattern \"" + std::string(input) +
                         "\": " + reinterpret_cast<const char*>(message.data()));
    }
    // Built from the same items, so the accessors report the normalised form rather than the
    // caller's text.
    component.pattern_string = generate_pattern_string(items, options);
    component.group_names = std::move(generated.names);
    for (const auto& item : items) {
        if (item.type == ItemType::Regexp) component.has_regexp_groups = true;
    }
    return component;
}

// A protocol component counts as special when its expression matches at least one of these six
// names, even if it matches other schemes too.
bool matches_special_scheme(const Component& protocol) {
    for (const char* scheme : {"http", "https", "ws", "wss", "ftp", "file"}) {
        if (protocol.matches(scheme)) return true;
    }
    return false;
}

// --- the constructor string ----------------------------------------------------------

enum class CState { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

// Gives the init field a component state writes to. Init, Authority and Done have no field and
// yield nullptr, and change_state never writes through the pointer for them.
std::optional<std::string>* init_member(UrlPatternInit& init, CState state) {
    switch (state) {
    case CState::Protocol: return &init.protocol;
    case CState::Username: return &init.username;
    case CState::Password: return &init.password;
    case CState::Hostname: return &init.hostname;
    case CState::Port: return &init.port;
    case CState::Pathname: return &init.pathname;
    case CState::Search: return &init.search;
    case CState::Hash: return &init.hash;
    default: return nullptr;
    }
}

// Splits a constructor string into UrlPatternInit fields by walking the lenient token stream.
// component_start_ marks the first token of the component being read and token_index_ the token
// being examined. Some states rewind to component_start_ and read the same tokens again in a new
// state. Delimiters inside {...} groups are ignored.
class ConstructorStringParser {
public:
    explicit ConstructorStringParser(std::u32string input) : input_(std::move(input)) {}

    base::Result<UrlPatternInit> run() {
        auto tokens = TRY(tokenize(input_, TokenizePolicy::Lenient));
        tokens_ = std::move(tokens);
        while (token_index_ < tokens_.size()) {
            // Reset on each pass; rewind and change_state set it to 0 so that the position they
            // chose is not advanced once more.
            token_increment_ = 1;
            // At Init on the End token no ':' was found, so the string is relative. Parsing
            // restarts from the first token, which picks the state: '#' gives hash, '?' gives
            // search, anything else gives pathname. For "/a?x", pathname takes "/a" and search
            // takes "x".
            if (tokens_[token_index_].type == TokenType::End) {
                if (state_ == CState::Init) {
                    rewind();
                    if (is_hash_prefix()) {
                        change_state(CState::Hash, 1);
                    } else if (is_search_prefix()) {
                        change_state(CState::Search, 1);
                    } else {
                        change_state(CState::Pathname, 0);
                    }
                    token_index_ += token_increment_;
                    continue;
                }
                if (state_ == CState::Authority) {
                    rewind_and_set_state(CState::Hostname);
                    token_index_ += token_increment_;
                    continue;
                }
                // Any other state flushes its text through change_state and stops.
                change_state(CState::Done, 0);
                break;
            }
            // Only the Close token of a group reaches the state switch; every other token inside a
            // group is passed over.
            if (tokens_[token_index_].type == TokenType::Open) {
                ++group_depth_;
                token_index_ += token_increment_;
                continue;
            }
            if (group_depth_ > 0) {
                if (tokens_[token_index_].type == TokenType::Close) {
                    --group_depth_;
                } else {
                    token_index_ += token_increment_;
                    continue;
                }
            }
            switch (state_) {
            case CState::Init:
                // The first ':' outside a group makes everything before it the protocol: parsing
                // rewinds to the start and reads those tokens again in the Protocol state.
                if (is_protocol_suffix()) rewind_and_set_state(CState::Protocol);
                break;
            case CState::Protocol:
                if (is_protocol_suffix()) {
                    // The protocol text so far is compiled as a pattern to test whether it is
                    // special; a compile error fails the whole parse.
                    auto special = TRY(computes_special_scheme());
                    protocol_is_special_ = special;
                    CState next = CState::Pathname;
                    std::size_t skip = 1;
                    // "://" leads to Authority, skipping ':' and both slashes (3 tokens). A
                    // special scheme without slashes still goes to Authority, skipping only ':'.
                    // Any other scheme sends the rest to the pathname, so "data:text" gives
                    // pathname "text".
                    if (next_is_authority_slashes()) {
                        next = CState::Authority;
                        skip = 3;
                    } else if (protocol_is_special_) {
                        next = CState::Authority;
                    }
                    change_state(next, skip);
                }
                break;
            case CState::Authority:
                // An '@' means userinfo is present, so the authority is read again as username. A
                // '/', '?' or '#' first means there is none, so it is read again as hostname.
                // "u:p@h/x" gives username "u", password "p" and hostname "h".
                if (is_char(token_index_, U'@')) {
                    rewind_and_set_state(CState::Username);
                } else if (is_char(token_index_, U'/') || is_search_prefix() || is_hash_prefix()) {
                    rewind_and_set_state(CState::Hostname);
                }
                break;
            case CState::Username:
                if (is_char(token_index_, U':')) {
                    change_state(CState::Password, 1);
                } else if (is_char(token_index_, U'@')) {
                    change_state(CState::Hostname, 1);
                }
                break;
            case CState::Password:
                if (is_char(token_index_, U'@')) change_state(CState::Hostname, 1);
                break;
            case CState::Hostname:
                // Brackets are counted so that the colons in "[::1]" are not taken as the port
                // delimiter.
                if (is_char(token_index_, U'[')) {
                    ++ipv6_depth_;
                } else if (is_char(token_index_, U']')) {
                    --ipv6_depth_;
                } else if (is_char(token_index_, U':') && ipv6_depth_ == 0) {
                    change_state(CState::Port, 1);
                } else if (is_char(token_index_, U'/')) {
                    // Skip 0 keeps the '/' as the first character of the pathname.
                    change_state(CState::Pathname, 0);
                } else if (is_search_prefix()) {
                    change_state(CState::Search, 1);
                } else if (is_hash_prefix()) {
                    change_state(CState::Hash, 1);
                }
                break;
            case CState::Port:
                if (is_char(token_index_, U'/')) {
                    change_state(CState::Pathname, 0);
                } else if (is_search_prefix()) {
                    change_state(CState::Search, 1);
                } else if (is_hash_prefix()) {
                    change_state(CState::Hash, 1);
                }
                break;
            case CState::Pathname:
                if (is_search_prefix()) {
                    change_state(CState::Search, 1);
                } else if (is_hash_prefix()) {
                    change_state(CState::Hash, 1);
                }
                break;
            case CState::Search:
                if (is_hash_prefix()) change_state(CState::Hash, 1);
                break;
            case CState::Hash:
            case CState::Done:
                break;
            }
            token_index_ += token_increment_;
        }
        // A hostname with no port yields an exact empty port instead of the "*" that compile_init
        // would give an absent port.
        if (result_.hostname && !result_.port) result_.port = std::string();
        return result_;
    }

private:
    // An index past the end yields the last token, so lookahead such as next_is_authority_slashes
    // never reads out of range; tokens_ must not be empty.
    const Token& safe_token(std::size_t index) const {
        return index < tokens_.size() ? tokens_[index] : tokens_.back();
    }
    // Only single-code-point character tokens count, so a ':' that begins a name token such as
    // ":id" is not a delimiter.
    bool is_char(std::size_t index, char32_t value) const {
        const Token& t = safe_token(index);
        if (t.value.size() != 1 || t.value[0] != value) return false;
        return t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::InvalidChar;
    }
    bool is_protocol_suffix() const { return is_char(token_index_, U':'); }
    bool next_is_authority_slashes() const {
        return is_char(token_index_ + 1, U'/') && is_char(token_index_ + 2, U'/');
    }
    bool is_hash_prefix() const { return is_char(token_index_, U'#'); }
    // A '?' that is not a plain character is a search delimiter only at the start or after a token
    // that cannot take a modifier. In "/a/:id?" it follows a Name, so it stays in the pathname.
    bool is_search_prefix() const {
        if (is_char(token_index_, U'?')) return true;
        if (tokens_[token_index_].value != U"?") return false;
        if (token_index_ == 0) return true;
        const Token& previous = safe_token(token_index_ - 1);
        return previous.type != TokenType::Name && previous.type != TokenType::Regexp &&
               previous.type != TokenType::Close && previous.type != TokenType::Asterisk;
    }

    // Token index fields are code-point offsets into input_, so the text between the component's
    // first token and the current one is cut from input_ and re-encoded as UTF-8.
    std::string component_string() const {
        const std::size_t start = safe_token(component_start_).index;
        const std::size_t end = tokens_[token_index_].index;
        return encode_utf8(std::u32string_view(input_).substr(start, end - start));
    }

    base::Result<bool> computes_special_scheme() const {
        auto component = TRY(compile_component(component_string(), url_detail::canonicalize_protocol,
                                               default_options()));
        return matches_special_scheme(component);
    }

    // With no increment, the next pass reads the component's first token again.
    void rewind() {
        token_index_ = component_start_;
        token_increment_ = 0;
    }
    void rewind_and_set_state(CState state) {
        rewind();
        state_ = state;
    }

    static bool one_of(CState s, std::initializer_list<CState> states) {
        for (CState x : states) {
            if (x == s) return true;
        }
        return false;
    }

    // Stores the text of the current component, fills in the components the jump implies, then
    // moves past skip delimiter tokens and starts the next component there.
    void change_state(CState new_state, std::size_t skip) {
        // Init, Authority and Done store nothing; Authority text is always read again as username
        // or hostname.
        if (state_ != CState::Init && state_ != CState::Authority && state_ != CState::Done) {
            *init_member(result_, state_) = component_string();
        }
        if (state_ != CState::Init && new_state != CState::Done) {
            using S = CState;
            if (one_of(state_, {S::Protocol, S::Authority, S::Username, S::Password}) &&
                one_of(new_state, {S::Port, S::Pathname, S::Search, S::Hash}) && !result_.hostname) {
                result_.hostname = std::string();
            }
            if (one_of(state_, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port}) &&
                one_of(new_state, {S::Search, S::Hash}) && !result_.pathname) {
                result_.pathname = protocol_is_special_ ? "/" : "";
            }
            if (one_of(state_, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port,
                                S::Pathname}) &&
                new_state == S::Hash && !result_.search) {
                result_.search = std::string();
            }
        }
        state_ = new_state;
        token_index_ += skip;
        component_start_ = token_index_;
        token_increment_ = 0;
    }

    std::u32string input_;
    std::vector<Token> tokens_;
    UrlPatternInit result_;
    // Index of the first token of the component being read; component_string and rewind start from
    // it.
    std::size_t component_start_ = 0;
    std::size_t token_index_ = 0;
    // Steps token_index_ at the end of each pass unless a state change or rewind set it to 0.
    std::size_t token_increment_ = 1;
    std::size_t group_depth_ = 0;
    int ipv6_depth_ = 0;
    bool protocol_is_special_ = false;
    CState state_ = CState::Init;
};

// --- URLPatternInit processing ---------------------------------------------------------

enum class InitType { Pattern, Url };

// Base URL values become literal pattern text; a value that is not UTF-8 becomes an empty string.
std::string escape_pattern(std::string_view s) {
    return encode_utf8(escape_pattern_string(decode_utf8(s).value_or(std::u32string())));
}

std::string process_base_url_string(std::string_view input, InitType type) {
    return type == InitType::Pattern ? escape_pattern(input) : std::string(input);
}

// For patterns, an escaped slash "\/" and a group opening "{/" also count as absolute.
bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (type == InitType::Url) return false;
    if (input.size() < 2) return false;
    return (input[0] == '\\' && input[1] == '/') || (input[0] == '{' && input[1] == '/');
}

// The starting values before base and given fields are applied: patterns pass none, and URL
// matching passes "" for all eight.
struct Defaults {
    std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
};

base::Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type, const Defaults& defaults) {
    UrlPatternInit result;
    result.protocol = defaults.protocol;
    result.username = defaults.username;
    result.password = defaults.password;
    result.hostname = defaults.hostname;
    result.port = defaults.port;
    result.pathname = defaults.pathname;
    result.search = defaults.search;
    result.hash = defaults.hash;
    std::optional<Url> base;
    if (init.base_url) {
        auto parsed = parse_url(*init.base_url);
        // A base URL that does not parse is an error for both patterns and URLs.
        if (!parsed) return base::err("invalid base URL \"" + *init.base_url + "\"");
        base = std::move(parsed).value();
        if (!init.protocol) result.protocol = process_base_url_string(base->scheme(), type);
        // Username and password are inherited only when matching a URL, never into a pattern.
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username) {
            result.username = process_base_url_string(base->username(), type);
        }
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
            !init.password) {
            result.password = process_base_url_string(base->password(), type);
        }
        if (!init.protocol && !init.hostname) {
            result.hostname = process_base_url_string(base->hostname(), type);
        }
        if (!init.protocol && !init.hostname && !init.port) {
            result.port = process_base_url_string(base->port(), type);
        }
        if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
            result.pathname = process_base_url_string(base->pathname(), type);
        }
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
            result.search = process_base_url_string(base->query(), type);
        }
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash) {
            result.hash = process_base_url_string(base->fragment(), type);
        }
    }
    const bool pattern = type == InitType::Pattern;
    if (init.protocol) {
        std::string stripped = *init.protocol;
        // The trailing ':' of "https:" is dropped before storing or canonicalising.
        if (!stripped.empty() && stripped.back() == ':') stripped.pop_back();
        if (pattern) {
            result.protocol = stripped;
        } else {
            auto value = TRY(url_detail::canonicalize_protocol(stripped));
            result.protocol = value;
        }
    }
    // A pattern keeps its raw text here; its fixed parts are canonicalised later through the
    // callbacks given to compile_component.
    if (init.username) result.username = pattern ? *init.username : url_detail::canonicalize_username(*init.username);
    if (init.password) result.password = pattern ? *init.password : url_detail::canonicalize_password(*init.password);
    if (init.hostname) {
        if (pattern) {
            result.hostname = *init.hostname;
        } else {
            auto value = TRY(url_detail::canonicalize_hostname(*init.hostname));
            result.hostname = value;
        }
    }
    // The protocol in effect, given or inherited, so that the port is canonicalised against that
    // scheme.
    const std::string protocol = result.protocol.value_or(std::string());
    if (init.port) {
        if (pattern) {
            result.port = *init.port;
        } else {
            auto value = TRY(url_detail::canonicalize_port(*init.port, protocol));
            result.port = value;
        }
    }
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // A relative pathname is resolved against the directory of a non-opaque base path: base
        // "/a/b" with "c" gives "/a/c". A base path with no '/' leaves the pathname unchanged.
        if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
            const std::string base_path = process_base_url_string(base->pathname(), type);
            const auto slash = base_path.rfind('/');
            if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
        }
        if (pattern) {
            result.pathname = pathname;
        } else if (protocol.empty() || url_detail::is_special_scheme(protocol)) {
            auto value = TRY(url_detail::canonicalize_pathname(pathname));
            result.pathname = value;
        } else {
            auto value = TRY(url_detail::canonicalize_opaque_pathname(pathname));
            result.pathname = value;
        }
    }
    // Search and hash: the leading delimiter goes, then a URL's value is canonicalised.
    const auto query_like =
        [pattern](const std::string& given, char delimiter,
                  base::Result<std::string> (*canonicalize)(std::string_view)) -> base::Result<std::string> {
        std::string stripped = given;
        if (!stripped.empty() && stripped.front() == delimiter) stripped.erase(0, 1);
        // Pattern values are only stripped of the delimiter, so "?a" becomes "a".
        if (pattern) return stripped;
        return canonicalize(stripped);
    };
    if (init.search) {
        auto value = TRY(query_like(*init.search, '?', url_detail::canonicalize_search));
        result.search = value;
    }
    if (init.hash) {
        auto value = TRY(query_like(*init.hash, '#', url_detail::canonicalize_hash));
        result.hash = value;
    }
    return result;
}

// An IPv6 literal opens with '[' directly, or after a group '{' or an escape '\'. Input shorter
// than 2 characters never counts.
bool hostname_is_ipv6(std::string_view input) {
    if (input.size() < 2) return false;
    return input[0] == '[' || (input[0] == '{' && input[1] == '[') || (input[0] == '\\' && input[1] == '[');
}

// Processes the init as a pattern, turns absent fields into "*", drops a default port, and
// compiles each field with its own canonicaliser. Only pathname, search and hash honour
// ignore_case.
base::Result<std::shared_ptr<const CompiledPattern>> compile_init(const UrlPatternInit& init,
                                                                  const UrlPatternOptions& options) {
    auto processed = TRY(process_init(init, InitType::Pattern, {}));
    for (auto* member : {&processed.protocol, &processed.username, &processed.password, &processed.hostname,
                         &processed.port, &processed.pathname, &processed.search, &processed.hash}) {
        if (!*member) *member = "*";
    }
    // After the loop every field is set. For "https" with port " 443 ", the trimmed "443" equals
    // the default, so the port becomes "" and the pattern matches URLs whose port() omits the
    // default.
    if (url_detail::is_special_scheme(*processed.protocol)) {
        // Compared as the URL parser would read it: surrounding C0 controls and spaces go.
        std::string_view port = *processed.port;
        while (!port.empty() && static_cast<unsigned char>(port.front()) <= 0x20) port.remove_prefix(1);
        while (!port.empty() && static_cast<unsigned char>(port.back()) <= 0x20) port.remove_suffix(1);
        const auto default_port = url_detail::default_port(*processed.protocol);
        if (default_port && port == std::to_string(*default_port)) processed.port = std::string();
    }
    auto compiled = std::make_shared<CompiledPattern>();
    {
        auto c = TRY(compile_component(*processed.protocol, url_detail::canonicalize_protocol, default_options()));
        compiled->protocol = std::move(c);
    }
    {
        auto c = TRY(compile_component(*processed.username,
                                       [](std::string_view v) -> base::Result<std::string> {
                                          return url_detail::canonicalize_username(v);
                                      },
                                      default_options()));
        compiled->username = std::move(c);
    }
    {
        auto c = TRY(compile_component(*processed.password,
                                       [](std::string_view v) -> base::Result<std::string> {
                                          return url_detail::canonicalize_password(v);
                                      },
                                      default_options()));
        compiled->password = std::move(c);
    }
    {
        // An IPv6-looking hostname pattern needs its own canonicaliser, so that its fixed text
        // keeps its brackets and colons.
        EncodingCallback host_encoding = hostname_is_ipv6(*processed.hostname)
                                             ? EncodingCallback(url_detail::canonicalize_ipv6_hostname)
                                             : EncodingCallback(url_detail::canonicalize_hostname);
        auto c = TRY(compile_component(*processed.hostname, host_encoding, hostname_options()));
        compiled->hostname = std::move(c);
    }
    {
        // No protocol is passed here, because the default port was already removed above.
        auto c = TRY(compile_component(*processed.port,
                                       [](std::string_view v) { return url_detail::canonicalize_port(v, std::nullopt); },
                                       default_options()));
        compiled->port = std::move(c);
    }
    PatternOptions compile_options = default_options();
    compile_options.ignore_case = options.ignore_case;
    {
        // Starts as an error only so that the two branches can assign to it.
        base::Result<Component> c = base::err(std::string());
        // Decided by the compiled protocol rather than its text, so a protocol pattern such as a
        // group that can match http still gets hierarchical path handling.
        if (matches_special_scheme(compiled->protocol)) {
            PatternOptions path_options = pathname_options();
            path_options.ignore_case = options.ignore_case;
            c = compile_component(*processed.pathname, url_detail::canonicalize_pathname, path_options);
        } else {
            c = compile_component(*processed.pathname, url_detail::canonicalize_opaque_pathname, compile_options);
        }
        if (!c) return base::err(std::move(c).error());
        compiled->pathname = std::move(c).value();
    }
    {
        auto c = TRY(compile_component(*processed.search, url_detail::canonicalize_search, compile_options));
        compiled->search = std::move(c);
    }
    {
        auto c = TRY(compile_component(*processed.hash, url_detail::canonicalize_hash, compile_options));
        compiled->hash = std::move(c);
    }
    // Once it is shared the pattern is const; exec needs only const access because of the
    // once_flag and per-call match data.
    return std::shared_ptr<const CompiledPattern>(std::move(compiled));
}

// A URL's eight component values as plain strings, in CompiledPattern order.
struct Values {
    std::string protocol, username, password, hostname, port, pathname, search, hash;
};

Values values_of(const Url& url) {
    return {url.scheme(), url.username(), url.password(), url.hostname(),
            url.port(),   url.pathname(), url.query(),    url.fragment()};
}

// Matches each component in turn; the first one that fails discards all work and returns nullopt.
// Each component result records its input and pairs each group name with its captured text or
// nullopt.
std::optional<UrlPatternResult> match_values(const CompiledPattern& p, const Values& v,
                                             std::vector<UrlPatternInput> inputs) {
    UrlPatternResult result;
    result.inputs = std::move(inputs);
    const std::array<std::tuple<const Component*, const std::string*, UrlPatternComponentResult*>, 8> all{{
        {&p.protocol, &v.protocol, &result.protocol},
        {&p.username, &v.username, &result.username},
        {&p.password, &v.password, &result.password},
        {&p.hostname, &v.hostname, &result.hostname},
        {&p.port, &v.port, &result.port},
        {&p.pathname, &v.pathname, &result.pathname},
        {&p.search, &v.search, &result.search},
        {&p.hash, &v.hash, &result.hash},
    }};
    for (const auto& [component, value, out] : all) {
        auto groups = component->exec(*value);
        if (!groups) return std::nullopt;
        out->input = *value;
        for (std::size_t i = 0; i < groups->size(); ++i) {
            // groups has exactly group_names.size() entries by exec's loop, so the index stays in
            // range.
            out->groups.emplace_back(component->group_names[i], std::move((*groups)[i]));
        }
    }
    return result;
}

}  // namespace

}  // namespace url_pattern_detail

using namespace url_pattern_detail;

base::Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, const UrlPatternOptions& options) {
    auto compiled = TRY(compile_init(init, options));
    return UrlPattern(std::move(compiled));
}

// Only a pattern with a protocol may go without base_url; a given base_url is stored in the init
// and processed there.
base::Result<UrlPattern> UrlPattern::create(std::string_view pattern, std::optional<std::string_view> base_url,
                                            const UrlPatternOptions& options) {
    auto decoded = url_detail::decode_utf8(pattern);
    if (!decoded) return base::err("URL pattern is not valid UTF-8");
    auto init = TRY(ConstructorStringParser(std::move(*decoded)).run());
    if (!base_url && !init.protocol) {
        return base::err("URL pattern \"" + std::string(pattern) + "\" is relative and has no base URL");
    }
    if (base_url) init.base_url = std::string(*base_url);
    return create(init, options);
}

bool UrlPattern::test(const Url& url) const { return exec(url).has_value(); }

// The recorded input is the URL's serialisation.
std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
    return match_values(*compiled_, values_of(url), {UrlPatternInput(url.href())});
}

// A base URL alongside an init dictionary is an error. Values that fail to parse or canonicalise
// simply do not match.
base::Result<std::optional<UrlPatternResult>> UrlPattern::exec(const UrlPatternInput& input,
                                                               std::optional<std::string_view> base_url) const {
    std::vector<UrlPatternInput> inputs{input};
    if (base_url) inputs.emplace_back(std::string(*base_url));
    if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
        if (base_url) return base::err("a base URL cannot go with an init dictionary");
        const std::string empty;
        // All-empty defaults make every field of processed set, so the dereferences below are
        // valid. A canonicalisation failure counts as no match.
        auto processed = process_init(*init, InitType::Url, {empty, empty, empty, empty, empty, empty, empty, empty});
        if (!processed) return std::optional<UrlPatternResult>();
        const UrlPatternInit& v = *processed;
        return match_values(*compiled_,
                            {*v.protocol, *v.username, *v.password, *v.hostname, *v.port, *v.pathname, *v.search,
                             *v.hash},
                            std::move(inputs));
    }
    const auto& text = std::get<std::string>(input);
    base::Result<Url> url = base::err(std::string());
    if (base_url) {
        auto base = parse_url(*base_url);
        // An unparseable base or input is a non-match, not an error.
        if (!base) return std::optional<UrlPatternResult>();
        url = parse_url(text, *base);
    } else {
        url = parse_url(text);
    }
    if (!url) return std::optional<UrlPatternResult>();
    return match_values(*compiled_, values_of(*url), std::move(inputs));
}

base::Result<bool> UrlPattern::test(const UrlPatternInput& input, std::optional<std::string_view> base_url) const {
    auto result = TRY(exec(input, base_url));
    return result.has_value();
}

const std::string& UrlPattern::protocol() const { return compiled_->protocol.pattern_string; }
const std::string& UrlPattern::username() const { return compiled_->username.pattern_string; }
const std::string& UrlPattern::password() const { return compiled_->password.pattern_string; }
const std::string& UrlPattern::hostname() const { return compiled_->hostname.pattern_string; }
const std::string& UrlPattern::port() const { return compiled_->port.pattern_string; }
const std::string& UrlPattern::pathname() const { return compiled_->pathname.pattern_string; }
const std::string& UrlPattern::search() const { return compiled_->search.pattern_string; }
const std::string& UrlPattern::hash() const { return compiled_->hash.pattern_string; }

// True when any component contains a custom regexp item.
bool UrlPattern::has_regexp_groups() const {
    const auto& c = *compiled_;
    for (const Component* component :
         {&c.protocol, &c.username, &c.password, &c.hostname, &c.port, &c.pathname, &c.search, &c.hash}) {
        if (component->has_regexp_groups) return true;
    }
    return false;
}

base::Result<UrlPattern> parse_url_pattern(std::string_view pattern, const UrlPatternOptions& options) {
    auto decoded = url_detail::decode_utf8(pattern);
    if (!decoded) return base::err("URL pattern is not valid UTF-8");
    auto init = TRY(ConstructorStringParser(std::move(*decoded)).run());
    if (!init.protocol) return base::err("URL pattern \"" + std::string(pattern) + "\" has no scheme");
    // A grant names an origin: whatever path, query and fragment it leaves open are open.
    if (!init.search || init.search->empty()) init.search = "*";
    if (!init.hash || init.hash->empty()) init.hash = "*";
    // Both "" and "/" mean any path.
    if (!init.pathname || init.pathname->empty() || *init.pathname == "/") init.pathname = "*";
    return UrlPattern::create(init, options);
}

}  // namespace shell
