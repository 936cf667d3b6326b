// Runs the log, notification and updater scripts in a bare JavaScript engine: they
// add their namespace to __SHELL__ when it exists and nothing otherwise.

#include <jsc/jsc.h>

#include <gtest/gtest.h>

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
        shell::GObjectPtr<JSCValue> value(jsc_context_evaluate(context_.get(), script.data(), gssize(script.size())));
        if (JSCException* e = jsc_context_get_exception(context_.get())) {
            ADD_FAILURE() << "script threw: " << jsc_exception_get_message(e);
            jsc_context_clear_exception(context_.get());
            return {};
        }
        shell::GCharPtr text(jsc_value_to_string(value.get()));
        return text ? text.get() : "";
    }

private:
    shell::GObjectPtr<JSCContext> context_;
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

}  // namespace
