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
    // A later source may reuse the id; the released one removes nothing of it.
    int later = 0;
    SourceId next(g_idle_add(count_once, &later));
    self.source.reset();
    turn_loop();
    EXPECT_EQ(later, 1);
}

}  // namespace
}  // namespace base
