// The frame guard inside the web process, which the engine loads into every web process
// of the shell's web context. Each time a document's window object is made, before any
// script can run in it or reach into it (a frame's fresh child included), a document of an
// origin no grant admits has its dialogs taken away: `alert` returns at once, `confirm`
// false, `prompt` null, `print` does nothing. The replacements can be neither redefined
// nor deleted; and its pushState adds nothing to the window's history. The engine does not
// say which frame asks for a dialog, a print or a new entry, so this is the one place where
// it is known.

#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct RegexUnref {
    void operator()(GRegex* regex) const noexcept { g_regex_unref(regex); }
};
struct ObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct Free {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};

// The granted documents' address prefixes, as the engine's content rules know them.
std::vector<std::unique_ptr<GRegex, RegexUnref>>& granted() {
    static std::vector<std::unique_ptr<GRegex, RegexUnref>> prefixes;
    return prefixes;
}

constexpr const char* kQuiet = R"JS((function () {
  "use strict";
  var quiet = {
    alert: function alert() {},
    confirm: function confirm() { return false; },
    prompt: function prompt() { return null; },
    print: function print() {}
  };
  for (var name in quiet)
    Object.defineProperty(window, name, { value: quiet[name], writable: false, enumerable: true, configurable: false });
})();)JS";

// The window's history: a document of another origin adds no entries to it, nor an address
// longer than such a document may navigate to (long_addresses.h). The engine keeps every
// frame's address for each entry, in the shell's process, so a frame pushing state after
// state beside many children would make the shell hold them all again and again (and a
// user's Backspace would walk through them). Its pushState replaces the current entry
// instead. The engine's own pushState lived only on History.prototype and is gone from this
// window; the document's other windows are guarded as this one, so no copy is left to
// reach. A library that wraps pushState or replaceState still wraps these.
constexpr const char* kNoHistoryEntries = R"JS((function () {
  "use strict";
  var call = Function.prototype.call.bind(History.prototype.replaceState), Address = URL, longest = 8192;
  function put(history, data, unused, url, given) {
    if (!given || url === undefined || url === null) return call(history, data, unused);
    var text = String(url);
    if (new Address(text, location.href).href.length > longest)
      throw new DOMException("No address longer than " + longest + " bytes enters the history.", "SecurityError");
    return call(history, data, unused, text);
  }
  var kept = {
    pushState: function pushState(data, unused, url) { return put(this, data, unused, url, arguments.length > 2); },
    replaceState: function replaceState(data, unused, url) { return put(this, data, unused, url, arguments.length > 2); }
  };
  for (var name in kept)
    Object.defineProperty(History.prototype, name, { value: kept[name], writable: true, enumerable: true, configurable: true });
})();)JS";

void keep_out_of_history(JSCContext* js) {
    const std::unique_ptr<JSCValue, ObjectUnref> done(jsc_context_evaluate(js, kNoHistoryEntries, -1));
}

bool admitted(const char* origin) {
    const std::string address = std::string(origin) + "/";
    for (const auto& prefix : granted())
        if (g_regex_match(prefix.get(), address.c_str(), GRegexMatchFlags(0), nullptr)) return true;
    return false;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
    const std::unique_ptr<JSCContext, ObjectUnref> js(webkit_frame_get_js_context_for_script_world(frame, world));
    // The document's own origin: an about:blank, srcdoc or blob: document has its maker's,
    // a data: or sandboxed one "null". Nothing of the page has run in this window yet.
    const std::unique_ptr<JSCValue, ObjectUnref> origin(jsc_context_evaluate(js.get(), "self.origin", -1));
    const std::unique_ptr<char, Free> text(jsc_value_is_string(origin.get()) ? jsc_value_to_string(origin.get()) : nullptr);
    if (text && admitted(text.get())) return;
    const std::unique_ptr<JSCValue, ObjectUnref> done(jsc_context_evaluate(js.get(), kQuiet, -1));
    keep_out_of_history(js.get());
}

}  // namespace

// The shell hands over ("as"): the prefixes of the granted documents' addresses.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                                const GVariant* data) {
    auto* variant = const_cast<GVariant*>(data);
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("as"))) return;
    GVariantIter iter;
    g_variant_iter_init(&iter, variant);
    const gchar* prefix = nullptr;
    while (g_variant_iter_next(&iter, "&s", &prefix)) {
        if (GRegex* regex = g_regex_new(prefix, G_REGEX_CASELESS, GRegexMatchFlags(0), nullptr))
            granted().emplace_back(regex);
    }
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
