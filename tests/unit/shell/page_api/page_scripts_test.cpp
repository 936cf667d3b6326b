// Runs the page API scripts in a bare JavaScript engine: the core script's functions send
// their commands with their argument keys; the log, notification and updater scripts add
// their namespace to __SHELL__ when it exists and nothing otherwise.

#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <glib.h>

#include <string>

#include "base/glib_ptr.h"
#include "shell/page_api/page_api.h"

namespace {

const std::string_view kNamespaceScripts[] = {shell::log_api_script(), shell::notification_api_script(),
                                              shell::updater_api_script()};

class Page {
public:
    Page() : context_(jsc_context_new()) { run("var window = globalThis;"); }

    // Runs a script; an exception it throws fails the test.
    std::string run(std::string_view script) {
        base::GObjectPtr<JSCValue> value(jsc_context_evaluate(context_.get(), script.data(), gssize(script.size())));
        if (JSCException* e = jsc_context_get_exception(context_.get())) {
            ADD_FAILURE() << "script threw: " << jsc_exception_get_message(e);
            jsc_context_clear_exception(context_.get());
            return {};
        }
        base::GCharPtr text(jsc_value_to_string(value.get()));
        return text ? text.get() : "";
    }

private:
    base::GObjectPtr<JSCContext> context_;
};

TEST(ConfigPageScripts, NamespacesJoinAnExistingShellObject) {
    Page page;
    page.run("window.__SHELL__ = { core: { invoke: function (cmd, args) { return cmd; } } };");
    for (std::string_view script : kNamespaceScripts) page.run(script);
    EXPECT_EQ(page.run("Object.keys(window.__SHELL__).join(',')"), "core,log,notification,updater");
    EXPECT_EQ(page.run("typeof __SHELL__.log.info"), "function");
    EXPECT_EQ(page.run("__SHELL__.log.info('x')"), "plugin:log|log");
    EXPECT_EQ(page.run("typeof __SHELL__.notification.sendNotification"), "function");
    EXPECT_EQ(page.run("typeof __SHELL__.updater.check"), "function");
}

TEST(ConfigPageScripts, WithoutTheShellObjectTheyAddNothing) {
    Page page;
    for (std::string_view script : kNamespaceScripts) page.run(script);
    EXPECT_EQ(page.run("typeof window.__SHELL__"), "undefined");
    EXPECT_EQ(page.run("Object.keys(window).filter(function (k) { return k !== 'window'; }).length"), "0");
}

// The core script with what it needs of a document, every command answered by a recorder.
// Commands of the event namespace (how a new window's outcome is announced) are kept apart.
const char* kRecorder = R"JS(
  var sent = [], events = [], answer = function () { return null; };
  __SHELL__.mocks.mockIPC(function (cmd, args) {
    (cmd.indexOf("plugin:event|") === 0 ? events : sent).push([cmd, JSON.parse(JSON.stringify(args))]);
    return answer(cmd);
  });
  var S = __SHELL__, w = S.window.getCurrentWindow(), v = S.webview.getCurrentWebview(),
      vw = S.webviewWindow.getCurrentWebviewWindow();
  // Equal as JSON, where the expected value "*" stands for any value (a channel's id).
  function same(a, b) {
    if (b === "*") return true;
    if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return a === b;
    var ka = Object.keys(a), kb = Object.keys(b);
    return ka.length === kb.length && kb.every(function (k) { return k in a && same(a[k], b[k]); });
  }
  function start(call) {
    sent = [];
    events = [];
    var r = eval(call);
    if (r && typeof r.catch === "function") r.catch(function () {});
  }
)JS";

class ApiPage : public Page {
public:
    ApiPage() {
        run("var crypto = {getRandomValues: function (a) { return a; }};"
            "var document = {addEventListener: function () {}};"
            // What the transport takes of the engine before page code runs; the recorder
            // answers every call above it.
            "function Response() {}"
            "Object.defineProperty(Response.prototype, 'ok', {get: function () { return true; }});"
            "Object.defineProperty(Response.prototype, 'status', {get: function () { return 200; }});"
            "Response.prototype.json = Response.prototype.text = function () {};"
            "Object.defineProperty(Response.prototype, 'body', {get: function () { return null; }});"
            "function ReadableStream() {} ReadableStream.prototype.getReader = function () {};"
            "function ReadableStreamDefaultReader() {} ReadableStreamDefaultReader.prototype.read = function () {};"
            // What it takes to meet the collector, which this engine-less page lacks.
            "function EventTarget() {} EventTarget.prototype.dispatchEvent = EventTarget.prototype.addEventListener ="
            " EventTarget.prototype.removeEventListener = function () {};"
            "function CustomEvent() {} Object.defineProperty(CustomEvent.prototype, 'detail', {get: function () {}});"
            "function MouseEvent() {}"
            "document.createElement = function () { return new EventTarget(); };"
            "window.addEventListener = function () {};"
            "var fetch = function () { return new Promise(function () {}); };"
            "var setTimeout = function () {};");
        run(shell::core_api_script());
        run(kRecorder);
    }
};

// Each function of the window, app and webview namespaces sends its command with exactly
// the argument keys and values of the shared table (tests/data/page_api_calls.json).
TEST(ConfigPageScripts, CoreApiSendsEachCommandWithItsArguments) {
    gchar* raw = nullptr;
    ASSERT_TRUE(g_file_get_contents(PAGE_API_CALLS, &raw, nullptr, nullptr));
    base::GCharPtr text(raw);
    ApiPage page;
    page.run(std::string("var table = ") + text.get() + ";");
    const int count = std::stoi(page.run("table.length"));
    ASSERT_GT(count, 0);
    for (int i = 0; i < count; ++i) {
        const std::string entry = "table[" + std::to_string(i) + "]";
        SCOPED_TRACE(page.run(entry + ".call"));
        page.run("start(" + entry + ".call);");  // the engine runs the promise jobs on return
        EXPECT_EQ(page.run("same(sent, " + entry + ".sends)"), "true")
            << "sent " << page.run("JSON.stringify(sent)") << "\nwanted " << page.run("JSON.stringify(" + entry + ".sends)");
        if (HasFailure()) break;
    }
}

// A window or web view made with options announces whether the shell made it.
TEST(ConfigPageScripts, NewWindowsAnnounceTheirOutcome) {
    ApiPage page;
    page.run("answer = function (cmd) { if (cmd.indexOf('create') >= 0) throw 'Command ' + cmd + ' refused'; };");
    for (const char* call : {"new S.window.Window('a', {})", "new S.webview.Webview('main', 'b', {})",
                             "new S.webviewWindow.WebviewWindow('c', {})"}) {
        SCOPED_TRACE(call);
        page.run(std::string("start(\"") + call + "\");");
        EXPECT_EQ(page.run("events.length === 1 && events[0][0] + ' ' + events[0][1].event + ' ' + events[0][1].payload"),
                  "plugin:event|emit shell://error Command " + page.run("sent[0][0]") + " refused");
    }
    page.run("answer = function () { return null; }; start(\"new S.window.Window('d', {})\");");
    EXPECT_EQ(page.run("JSON.stringify(events)"), R"([["plugin:event|emit",{"event":"shell://created"}]])");
    // A window named by its label alone is only a handle: nothing is sent.
    page.run("start(\"new S.window.Window('e')\");");
    EXPECT_EQ(page.run("sent.length + events.length"), "0");
}

}  // namespace
