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

// The core script on a stand-in engine whose requests, open bodies, collector and timers
// the test drives: what the page API sends, and when.
const char* kStandInEngine = R"JS(
  var window = globalThis;
  var crypto = {getRandomValues: function (a) { return a; }};
  var now = 0, timers = [];
  var setTimeout = function (fn, ms) { timers.push({at: now + (ms || 0), fn: fn}); };
  Date.now = function () { return now; };
  // Runs the timers due within `ms`; their promise jobs run when the script returns.
  function tick(ms) {
    now += ms;
    var due = timers.filter(function (t) { return t.at <= now; });
    timers = timers.filter(function (t) { return t.at > now; });
    due.forEach(function (t) { t.fn(); });
  }

  function EventTarget() { this.listeners = {}; }
  EventTarget.prototype.addEventListener = function (type, fn) {
    (this.listeners[type] = this.listeners[type] || []).push(fn);
  };
  EventTarget.prototype.removeEventListener = function (type, fn) {
    this.listeners[type] = (this.listeners[type] || []).filter(function (f) { return f !== fn; });
  };
  EventTarget.prototype.dispatchEvent = function (event) {
    var self = this;
    (this.listeners[event.type] || []).slice().forEach(function (fn) { fn.call(self, event); });
    return true;
  };
  window.listeners = {};
  ["addEventListener", "removeEventListener", "dispatchEvent"].forEach(function (name) {
    window[name] = EventTarget.prototype[name];
  });
  function CustomEvent(type, init) { this.type = type; this.detailValue = init && init.detail; }
  Object.defineProperty(CustomEvent.prototype, "detail", {get: function () { return this.detailValue; }});
  function MouseEvent(type, init) { this.type = type; this.relatedTarget = init && init.relatedTarget; }
  var document = new EventTarget();
  document.createElement = function () { return new EventTarget(); };

  // The collector: hands out its key, and keeps each collect for the test to answer.
  var collects = [];
  document.addEventListener("shell-page-api", function (e) {
    var node = e.relatedTarget;
    node.addEventListener("shell-collect", function (c) { collects.push({taken: c.detail, node: node}); });
    node.dispatchEvent(new CustomEvent("shell-collector-key", {detail: "c".repeat(32)}));
  });
  function answerCollect(type, text) {
    var c = collects.shift();
    c.node.dispatchEvent(new CustomEvent(type, {detail: text}));
  }

  // Requests, kept for the test to answer; an open's body gives the chunks the test pushes.
  var requests = [];
  var fetch = function (url, init) {
    return new Promise(function (resolve, reject) {
      requests.push({url: url, headers: init.headers, resolve: resolve, reject: reject});
    });
  };
  function ReadableStreamDefaultReader() { this.reads = []; this.chunks = []; }
  ReadableStreamDefaultReader.prototype.read = function () {
    var self = this;
    return new Promise(function (resolve) {
      if (self.chunks.length) resolve(self.chunks.shift());
      else self.reads.push(resolve);
    });
  };
  ReadableStreamDefaultReader.prototype.push = function (chunk) {
    if (this.reads.length) this.reads.shift()(chunk);
    else this.chunks.push(chunk);
  };
  function ReadableStream() { this.reader = new ReadableStreamDefaultReader(); }
  ReadableStream.prototype.getReader = function () { return this.reader; };
  function Response(status, text) { this.code = status; this.content = text; this.stream = new ReadableStream(); }
  Object.defineProperty(Response.prototype, "ok", {get: function () { return this.code < 300; }});
  Object.defineProperty(Response.prototype, "status", {get: function () { return this.code; }});
  Object.defineProperty(Response.prototype, "body", {get: function () { return this.stream; }});
  Response.prototype.text = function () { return Promise.resolve(this.content); };

  function isOpen(r) { return r.url === "shell-ipc://localhost/__shell__/open"; }
  function opens() { return requests.filter(isOpen); }
  function calls() { return requests.filter(function (r) { return !isOpen(r); }); }
  function command(r) { return decodeURIComponent(r.url.slice(22).split("?")[0]); }
  function args(r) { return JSON.parse(decodeURIComponent(r.url.split("?")[1])); }
  // Answers a request once; `byte` starts an open's body ("n": a new mailbox, "r": resumed).
  function answer(r, status, text) {
    requests.splice(requests.indexOf(r), 1);
    var response = new Response(status, text);
    r.resolve(response);
    return response;
  }
  function answerOpen(r, byte) {
    var response = answer(r, 200, "");
    response.stream.reader.push({done: false, value: [byte.charCodeAt(0)]});
    return response;
  }
)JS";

class TransportPage : public Page {
public:
    TransportPage() {
        run(kStandInEngine);
        run(shell::core_api_script());
        run("var S = __SHELL__;");
    }
};

// A burst of calls: a bounded number is out at a time, the others go out in call order as
// earlier ones settle, and each settles with its own answer.
TEST(ConfigPageScripts, CallsBeyondTheLimitWaitTheirTurnInCallOrder) {
    TransportPage page;
    page.run("var results = []; for (var i = 0; i < 600; i++)"
             " S.core.invoke('plugin:app|version', {i: i}).then(function (v) { results.push(v); });");
    EXPECT_EQ(page.run("calls().length"), "256");
    EXPECT_EQ(page.run("JSON.stringify(calls().slice(0, 3).map(args))"), R"([{"i":0},{"i":1},{"i":2}])");
    page.run("calls().slice(0, 100).forEach(function (r) { answer(r, 200, JSON.stringify(args(r).i)); });");
    EXPECT_EQ(page.run("calls().length"), "256");
    EXPECT_EQ(page.run("args(calls()[255]).i"), "355");
    // Answered in turn, every one: each with its own answer, in call order.
    for (int round = 0; round < 10 && page.run("calls().length") != "0"; ++round)
        page.run("calls().forEach(function (r) { answer(r, 200, JSON.stringify(args(r).i)); });");
    EXPECT_EQ(page.run("results.length"), "600");
    EXPECT_EQ(page.run("results.every(function (v, i) { return v === i; })"), "true");
}

// Calls that never answer keep later ones waiting only for a while: a call out for 10
// seconds no longer holds its place, and the calls after it go out and settle.
TEST(ConfigPageScripts, CallsThatDoNotAnswerHoldTheirPlaceTenSecondsAtMost) {
    TransportPage page;
    page.run("var results = []; for (var i = 0; i < 300; i++)"
             " S.core.invoke('plugin:app|version', {i: i}).then(function (v) { results.push(v); });"
             " function out() { var ids = {}; calls().forEach(function (r) { ids[args(r).i] = true; });"
             "   return Object.keys(ids).length; }");
    EXPECT_EQ(page.run("out()"), "256");
    page.run("for (var s = 0; s < 9; s++) tick(1000);");
    EXPECT_EQ(page.run("out()"), "256") << "asked again, none more";
    page.run("tick(1000);");
    EXPECT_EQ(page.run("out()"), "300");
    page.run("calls().filter(function (r) { return args(r).i >= 256; })"
             " .forEach(function (r) { answer(r, 200, JSON.stringify(args(r).i)); });");
    EXPECT_EQ(page.run("results.length + ' ' + results[0] + ' ' + results[43]"), "44 256 299");
    // The first ones, answered at last, settle too.
    page.run("calls().forEach(function (r) { answer(r, 200, JSON.stringify(args(r).i)); });");
    EXPECT_EQ(page.run("results.length"), "300");
}

// A request names the calls settled above the mark, 32 at most, so its header stays small;
// the others go with the next requests, none left out, until the mark takes them.
TEST(ConfigPageScripts, SettledCallsAreNamedAFewAtATimeUntilTheMarkTakesThem) {
    TransportPage page;
    page.run("var named = {}, widest = 0, sent = 0;"
             " function call() { S.core.invoke('plugin:app|version').catch(function () {}); }"
             " function read(r) { var ids = r.headers['X-Shell-Taken'].split(' ').map(Number);"
             "   widest = Math.max(widest, ids.length); ids.slice(1).forEach(function (id) { named[id] = true; });"
             "   return ids[0]; }"
             " for (var i = 0; i < 300; i++) call();");
    // Every call out but the first settles: the mark stays at 1.
    page.run("calls().slice(1).forEach(function (r) { answer(r, 200, 'null'); });");
    page.run("for (var i = 0; i < 10; i++) call();");
    EXPECT_EQ(page.run("calls().map(read).filter(function (m) { return m !== 1; }).length"), "0");
    EXPECT_EQ(page.run("widest"), "33");
    EXPECT_EQ(page.run("var all = []; for (var id = 2; id <= 256; id++) all.push(id);"
                       " Object.keys(named).join() === all.join()"),
              "true");
    // The first settles: the mark passes every call settled below the first one out.
    page.run("answer(calls()[0], 200, 'null');");
    page.run("call();");
    EXPECT_EQ(page.run("calls()[calls().length - 1].headers['X-Shell-Taken']"), "257");
}

// The first open gets no answer (the engine dropped it): it is asked again, and the calls
// that wait for the mailbox go out once it answers.
TEST(ConfigPageScripts, AnUnansweredOpenIsAskedAgain) {
    TransportPage page;
    page.run("var listening = false; S.event.listen('x', function () {}).then(function () { listening = true; });");
    EXPECT_EQ(page.run("opens().length + ' ' + calls().length"), "1 0");
    page.run("tick(1999);");
    EXPECT_EQ(page.run("opens().length"), "1");
    page.run("tick(1);");
    page.run("tick(0);");
    EXPECT_EQ(page.run("opens().length"), "2");
    page.run("answerOpen(opens()[1], 'n');");
    EXPECT_EQ(page.run("calls().map(command).join()"), "plugin:event|listen");
    page.run("answer(calls()[0], 200, '5');");
    EXPECT_EQ(page.run("listening"), "true");
}

// The shell let the document go while it lived (its collect is refused): the page API opens
// again at once, its listener listens again under the same handler, and once it does the
// page hears which events it may have missed, from the moment through which the shell had
// handed it everything. Should the engine end the open, the page API opens again and
// collects on meanwhile.
TEST(ConfigPageScripts, AListenerListensAgainWhenTheShellLetTheDocumentGo) {
    TransportPage page;
    page.run("var got = [], missed = [], stop = null;"
             " addEventListener('shell-missed-events', function (e) { missed.push(e.detail); });"
             " S.event.listen('x', function (e) { got.push(e.payload); }).then(function (u) { stop = u; });");
    page.run("answerOpen(opens()[0], 'n');");
    page.run("answer(calls()[0], 200, '5');");
    EXPECT_EQ(page.run("collects.length + ' ' + (stop !== null)"), "1 true");
    page.run("tick(1000);");
    page.run(R"(answerCollect('shell-batch', '[1,900,{"id":1,"value":{"event":"x","id":5,"payload":"a"}}]');)");
    EXPECT_EQ(page.run("collects.length"), "1");
    // Handed again, the same batch says nothing new.
    page.run("tick(1000);");
    page.run(R"(answerCollect('shell-batch', '[1,1500,{"id":1,"value":{"event":"x","id":5,"payload":"a"}}]');)");

    page.run("tick(5000);");
    page.run("answerCollect('shell-refused', 'no such mailbox');");
    EXPECT_EQ(page.run("opens().length + ' ' + calls().length"), "1 0");
    page.run("answerOpen(opens()[0], 'n');");
    EXPECT_EQ(page.run("JSON.stringify(calls().map(function (r) { return [command(r), args(r)]; }))"),
              R"([["plugin:event|listen",{"event":"x","target":{"kind":"Any"},"handler":1}]])");
    EXPECT_EQ(page.run("missed.length"), "0") << "told before its listener listens again";
    page.run("tick(100);");
    page.run("answer(calls()[0], 200, '6');");
    EXPECT_EQ(page.run("JSON.stringify(missed)"), R"([{"events":["x"],"since":900,"until":7100}])");
    // The new mailbox counts its batches anew.
    EXPECT_EQ(page.run("collects.length + ' ' + collects[0].taken"), "1 0");
    page.run(R"(answerCollect('shell-batch', '[1,7000,{"id":1,"value":{"event":"x","id":6,"payload":"b"}}]');)");
    EXPECT_EQ(page.run("got.join()"), "a,b");

    // The open's end, told by a collect: opened again, collecting on.
    page.run("answerCollect('shell-batch', '[-1,7200]');");
    EXPECT_EQ(page.run("opens().length + ' ' + collects.length"), "1 1");
    page.run("answerOpen(opens()[0], 'r');");
    EXPECT_EQ(page.run("calls().length + ' ' + collects.length"), "0 1");

    page.run("stop();");
    EXPECT_EQ(page.run("JSON.stringify(calls().map(function (r) { return [command(r), args(r)]; }))"),
              R"([["plugin:event|unlisten",{"event":"x","eventId":6}]])");
}

}  // namespace
