// Which X errors only say that a window went away.

#include <gtest/gtest.h>

#include "shell/gtk/x11_backend.h"

// Last: X.h's macros (None among them) clash with names in the headers above.
#include <X11/X.h>
#include <X11/Xproto.h>

namespace shell::gtk {
namespace {

TEST(X11Backend, OnlyErrorsAboutWindowsThatWentAwayAreVanishedWindowErrors) {
    struct Case {
        unsigned char error, request;
        bool vanished;
    };
    const Case cases[] = {
        {BadWindow, X_TranslateCoords, true},
        {BadWindow, X_SendEvent, true},
        {BadWindow, X_GetProperty, true},
        {BadDrawable, X_GetGeometry, true},
        {BadMatch, X_SetInputFocus, true},
        // Mistakes of the program's own still go to GDK.
        {BadMatch, X_ConfigureWindow, false},
        {BadMatch, X_GetImage, false},
        {BadValue, X_ConfigureWindow, false},
        {BadAtom, X_GetProperty, false},
        {BadAlloc, X_CreatePixmap, false},
        {BadPixmap, X_FreePixmap, false},
        {BadAccess, X_GrabButton, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.error) << " of " << int(c.request));
        EXPECT_EQ(is_vanished_window_error(c.error, c.request), c.vanished);
    }
}

}  // namespace
}  // namespace shell::gtk
