// What a page may ask of the user: a frame of an origin no grant admits gets no dialog,
// print window or login over the site, while the site's own still show; a page that asks
// again and again gets its answers unshown after a few, and the window is the user's again.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "loopback_server.h"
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
    };
    const int code = run_shell({kDev + "/app.html", nullptr, {}, {}}, recorder_, [&](Session& s) {
        DialogWatch watch(s.view());
        for (const Case& c : cases) {
            watch.forget();
            const auto heard = frame_and_hear(s, kOther + "/dialog_frame.html?ask=" + c.ask);
            EXPECT_EQ(heard, ok({{"answers", {c.unseen, c.unseen}}})) << c.ask;
            EXPECT_EQ(watch.seen(), std::vector<std::string>{}) << c.ask << " from another origin";

            // Apart from the last, so that they are no run of the page's (see the next test).
            s.pump(1.2);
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

// The site's own page asks again and again, each time right after the answer: the first
// few show, the rest of the run is answered unshown, and the page is free to act again.
// A dialog after a pause shows again.
TEST_F(ForeignDialogsE2E, APageThatAsksAgainAndAgainIsAnsweredUnshownAfterAFew) {
    const int code = run_shell({kDev + "/app.html", nullptr, {}, {}}, recorder_, [&](Session& s) {
        DialogWatch watch(s.view());
        ASSERT_EQ(s.js("window.asked = 0; (async () => { for (; asked < 40; asked++) {"
                       "   alert('again ' + asked); await new Promise(r => setTimeout(r, 20)); } })();"
                       " return true;"),
                  ok(true));
        ASSERT_TRUE(s.wait_until([&] { return s.js("return asked;") == ok(40); }, 30)) << s.js("return asked;");
        EXPECT_EQ(watch.seen().size(), 3u);
        EXPECT_EQ(s.js("return await __SHELL__.core.invoke('plugin:app|version');"), ok("1.0.12"));

        watch.forget();
        s.pump(1.5);
        EXPECT_EQ(s.js("setTimeout(() => alert('after a pause')); return true;"), ok(true));
        EXPECT_TRUE(s.wait_until([&] { return !watch.seen().empty(); }, 10));
        EXPECT_EQ(watch.seen(), std::vector<std::string>{"WebKitScriptDialogImpl"});
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace shell_test
