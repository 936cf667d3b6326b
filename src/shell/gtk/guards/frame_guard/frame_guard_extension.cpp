// The frame guard inside the web process, which the engine loads into every web process
// of the shell's web context. Each time a document's window object is made, before any
// script can run in it or reach into it (a frame's fresh child included), a document no
// grant admits is made to ask the user nothing: `alert` returns at once, `confirm` false,
// `prompt` null, `print` and `execCommand('print')` do nothing, and no listener of its hears
// `beforeunload` (after `document.open()` too), so it never asks whether it may be left.
// The replacements can be neither redefined nor deleted. The engine does not say which
// frame asks for a dialog or a print, so this is the one place where it is known.
//
// It also tells the view which navigations the top document itself started, as the engine
// fires them to it (its `navigate` event, fired only for navigations that a document of its
// own origin started): in a script world of the module's own, out of the pages' reach, each
// is sent to the view as a message that only this module can send. The Navigation API that
// fires it is switched on for this alone, so the pages' own scripts do not get it.

#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "top_navigation_message.h"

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

// Runs before anything of the page: what it keeps of the page's world (Reflect.apply, the
// prototypes' functions) is still the engine's own, and stays so whatever the page does.
constexpr const char* kQuiet = R"JS((function () {
  "use strict";
  var define = Object.defineProperty, hasOwn = Object.prototype.hasOwnProperty, apply = Reflect.apply;
  var codeAt = String.prototype.charCodeAt, stop = Event.prototype.stopImmediatePropagation;
  var listen = EventTarget.prototype.addEventListener;
  var viewOf = Object.getOwnPropertyDescriptor(Document.prototype, "defaultView").get;
  function fix(target, name, value) {
    // Throws only when the engine hands over a window it had handed over before: fixed then.
    try {
      define(target, name, { value: value, writable: false, enumerable: true, configurable: false });
    } catch (e) {}
  }
  fix(window, "alert", function alert() {});
  fix(window, "confirm", function confirm() { return false; });
  fix(window, "prompt", function prompt() { return null; });
  fix(window, "print", function print() {});

  // The engine asks "leave this page?" only when a listener of the window's cancels
  // `beforeunload` or gives it a returnValue. This one, capturing and first of them all,
  // lets none of them hear it. (Added again, it stays where it was.)
  function stopper(event) { apply(stop, event, []); }
  function guard(view) { if (view) apply(listen, view, ["beforeunload", stopper, true]); }
  guard(window);

  // The engine knows its commands by name in any case of their ASCII letters.
  function isPrint(name) {
    if (name.length !== 5) return false;
    for (var i = 0; i < 5; i++)
      if ((apply(codeAt, name, [i]) | 32) !== apply(codeAt, "print", [i])) return false;
    return true;
  }
  var wrappers = {
    execCommand: function (original) {
      return function execCommand(command) {
        if (arguments.length === 0) return apply(original, this, arguments);
        // Named once: the engine is handed the very name judged, not the object again.
        arguments[0] = `${command}`;
        if (isPrint(arguments[0])) return false;
        return apply(original, this, arguments);
      };
    },
    // A document opened anew loses its window's listeners, the stopper with them: it is
    // put back before anything of the page can add one.
    open: function (original) {
      return function open() {
        var opened = apply(original, this, arguments);
        guard(apply(viewOf, this, []));
        return opened;
      };
    },
    // A write to a document that is not being parsed opens it anew, and runs the scripts
    // written before it returns: it is opened first, by writing nothing.
    write: function (original) {
      return function write() {
        apply(original, this, [""]);
        guard(apply(viewOf, this, []));
        return apply(original, this, arguments);
      };
    },
    writeln: function (original) {
      return function writeln() {
        apply(original, this, [""]);
        guard(apply(viewOf, this, []));
        return apply(original, this, arguments);
      };
    },
  };
  var documents = [Document.prototype, HTMLDocument.prototype];
  for (var i = 0; i < documents.length; i++)
    for (var name in wrappers)
      if (apply(hasOwn, documents[i], [name])) fix(documents[i], name, wrappers[name](documents[i][name]));
})();)JS";

// What the Navigation API adds to a window; the pages' scripts keep the window they had.
constexpr const char* kHideNavigationApi = R"JS((function () {
  "use strict";
  var names = ["navigation", "Navigation", "NavigateEvent", "NavigationCurrentEntryChangeEvent",
               "NavigationDestination", "NavigationHistoryEntry", "NavigationTransition"];
  for (var i = 0; i < names.length; i++) delete window[names[i]];
})();)JS";

// Run in the module's own world of the top document, with `tell` the module's function.
constexpr const char* kWatchTopNavigations = R"JS((function (tell) {
  "use strict";
  if (!window.navigation) return;
  window.navigation.addEventListener("navigate", function (event) {
    if (event.destination.sameDocument) return;
    tell(event.destination.url, event.navigationType === "traverse");
  });
})(tell);)JS";

// Beyond this the window refuses the navigation anyway (long_addresses.h).
constexpr std::size_t kMostAnnounced = 64u * 1024u;

WebKitWebExtension*& extension() {
    static WebKitWebExtension* loaded = nullptr;
    return loaded;
}

WebKitScriptWorld* own_world() {
    static WebKitScriptWorld* world = webkit_script_world_new();
    return world;
}

void tell_view(const char* address, gboolean traversal, gpointer page_id) {
    if (!address || std::strlen(address) > kMostAnnounced || !extension()) return;
    WebKitWebPage* page = webkit_web_extension_get_page(extension(), GPOINTER_TO_SIZE(page_id));
    if (!page) return;
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(shell::gtk::kTopNavigationMessage, g_variant_new("(sb)", address, traversal)),
        nullptr, nullptr, nullptr);
}

void on_own_world_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    const std::unique_ptr<JSCContext, ObjectUnref> js(webkit_frame_get_js_context_for_script_world(frame, world));
    const std::unique_ptr<JSCValue, ObjectUnref> tell(
        jsc_value_new_function(js.get(), "tell", G_CALLBACK(tell_view), GSIZE_TO_POINTER(webkit_web_page_get_id(page)),
                               nullptr, G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_BOOLEAN));
    jsc_context_set_value(js.get(), "tell", tell.get());
    const std::unique_ptr<JSCValue, ObjectUnref> done(jsc_context_evaluate(js.get(), kWatchTopNavigations, -1));
}

bool admitted(const std::string& address) {
    for (const auto& prefix : granted())
        if (g_regex_match(prefix.get(), address.c_str(), GRegexMatchFlags(0), nullptr)) return true;
    return false;
}

// A document's own origin decides (an about:blank or srcdoc document has its maker's). One
// of an opaque origin (sandboxed, or data:) has none to judge: the address its frame loaded
// it from does, so that the site's own sandboxed frames are the site's. A sandboxed
// about:blank or srcdoc document was loaded from no address and stays inert.
bool admitted(WebKitFrame* frame, JSCContext* js) {
    const std::unique_ptr<JSCValue, ObjectUnref> origin(jsc_context_evaluate(js, "self.origin", -1));
    const std::unique_ptr<char, Free> text(jsc_value_is_string(origin.get()) ? jsc_value_to_string(origin.get()) : nullptr);
    if (!text) return false;
    if (std::strcmp(text.get(), "null") != 0) return admitted(std::string(text.get()) + "/");
    const char* address = webkit_frame_get_uri(frame);
    return address && admitted(std::string(address));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
    const std::unique_ptr<JSCContext, ObjectUnref> js(webkit_frame_get_js_context_for_script_world(frame, world));
    const std::unique_ptr<JSCValue, ObjectUnref> hidden(jsc_context_evaluate(js.get(), kHideNavigationApi, -1));
    // Nothing of the page has run in this window yet.
    if (admitted(frame, js.get())) return;
    const std::unique_ptr<JSCValue, ObjectUnref> done(jsc_context_evaluate(js.get(), kQuiet, -1));
}

}  // namespace

// The shell hands over ("as"): the prefixes of the granted documents' addresses.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* loaded,
                                                                                const GVariant* data) {
    extension() = loaded;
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
    g_signal_connect(own_world(), "window-object-cleared", G_CALLBACK(on_own_world_cleared), nullptr);
}
