// A main-loop source owned by an object: gone with it, never removed twice.

#include <gtest/gtest.h>

#include "base/glib_ptr.h"

namespace base {
namespace {

gboolean count_once(gpointer data) {
    ++*static_cast<int*>(data);
    return G_SOURCE_REMOVE;
}

void turn_loop() {
    for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST(SourceId, ASourceGoesWithItsOwnerOrItsReplacementAndRunsOnlyWhileOwned) {
    int ran = 0;
    {
        SourceId dropped(g_idle_add(count_once, &ran));
    }
    SourceId replaced(g_idle_add(count_once, &ran));
    replaced = SourceId(g_idle_add(count_once, &ran));
    SourceId moved_from(g_idle_add(count_once, &ran));
    SourceId kept = std::move(moved_from);
    EXPECT_FALSE(moved_from);
    EXPECT_TRUE(kept);
    turn_loop();
    EXPECT_EQ(ran, 2);  // the replacement and the moved one
}

TEST(SourceId, ASourceThatEndedItselfIsReleasedNotRemoved) {
    struct Self {
        SourceId source;
        int ran = 0;
    } self;
    self.source = SourceId(g_idle_add(+[](gpointer p) {
        auto* s = static_cast<Self*>(p);
        s->source.release();
        ++s->ran;
        return gboolean(G_SOURCE_REMOVE);
    }, &self));
    turn_loop();
    EXPECT_EQ(self.ran, 1);
    EXPECT_FALSE(self.source);
    // Removing an id GLib no longer knows is a critical of GLib's: a released source
    // must not try.
    int criticals = 0;
    const guint handler = g_log_set_handler(
        "GLib", G_LOG_LEVEL_CRITICAL,
        +[](const gchar*, GLogLevelFlags, const gchar*, gpointer count) { ++*static_cast<int*>(count); },
        &criticals);
    self.source.reset();
    g_log_remove_handler("GLib", handler);
    EXPECT_EQ(criticals, 0);
}

}  // namespace
}  // namespace base
