// The frame guard inside the web process, which the engine loads into every web process
// of the shell's web context. Each time a document's window object is made, before any
// script can run in it or reach into it (a frame's fresh child included), a document no
// grant admits is made to ask the user nothing: `alert` returns at once, `confirm` false,
// `prompt` null, `print` and `execCommand('print')` do nothing, and no listener of its hears
// `beforeunload` (after `document.open()` too), so it never asks whether it may be left.
// The replacements can be neither redefined nor deleted. The engine does not say which frame asks for a dialog or a print,
// so this is the one place where it is known.

#include <webkit2/webkit-web-extension.h>

#include <cstring>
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
    // Nothing of the page has run in this window yet.
    if (admitted(frame, js.get())) return;
    const std::unique_ptr<JSCValue, ObjectUnref> done(jsc_context_evaluate(js.get(), kQuiet, -1));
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
