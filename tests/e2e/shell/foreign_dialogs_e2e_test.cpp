// What a page may ask of the user: a document of an origin no grant admits gets no dialog,
// "leave this page?" question, print window or login over the site, while every question
// of the site's own documents reaches the user, however many come in a row.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "shell/gtk/web_window.h"
#include "shell_harness.h"

namespace shell_test {
namespace {

const std::string kDev = "http://localhost:3000";
const std::string kOther = "http://127.0.0.1:3000";  // same server, another origin

std::vector<GtkWidget*> children_of(GtkWidget* container) {
    std::vector<GtkWidget*> children;
    gtk_container_forall(
        GTK_CONTAINER(container), +[](GtkWidget* child, gpointer list) {
            static_cast<std::vector<GtkWidget*>*>(list)->push_back(child);
        },
        &children);
    return children;
}

std::vector<GtkWidget*> toplevels() {
    std::vector<GtkWidget*> windows;
    GList* list = gtk_window_list_toplevels();
    for (GList* item = list; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_visible(GTK_WIDGET(window)))
            windows.push_back(GTK_WIDGET(window));
    }
    g_list_free(list);
    return windows;
}

// Every dialog the user would see from now on, as a user quick to answer would: the
// engine shows its dialogs and logins as new children of the view, a print window as a
// window of its own. Each is noted and dismissed as soon as it shows.
class DialogWatch {
public:
    explicit DialogWatch(WebKitWebView* view)
        : view_(view), known_(children_of(GTK_WIDGET(view))), windows_(toplevels()),
          source_(g_timeout_add(50, tick, this)) {}
    ~DialogWatch() { g_source_remove(source_); }
    DialogWatch(const DialogWatch&) = delete;
    DialogWatch& operator=(const DialogWatch&) = delete;

    const std::vector<std::string>& seen() const { return seen_; }
    void forget() { seen_.clear(); }

private:
    static gboolean tick(gpointer data) {
        auto& self = *static_cast<DialogWatch*>(data);
        for (GtkWidget* child : children_of(GTK_WIDGET(self.view_))) {
            if (std::find(self.known_.begin(), self.known_.end(), child) != self.known_.end()) continue;
            self.seen_.push_back(G_OBJECT_TYPE_NAME(child));
            gtk_widget_destroy(child);
        }
        for (GtkWidget* window : toplevels()) {
            if (std::find(self.windows_.begin(), self.windows_.end(), window) != self.windows_.end()) continue;
            self.seen_.push_back(G_OBJECT_TYPE_NAME(window));
            if (GTK_IS_DIALOG(window)) gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
            else gtk_widget_destroy(window);
        }
        return G_SOURCE_CONTINUE;
    }
    WebKitWebView* view_;
    std::vector<GtkWidget*> known_;
    std::vector<GtkWidget*> windows_;
    std::vector<std::string> seen_;
    guint source_;
};

std::string texts_of(GtkWidget* widget) {
    std::string texts;
    if (GTK_IS_LABEL(widget)) texts += std::string(gtk_label_get_text(GTK_LABEL(widget))) + "|";
    if (GTK_IS_CONTAINER(widget)) {
        for (GtkWidget* child : children_of(widget)) texts += texts_of(child);
    }
    return texts;
}

// The user in front of the window, with a real keyboard: sees each dialog the engine shows
// (a new child of the view), reads it, takes a while and answers.
class User {
public:
    explicit User(Session& s) : s_(s), known_(children_of(GTK_WIDGET(s.view()))) {}
    ~User() { forget_shown(); }
    User(const User&) = delete;
    User& operator=(const User&) = delete;

    // What the next dialog says (its labels, each followed by "|"), or nullopt when none
    // shows within `seconds`.
    std::optional<std::string> sees(double seconds = 20) {
        GtkWidget* found = nullptr;
        s_.wait_until([&] {
            for (GtkWidget* child : children_of(GTK_WIDGET(s_.view())))
                if (child != shown_ && std::find(known_.begin(), known_.end(), child) == known_.end()) found = child;
            return found != nullptr;
        }, seconds);
        if (!found) return std::nullopt;
        forget_shown();
        shown_ = found;
        g_object_add_weak_pointer(G_OBJECT(shown_), reinterpret_cast<gpointer*>(&shown_));
        return texts_of(found);
    }
    // Answers what it saw after `think` seconds: with Enter, after typing `typed` in place
    // of what the field holds when there is some; or with Escape. Waits until it is gone.
    bool answers(bool accept, double think, const std::string& typed = "") {
        s_.pump(think);
        // Keys go where the keyboard focus is: into the dialog, once it has shown.
        EXPECT_TRUE(s_.wait_until([&] {
            GtkWidget* focus = shown_ ? gtk_window_get_focus(GTK_WINDOW(gtk_widget_get_toplevel(shown_))) : nullptr;
            return focus && (focus == shown_ || gtk_widget_is_ancestor(focus, shown_));
        }, 10));
        if (!typed.empty()) {
            EXPECT_EQ(sh("xdotool key ctrl+a type --delay 20 '" + typed + "'"), 0);
        }
        EXPECT_EQ(sh(accept ? "xdotool key Return" : "xdotool key Escape"), 0);
        return s_.wait_until([&] { return shown_ == nullptr; }, 10);
    }

private:
    void forget_shown() {
        if (shown_) g_object_remove_weak_pointer(G_OBJECT(shown_), reinterpret_cast<gpointer*>(&shown_));
        shown_ = nullptr;
    }
    Session& s_;
    std::vector<GtkWidget*> known_;
    GtkWidget* shown_ = nullptr;
};

// The user's first press in the page: the engine asks "leave this page?" only for a page
// the user has used. Types into a field of the site's page.
void type_into_the_page(Session& s, const std::string& words) {
    ASSERT_EQ(s.js("window.field = document.createElement('textarea'); document.body.appendChild(field);"
                   " field.focus(); return true;"),
              ok(true));
    ASSERT_TRUE(s.wait_until([&] { return s.window()->is_focused(); }));
    ASSERT_EQ(sh("xdotool type --delay 20 '" + words + "'"), 0);
    ASSERT_TRUE(s.wait_until([&] { return s.js("return field.value;", 2) == ok(words); }));
}

// Starts a script of the page's that asks the user: the page waits for each answer, and the
// answer of this call with it, so the call is not waited for.
void ask_in_the_page(Session& s, const std::string& script) { (void)s.js(script + " return true;", 0.2); }

class ForeignDialogsE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<LoopbackServer>(SHELL_TEST_PAGES, kDevPort); }
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<LoopbackServer> server_;
    Recorder recorder_;
};
std::unique_ptr<LoopbackServer> ForeignDialogsE2E::server_;

// Frames the address and waits for what it tells the page (or, for a page that tells
// nothing, its load); then the site's call must still answer.
nlohmann::json frame_and_hear(Session& s, const std::string& address) {
    EXPECT_EQ(s.js("window.heard = null; const f = document.createElement('iframe');"
                   " window.onmessage = e => { heard = e.data; };"
                   " f.onload = () => { if (heard === null) heard = 'loaded'; };"
                   " f.src = '" + address + "'; document.body.appendChild(f); return true;"),
              ok(true));
    EXPECT_TRUE(s.wait_until([&] { return s.js("return heard !== null;") == ok(true); })) << address;
    EXPECT_EQ(s.js("return await __SHELL__.core.invoke('plugin:app|version');"), ok("1.0.12")) << address;
    return s.js("return heard;");
}

// Each way of asking the user, from a frame of another origin and from the site's own: the
// stranger's is answered at once, unseen (its fresh child's too); the site's shows.
TEST_F(ForeignDialogsE2E, AFrameOfAnotherOriginCannotAskTheUserAndTheSitesOwnFramesStillCan) {
    struct Case {
        std::string ask;
        nlohmann::json unseen;  // what the stranger's frame hears, twice
        std::string shown;      // what the site's own asking shows
    };
    const std::vector<Case> cases = {
        {"alert", "undefined", "WebKitScriptDialogImpl"},
        {"confirm", false, "WebKitScriptDialogImpl"},
        {"prompt", nullptr, "WebKitScriptDialogImpl"},
        {"print", "undefined", "GtkPrintUnixDialog"},
        {"execCommand", false, "GtkPrintUnixDialog"},
    };
    const int code = run_shell({kDev + "/app.html", nullptr, {}, {}}, recorder_, [&](Session& s) {
        DialogWatch watch(s.view());
        for (const Case& c : cases) {
            watch.forget();
            const auto heard = frame_and_hear(s, kOther + "/dialog_frame.html?ask=" + c.ask);
            EXPECT_EQ(heard, ok({{"answers", {c.unseen, c.unseen}}})) << c.ask;
            s.pump(0.5);  // a window the engine opens shows a moment after the call
            EXPECT_EQ(watch.seen(), std::vector<std::string>{}) << c.ask << " from another origin";

            watch.forget();
            frame_and_hear(s, kDev + "/dialog_frame.html?ask=" + c.ask);
            EXPECT_EQ(watch.seen(), std::vector<std::string>({c.shown, c.shown})) << c.ask << " from the site";
        }
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// A login a frame of another origin asks for is refused without a word: the frame shows
// the server's refusal. One the site asks for still shows.
TEST_F(ForeignDialogsE2E, ALoginForAnotherOriginIsRefusedUnshownAndTheSitesOwnStillShows) {
    const int code = run_shell({kDev + "/app.html", nullptr, {}, {}}, recorder_, [&](Session& s) {
        DialogWatch watch(s.view());
        EXPECT_EQ(frame_and_hear(s, kOther + "/app.html?unauthorized"), ok("loaded"));
        EXPECT_EQ(watch.seen(), std::vector<std::string>{});
        ASSERT_EQ(s.js("const f = document.createElement('iframe'); f.src = '/app.html?unauthorized';"
                       " document.body.appendChild(f); return true;"),
                  ok(true));
        EXPECT_TRUE(s.wait_until([&] { return !watch.seen().empty(); }));
        EXPECT_EQ(watch.seen(), std::vector<std::string>{"WebKitAuthenticationDialog"});
        EXPECT_EQ(s.js("return await __SHELL__.core.invoke('plugin:app|version');"), ok("1.0.12"));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// Every other way to the print window a page has: none opens one for a frame of another
// origin; all but one (a trap for a guard that reads a name twice) do for the site's.
TEST_F(ForeignDialogsE2E, NoWayToThePrintWindowIsOpenToAFrameOfAnotherOrigin) {
    const nlohmann::json unseen = {{"capitals", false},
                                   {"a name read twice", false},
                                   {"a fresh child's function on this document", false},
                                   {"a srcdoc child's execCommand", false},
                                   {"a srcdoc child's print", "undefined"},
                                   {"a javascript: address", "undefined"}};
    const int code = run_shell({kDev + "/app.html", nullptr, {}, {}}, recorder_, [&](Session& s) {
        DialogWatch watch(s.view());
        const auto answers = [&](const std::string& address) {
            frame_and_hear(s, address);  // loaded before it has tried every way
            EXPECT_TRUE(s.wait_until([&] { return s.js("return !!heard.answers;", 2) == ok(true); })) << address;
            s.pump(1.0);
            return s.js("return heard.answers;");
        };
        EXPECT_EQ(answers(kOther + "/print_roads_frame.html"), ok(unseen));
        EXPECT_EQ(watch.seen(), std::vector<std::string>{});

        answers(kDev + "/print_roads_frame.html");
        EXPECT_EQ(watch.seen(), std::vector<std::string>(5, "GtkPrintUnixDialog"));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// The site's own sandboxed frame (an opaque origin) is the site's by the address it was
// loaded from; a sandboxed frame of another origin stays as inert as any.
TEST_F(ForeignDialogsE2E, ASandboxedFrameIsJudgedByTheAddressItWasLoadedFrom) {
    struct Case {
        std::string address;
        std::size_t shown;
    };
    const std::vector<Case> cases = {
        {kDev + "/dialog_frame.html?ask=confirm", 1},
        {kOther + "/dialog_frame.html?ask=confirm", 0},
    };
    const int code = run_shell({kDev + "/app.html", nullptr, {}, {}}, recorder_, [&](Session& s) {
        DialogWatch watch(s.view());
        for (const Case& c : cases) {
            watch.forget();
            ASSERT_EQ(s.js("window.heard = null; window.onmessage = e => { heard = e.data; };"
                           " const f = document.createElement('iframe');"
                           " f.setAttribute('sandbox', 'allow-scripts allow-modals'); f.src = '" + c.address + "';"
                           " document.body.appendChild(f); return true;"),
                      ok(true));
            EXPECT_TRUE(s.wait_until([&] { return s.js("return heard !== null;") == ok(true); })) << c.address;
            EXPECT_EQ(s.js("return heard.answers[0];"), ok(false)) << c.address;
            EXPECT_EQ(watch.seen().size(), c.shown) << c.address;
        }
        EXPECT_EQ(s.js("return await __SHELL__.core.invoke('plugin:app|version');"), ok("1.0.12"));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// The site's own page asks again and again, each time as soon as it has its answer: every
// question shows and gets what the user answered, quick or slow.
TEST_F(ForeignDialogsE2E, EveryQuestionOfTheSiteReachesTheUserHoweverManyInARow) {
    struct Answer {
        bool accept;
        std::string typed;
    };
    const std::vector<Answer> answers = {{true, ""},  {false, ""}, {true, ""},       {false, ""},  {true, ""},
                                         {true, "one"}, {false, ""}, {true, "three"}, {true, ""}, {true, "five"}};
    const nlohmann::json heard = {true, false, true, false, true, "one", nullptr, "three", "as it was", "five"};
    const int code = run_shell({kDev + "/app.html", nullptr, {}, {}}, recorder_, [&](Session& s) {
        ASSERT_TRUE(s.wait_until([&] { return s.window()->is_focused(); }));
        for (const double think : {0.0, 3.0}) {
            SCOPED_TRACE("the user takes " + std::to_string(think) + " s");
            User user(s);
            ask_in_the_page(s, "window.heard = null; const got = [];"
                               " for (let i = 0; i < 5; i++) got.push(confirm('question ' + i));"
                               " for (let i = 5; i < 10; i++) got.push(prompt('question ' + i, 'as it was'));"
                               " heard = got;");
            for (std::size_t i = 0; i < answers.size(); ++i) {
                const auto shown = user.sees();
                ASSERT_TRUE(shown) << "question " << i << " never showed";
                EXPECT_NE(shown->find("question " + std::to_string(i) + "|"), std::string::npos) << *shown;
                ASSERT_TRUE(user.answers(answers[i].accept, think, answers[i].typed)) << "question " << i;
            }
            ASSERT_TRUE(s.wait_until([&] { return s.js("return heard !== null;", 2) == ok(true); }));
            EXPECT_EQ(s.js("return heard;"), ok(heard));
        }
        EXPECT_EQ(s.js("return await __SHELL__.core.invoke('plugin:app|version');"), ok("1.0.12"));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// The site's page with unsaved text asks three questions and then goes: its "leave this
// page?" shows like the others, and the user's "stay" keeps the page and the text.
TEST_F(ForeignDialogsE2E, TheSitesLeaveThisPageShowsAfterOtherQuestionsAndStayKeepsThePage) {
    const int code = run_shell({kDev + "/app.html", nullptr, {}, {}}, recorder_, [&](Session& s) {
        type_into_the_page(s, "unsaved words");
        User user(s);
        ask_in_the_page(s, "window.mark = 'the same page';"
                           " addEventListener('beforeunload', e => { if (field.value) e.preventDefault(); });"
                           " for (let i = 0; i < 3; i++) confirm('question ' + i); location.reload();");
        for (int i = 0; i < 3; ++i) {
            const auto shown = user.sees();
            ASSERT_TRUE(shown) << "question " << i << " never showed";
            ASSERT_TRUE(user.answers(true, 0));
        }
        const auto leave = user.sees();
        ASSERT_TRUE(leave) << "the page left without asking";
        EXPECT_EQ(leave->find("question"), std::string::npos) << *leave;
        ASSERT_TRUE(user.answers(false, 0));
        s.pump(1.0);
        EXPECT_EQ(s.js("return [window.mark, field.value];"), ok({"the same page", "unsaved words"}));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// A frame of another origin that would keep the user on it, every way a page asks, goes
// when it goes, unasked, once the user has used the page; the site's own frame still asks.
TEST_F(ForeignDialogsE2E, AFrameOfAnotherOriginCannotAskWhetherItMayBeLeft) {
    struct Case {
        std::string origin;
        std::string way;
        bool asks;
    };
    const std::vector<Case> cases = {
        {kOther, "listener", false},
        {kOther, "returnValue", false},
        {kOther, "attribute", false},
        {kOther, "child", false},
        {kOther, "reopened", false},
        {kOther, "rewritten", false},
        {kOther, "firstPage", false},
        {kOther, "javascript", false},
        {kDev, "listener", true},
    };
    const int code = run_shell({kDev + "/app.html", nullptr, {}, {}}, recorder_, [&](Session& s) {
        type_into_the_page(s, "used");
        DialogWatch watch(s.view());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.origin + " " + c.way);
            watch.forget();
            ASSERT_EQ(s.js("window.heard = []; window.onmessage = e => { if (typeof e.data === 'string') heard.push(e.data); };"
                           " window.leaving = document.createElement('iframe');"
                           " leaving.src = '" + c.origin + "/leaving_frame.html?way=" + c.way + "';"
                           " document.body.appendChild(leaving); return true;"),
                      ok(true));
            ASSERT_TRUE(s.wait_until([&] { return s.js("return heard.length;", 2) == ok(1); }));
            ASSERT_EQ(s.js("leaving.contentWindow.postMessage('go', '*'); return heard;"), ok({"loaded " + c.way}));
            s.wait_until([&] { return !watch.seen().empty() || s.js("return heard.length;", 2) == ok(2); }, 10);
            if (c.asks) {
                EXPECT_EQ(watch.seen(), std::vector<std::string>{"WebKitScriptDialogImpl"});
            } else {
                EXPECT_EQ(watch.seen(), std::vector<std::string>{});
                EXPECT_EQ(s.js("return heard;"), ok({"loaded " + c.way, "left " + c.way}));
            }
            EXPECT_EQ(s.js("leaving.remove(); return await __SHELL__.core.invoke('plugin:app|version');"), ok("1.0.12"));
        }
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace shell_test
