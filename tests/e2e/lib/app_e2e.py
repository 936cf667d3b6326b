#!/usr/bin/env python3
"""The program end to end: a test build of dorvi (its site is https://localhost/) on a real
X server with a window manager and a tray, against a real HTTPS server on loopback.

    app_e2e.py --app BIN --badctx BIN --pages DIR {titlebar|window|launch|offline|links|tray|leftovers|guards} [unittest args]
"""

import argparse
import os
import pwd
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

ICONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "config", "icons", "group")
ARGS = None
NETWORK = None
SITE = None

SVG = ('viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.2" '
       'stroke-linecap="round" stroke-linejoin="round"')
MARKUP = (
    '<div class="window-titlebar-brand">'
    f'<svg class="window-titlebar-logo" {SVG}>'
    '<path d="M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z"></path></svg>'
    '<span class="window-titlebar-title">DORVI</span></div>'
    '<div class="window-controls">'
    '<button type="button" class="window-btn window-btn-min" data-act="minimize" title="Свернуть" '
    'aria-label="Свернуть окно">'
    f'<svg {SVG}><path d="M5 12h14"></path></svg></button>'
    '<button type="button" class="window-btn window-btn-max" data-act="maximize" title="Развернуть" '
    'aria-label="Развернуть окно">'
    f'<svg class="icon-maximize" {SVG}><rect x="4" y="4" width="16" height="16" rx="2"></rect></svg>'
    f'<svg class="icon-restore" {SVG}><rect width="14" height="14" x="8" y="8" rx="2" ry="2"></rect>'
    '<path d="M4 16c-1.1 0-2-.9-2-2V4c0-1.1.9-2 2-2h10c1.1 0 2 .9 2 2"></path></svg></button>'
    '<button type="button" class="window-btn window-btn-close" data-act="close" '
    'title="Закрыть (свернётся в трей)" aria-label="Закрыть окно">'
    f'<svg {SVG}><path d="M6 6l12 12"></path><path d="M18 6L6 18"></path></svg></button>'
    '</div>')

BAR_DRAWN = "return !!document.getElementById('window-titlebar') && !!document.getElementById('dorvi-titlebar-style');"
MAX_BUTTON = """
    var b = document.querySelector('#window-titlebar .window-btn-max');
    var shown = function (sel) { return getComputedStyle(b.querySelector(sel)).display; };
    return [b.classList.contains('is-maximized'), b.title, b.getAttribute('aria-label'),
            shown('.icon-maximize'), shown('.icon-restore')];
"""
NOT_MAXIMISED = [False, "Развернуть", "Развернуть окно", "block", "none"]
MAXIMISED = [True, "Восстановить", "Восстановить окно", "none", "block"]


class AppCase(unittest.TestCase):
    """Starts the program and finds its window and page."""

    def launch(self, binary=None, *args, cwd=None, env=None):
        program = h.Program(binary or ARGS.app, *args, cwd=cwd, env=env)
        self.addCleanup(program.kill)
        return program

    def start(self, env=None):
        seen = SITE.control.doc_count()
        self.app = self.launch(env=env)
        self.doc = SITE.control.wait_doc("/", after=seen, timeout=30)
        self.win = self.app.main_window(timeout=30)
        self.wait_js(BAR_DRAWN, what="the title bar")
        return self.app

    def js(self, code, doc=None):
        return SITE.control.js(doc or self.doc, code)

    def folder(self):
        path = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, path, True)  # after the program ends (cleanups run last first)
        return path

    def wait_js(self, code, expected=True, doc=None, timeout=15, what=None):
        return h.wait_for(lambda: self.js(code, doc) == expected, timeout, 0.1, what or code)

    def navigate(self, path):
        seen = SITE.control.doc_count()
        # Late enough for the answer to leave before the document goes.
        self.js(f"setTimeout(function () {{ location.href = {path!r}; }}, 300);")
        self.doc = SITE.control.wait_doc(path, after=seen)
        return self.doc

    def bar_point(self, dx):
        """A point on the bar's empty middle, dx pixels from the window's left edge."""
        g = h.geometry(self.win)
        return g["x"] + dx, g["y"] + 17

    def button_point(self, which):
        rect = self.js(f"var r = document.querySelector('#window-titlebar .window-btn-{which}')"
                       ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height];")
        g = h.geometry(self.win)
        return int(g["x"] + rect[0] + rect[2] / 2), int(g["y"] + rect[1] + rect[3] / 2)

    def click_button(self, which):
        x, y = self.button_point(which)
        h.click(x, y)

    def open_tray_menu_and_choose(self, position, tooltip="Dorvi"):
        """Right-clicks the tray icon and clicks the menu item at `position` of two (0 top, 1 below)."""
        def menu():
            for w in self.app.windows():
                g = h.geometry(w)
                if g and w != self.win and g["width"] > 40 and 30 < g["height"] < 200:
                    return g
            return None
        if tooltip == "Dorvi":
            h.click(*h.tray_icon(), 3)
            m = h.wait_for(menu, 10, 0.1, "the tray menu")
        else:
            # A new icon: clicked where it has settled, and again if a busy session let the click go astray.
            for attempt in range(3):
                h.click(*h.tray_icon(tooltip, settled=True), 3)
                try:
                    m = h.wait_for(menu, 5, 0.1, f"the menu of {tooltip!r}")
                    break
                except AssertionError:
                    if attempt == 2:
                        raise
        h.click(m["x"] + m["width"] // 2, m["y"] + m["height"] * (1 + 2 * position) // 4)


class TitleBar(AppCase):
    def test_bar_is_drawn_once_with_its_markup_and_styles(self):
        self.start()
        facts = self.js("""
            var bar = document.getElementById('window-titlebar');
            var cs = function (el) { return getComputedStyle(el); };
            var q = function (sel) { return document.querySelector(sel); };
            var b = cs(bar), btn = cs(q('#window-titlebar .window-btn-min'));
            return {
              bars: document.querySelectorAll('#window-titlebar').length,
              styles: document.querySelectorAll('#dorvi-titlebar-style').length,
              styleIsLastInHead: document.head.lastElementChild.id,
              rootClass: document.documentElement.classList.contains('dorvi-desktop'),
              firstChild: document.body.firstElementChild === bar,
              className: bar.className,
              markup: bar.innerHTML,
              flag: window.__DORVI_TITLEBAR__,
              bar: [b.position, b.top, b.left, b.height, b.zIndex, b.display, b.backgroundColor,
                    b.borderBottomWidth, b.borderBottomStyle, b.borderBottomColor, b.color,
                    b.fontWeight, b.fontSize, b.userSelect || b.webkitUserSelect, b.boxSizing,
                    b.paddingLeft, b.paddingRight, bar.getBoundingClientRect().width === window.innerWidth],
              logo: [cs(q('.window-titlebar-logo')).color, cs(q('.window-titlebar-logo')).width],
              button: [btn.width, btn.height, btn.borderTopLeftRadius, btn.backgroundColor, btn.cursor],
              icon: cs(q('#window-titlebar .window-btn-min svg')).width,
              app: cs(q('body > .app')).paddingTop,
              auth: cs(q('#auth-screen')).top,
              banner: cs(q('#pwa-install-banner')).display
            };""")
        self.assertEqual(facts["bars"], 1)
        self.assertEqual(facts["styles"], 1)
        self.assertEqual(facts["styleIsLastInHead"], "dorvi-titlebar-style")
        self.assertTrue(facts["rootClass"])
        self.assertTrue(facts["firstChild"])
        self.assertEqual(facts["className"], "window-titlebar")
        self.assertEqual(facts["markup"], MARKUP)
        self.assertIs(facts["flag"], True)
        self.assertEqual(facts["bar"], [
            "fixed", "0px", "0px", "34px", "9500", "flex", "rgb(38, 38, 48)",
            "1px", "solid", "rgb(45, 45, 55)", "rgb(165, 170, 184)",
            "700", "11px", "none", "border-box", "14px", "8px", True])
        self.assertEqual(facts["logo"], ["rgb(51, 144, 236)", "16px"])
        self.assertEqual(facts["button"], ["24px", "24px", "50%", "rgba(0, 0, 0, 0)", "pointer"])
        self.assertEqual(facts["icon"], "14px")
        self.assertEqual(facts["app"], "46px")
        self.assertEqual(facts["auth"], "34px")
        self.assertEqual(facts["banner"], "none")
        self.assertEqual(self.js(MAX_BUTTON), NOT_MAXIMISED)

    def test_a_new_document_gets_its_own_bar_in_the_pages_colours(self):
        self.start()
        self.navigate("/themed.html")
        self.wait_js(BAR_DRAWN, what="the bar in the new document")
        colours = self.js("""
            var b = getComputedStyle(document.getElementById('window-titlebar'));
            return [document.querySelectorAll('#window-titlebar').length, b.backgroundColor,
                    b.borderBottomColor, b.color,
                    getComputedStyle(document.querySelector('.window-titlebar-logo')).color];""")
        self.assertEqual(colours, [1, "rgb(16, 32, 48)", "rgb(64, 80, 96)", "rgb(112, 128, 144)",
                                   "rgb(160, 176, 192)"])

    def test_pages_that_opt_out_get_nothing(self):
        self.start()
        untouched = """return [document.querySelectorAll('#window-titlebar').length,
                               document.querySelectorAll('#dorvi-titlebar-style').length,
                               document.documentElement.classList.contains('dorvi-desktop'),
                               document.getElementById('window-titlebar').textContent];"""
        nothing = """return [document.querySelectorAll('#window-titlebar').length,
                             document.querySelectorAll('#dorvi-titlebar-style').length,
                             document.documentElement.classList.contains('dorvi-desktop')];"""
        # The page's own bar: the flag shows the script ran, and it left the page alone.
        self.navigate("/own-bar.html")
        self.wait_js("return window.__DORVI_TITLEBAR__ === true;", what="the script in own-bar.html")
        self.assertEqual(self.js(untouched), [1, 0, False, "the page's own bar"])
        # No window member in the page API.
        self.navigate("/no-window-api.html")
        self.wait_js("return window.__DORVI_TITLEBAR__ === true;", what="the script in no-window-api.html")
        self.assertEqual(self.js(nothing), [0, 0, False])
        # The flag already set by the page: the script stops at once and leaves it as it was.
        self.navigate("/flag-set.html")
        self.wait_js("return document.readyState === 'complete';")
        time.sleep(1.0)
        self.assertEqual(self.js(nothing + ""), [0, 0, False])
        self.assertEqual(self.js("return window.__DORVI_TITLEBAR__;"), 1)

    def test_a_late_body_gets_the_bar_when_it_comes(self):
        self.start()
        self.navigate("/late-body.html")
        self.wait_js("return window.__DORVI_TITLEBAR__ === true;", what="the script in late-body.html")
        # What the page saw just before its body came back, whenever this test looks.
        self.wait_js("return window.bodyBackAt > 0;", what="the body to come back")
        self.assertEqual(self.js("return window.beforeBody;"), [False, False])
        self.wait_js(BAR_DRAWN, what="the bar after the body came back")
        self.assertEqual(self.js("""return [window.bodyBackAt > 0,
                   document.body.firstElementChild.id, document.querySelectorAll('#window-titlebar').length];"""),
                         [True, "window-titlebar", 1])

    def test_dragging_the_bar_moves_the_window(self):
        self.start()
        before = h.geometry(self.win)
        x, y = self.bar_point(400)
        h.mouse_move(x, y)
        h.sh("xdotool", "mousedown", "1")
        for step in range(1, 11):
            h.mouse_move(x + 15 * step, y + 10 * step)
        h.sh("xdotool", "mouseup", "1")
        # The window manager follows the pointer in its own time: wait for the window to rest
        # (the same place twice running) about where the pointer took it.
        places = []

        def rested():
            g = h.geometry(self.win)
            places.append((g["x"] - before["x"], g["y"] - before["y"]))
            dx, dy = places[-1]
            return g if places[-2:] == [(dx, dy)] * 2 and abs(dx - 150) <= 20 and abs(dy - 100) <= 20 else None
        after = h.wait_for(rested, 10, 0.2, "the window to rest about (150, 100) from where it was")
        # A press on a button drags nothing.
        bx, by = self.button_point("max")
        h.mouse_move(bx, by)
        h.sh("xdotool", "mousedown", "1")
        h.mouse_move(bx - 200, by + 100)
        h.sh("xdotool", "mouseup", "1")
        time.sleep(0.5)
        self.assertEqual((h.geometry(self.win)["x"], h.geometry(self.win)["y"]), (after["x"], after["y"]))

    def double_click_bar(self, dx=400):
        """Two presses as a hand makes them: each held a moment, well within the double-click time.
        One xdotool run makes all four events, so a busy machine cannot pull them apart."""
        h.mouse_move(*self.bar_point(dx))
        h.sh("xdotool", "mousedown", "1", "sleep", "0.06", "mouseup", "1", "sleep", "0.05",
             "mousedown", "1", "sleep", "0.06", "mouseup", "1")

    def test_the_maximise_button_follows_the_windows_state(self):
        self.start()
        self.click_button("max")
        h.wait_for(lambda: h.maximized(self.win), 10, 0.1, "maximised by the button")
        self.wait_js(MAX_BUTTON, MAXIMISED, what="the restore state of the button")
        # (A maximised window's buttons lie under the tray in this session.)
        self.js("__SHELL__.window.getCurrentWindow().toggleMaximize(); return null;")
        h.wait_for(lambda: not h.maximized(self.win), 10, 0.1, "restored")
        self.wait_js(MAX_BUTTON, NOT_MAXIMISED)

        # A double click that reaches the bar toggles the window, outside the buttons only.
        dblclick = ("document.querySelector({!r}).dispatchEvent("
                    "new MouseEvent('dblclick', {{bubbles: true, detail: 2}})); return null;")
        self.js(dblclick.format("#window-titlebar .window-btn-min svg"))
        time.sleep(0.5)
        self.assertFalse(h.maximized(self.win))
        self.js(dblclick.format("#window-titlebar .window-titlebar-title"))
        h.wait_for(lambda: h.maximized(self.win), 10, 0.1, "maximised by a double click")
        self.wait_js(MAX_BUTTON, MAXIMISED)
        self.js(dblclick.format("#window-titlebar"))
        h.wait_for(lambda: not h.maximized(self.win), 10, 0.1, "restored by a double click")
        self.wait_js(MAX_BUTTON, NOT_MAXIMISED)

        # Maximised and restored by the window manager, not by the bar.
        h.sh("wmctrl", "-i", "-r", str(self.win), "-b", "add,maximized_vert,maximized_horz")
        h.wait_for(lambda: h.maximized(self.win), 10, 0.1, "maximised by the window manager")
        self.wait_js(MAX_BUTTON, MAXIMISED, what="the button after the window manager maximised")
        h.sh("wmctrl", "-i", "-r", str(self.win), "-b", "remove,maximized_vert,maximized_horz")
        h.wait_for(lambda: not h.maximized(self.win), 10, 0.1, "restored by the window manager")
        self.wait_js(MAX_BUTTON, NOT_MAXIMISED, what="the button after the window manager restored")

    def test_a_double_click_with_the_mouse_maximises_and_restores(self):
        # Each press asks to start dragging; the move begins only if the pointer travels,
        # so the two clicks still reach the page.
        self.start()
        self.double_click_bar()
        h.wait_for(lambda: h.maximized(self.win), 10, 0.1, "maximised by a double click")
        # The page has taken the new size once the button shows the restore state.
        self.wait_js(MAX_BUTTON, MAXIMISED, what="the restore state of the button")
        # Elsewhere on the bar: the engine counts presses at the same spot of the page
        # as one series of clicks (3, 4, ...), whatever the time between them.
        self.double_click_bar(520)
        h.wait_for(lambda: not h.maximized(self.win), 10, 0.1, "restored by a double click")

    def test_the_minimise_button_minimises(self):
        self.start()
        self.click_button("min")
        h.wait_for(lambda: h.minimized(self.win), 10, 0.1, "minimised by the button")


class Window(AppCase):
    def counter(self):
        return self.js("return window.counter;")

    def test_every_close_hides_and_the_page_lives_on(self):
        self.start()
        doc = self.doc
        closers = [
            ("the close button", lambda: self.click_button("close")),
            ("Alt+F4", lambda: (h.sh("xdotool", "windowactivate", "--sync", str(self.win)),
                                h.sh("xdotool", "key", "--clearmodifiers", "alt+F4"))),
            ("the window manager", lambda: h.sh("wmctrl", "-i", "-c", str(self.win))),
            ("the page", lambda: self.js("__SHELL__.window.getCurrentWindow().close(); return null;")),
        ]
        for name, close in closers:
            with self.subTest(name):
                h.wait_for(lambda: h.viewable(self.win), 10, 0.1, "the window shown")
                before = self.counter()
                close()
                h.wait_for(lambda: not h.viewable(self.win), 10, 0.1, f"hidden by {name}")
                self.assertTrue(self.app.running())
                # Hidden, not destroyed: the page still runs.
                h.wait_for(lambda: self.counter() > before, 10, 0.1, "the hidden page's counter to go on")
                x, y = h.tray_icon()
                h.click(x, y, 1)
                h.wait_for(lambda: h.viewable(self.win), 10, 0.1, "shown by a left click on the tray icon")
        h.wait_for(lambda: h.active_window() == self.win, 10, 0.1, "the window focused")
        # Never reloaded: the same document answered throughout.
        self.assertEqual(SITE.control.latest()[0], doc)
        self.assertEqual(self.js("return window.__TEST_DOC__;"), doc)

    def test_tray_show_and_left_click_restore_a_minimised_window(self):
        self.start()
        for name, restore in (("Показать Dorvi", lambda: self.open_tray_menu_and_choose(0)),
                              ("a left click", lambda: h.click(*h.tray_icon(), 1))):
            with self.subTest(name):
                h.sh("xdotool", "windowminimize", "--sync", str(self.win))
                h.wait_for(lambda: h.minimized(self.win), 10, 0.1, "minimised")
                restore()
                h.wait_for(lambda: h.viewable(self.win) and not h.minimized(self.win), 10, 0.1,
                           f"restored by {name}")
                h.wait_for(lambda: h.active_window() == self.win, 10, 0.1, "the window focused")
        # Shown from hidden through the menu too.
        self.click_button("close")
        h.wait_for(lambda: not h.viewable(self.win), 10, 0.1, "hidden")
        self.open_tray_menu_and_choose(0)
        h.wait_for(lambda: h.viewable(self.win), 10, 0.1, "shown by the menu")

    def test_after_a_crash_of_the_web_process_the_page_and_its_bar_come_back(self):
        self.start()
        seen = SITE.control.doc_count()
        pids = h.wait_for(lambda: (lambda p: p if len(p) == 1 else None)(h.web_processes(self.app.pid)),
                          10, 0.1, "the page's one web process")
        os.kill(pids[0], signal.SIGKILL)
        self.doc = SITE.control.wait_doc("/", after=seen)
        self.wait_js(BAR_DRAWN, what="the title bar of the page loaded again")
        self.assertIs(self.js("return await __SHELL__.window.getCurrentWindow().isMaximized();"), False)
        self.click_button("close")
        h.wait_for(lambda: not h.viewable(self.win), 10, 0.1, "hidden by the bar's close button")
        self.assertTrue(self.app.running())

    def test_the_window_carries_the_programs_icon(self):
        self.start()
        icons = h.wait_for(lambda: h.wm_icons(self.win), 10, 0.1, "the window's _NET_WM_ICON")
        self.assertEqual(len(icons), 1, list(icons))
        (size, pixels), = icons.items()
        # The program's icon at the size it loads: one of its own images, unscaled.
        own = os.path.join(ICONS, f"{size[0]}x{size[1]}.png")
        self.assertTrue(os.path.exists(own), f"no icon image of {size}")
        self.assertEqual((size, pixels), h.png_argb(own))

    def test_a_program_killed_during_a_download_leaves_the_download_folder_as_it_was(self):
        downloads = os.path.join(os.environ["HOME"], "Downloads")
        os.makedirs(downloads, exist_ok=True)
        with open(os.path.join(downloads, "slow.bin"), "w") as f:
            f.write("the user's")
        before = sorted(os.listdir(downloads))
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal.Signals(sig).name):
                app = self.start()
                self.js("const f = document.createElement('iframe'); f.src = '/_h/stalled-download';"
                        " document.body.appendChild(f); return null;")
                h.wait_for(lambda: "slow (1).bin.wkdownload" in os.listdir(downloads), 15, 0.1,
                           "the engine writing the download")
                network = h.network_processes(app.pid)
                app.kill(sig)
                # The engine's network process outlives the program for a moment and ends the
                # download as a failed one.
                h.wait_for(lambda: not any(h.alive(p) for p in network), 15, 0.1,
                           "the network process to end")
                h.wait_for(lambda: sorted(os.listdir(downloads)) == before, 10, 0.1,
                           f"the download folder as it was, not {sorted(os.listdir(downloads))}")

    def test_quit_from_the_tray_ends_with_exit_code_zero(self):
        app = self.start()
        self.open_tray_menu_and_choose(1)
        self.assertEqual(app.wait(timeout=15), 0)

    def page_asks(self, question):
        """Has the page ask the user: the call that asks is answered only once the user has."""
        with self.assertRaises(AssertionError, msg="the page answered at once: its question did not show"):
            SITE.control.js(self.doc, f"window.answer = confirm({question!r}); return null;", timeout=3)

    def test_a_page_that_asks_leaves_the_window_manager_and_the_tray_menu_to_the_user(self):
        app = self.start()
        self.page_asks("Still there?")
        h.sh("wmctrl", "-i", "-c", str(self.win))
        h.wait_for(lambda: not h.viewable(self.win), 10, 0.1, "hidden by the window manager's close")
        self.open_tray_menu_and_choose(0)
        h.wait_for(lambda: h.viewable(self.win), 10, 0.1, "shown by the tray's menu")
        h.wait_for(lambda: h.active_window() == self.win, 10, 0.1, "the window focused")
        # The question waited all along, and the user's answer reaches the page.
        h.sh("xdotool", "key", "Return")
        self.wait_js("return window.answer;", what="the user's answer")
        self.page_asks("Still there, again?")
        self.open_tray_menu_and_choose(1)
        self.assertEqual(app.wait(timeout=15), 0)

    def test_show_and_quit_in_a_menu_of_the_page_act_as_in_the_tray_menu(self):
        app = self.start()
        self.js("""const S = __SHELL__;
            const icon = await S.image.Image.new(Array(16 * 16).fill([200, 40, 40, 255]).flat(), 16, 16);
            const items = [await S.menu.MenuItem.new({id: 'show', text: 'Back'}),
                           await S.menu.MenuItem.new({id: 'quit', text: 'Leave'})];
            window.pageTray = await S.tray.TrayIcon.new({id: 'page-tray', tooltip: 'Page tray', icon,
                                                       menu: await S.menu.Menu.new({items})});
            return null;""")
        self.click_button("close")
        h.wait_for(lambda: not h.viewable(self.win), 10, 0.1, "hidden")
        self.open_tray_menu_and_choose(0, "Page tray")
        h.wait_for(lambda: h.viewable(self.win), 10, 0.1, "shown by the page's menu item 'show'")
        self.open_tray_menu_and_choose(1, "Page tray")
        self.assertEqual(app.wait(timeout=15), 0)


class Tray(AppCase):
    """The tray host goes away and comes back, as a panel restarting does."""

    # The tray host as the session (tests/e2e/with-session) starts it.
    TRAYER = ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
              "--heighttype", "pixel", "--height", "30"]

    def trayer_pids(self):
        out = h.sh("xdotool", "search", "--class", "trayer", check=False)
        pids = {h.sh("xdotool", "getwindowpid", w, check=False).strip() for w in out.split()}
        return {int(p) for p in pids if p.isdigit()}

    def kill_trayer(self):
        pids = h.wait_for(self.trayer_pids, 10, 0.1, "the tray host")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        h.wait_for(lambda: not self.trayer_pids(), 10, 0.1, "the tray host gone")

    def start_trayer(self):
        trayer = subprocess.Popen(self.TRAYER, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

        def stop():
            trayer.kill()
            trayer.wait()
        self.addCleanup(stop)

    def tray_menu(self):
        for w in self.app.windows():
            g = h.geometry(w)
            if g and w != self.win and g["width"] > 40 and 30 < g["height"] < 200:
                return g
        return None

    def test_the_program_outlives_its_tray_host_and_its_icon_comes_back(self):
        app = self.start()
        h.tray_icon(settled=True)
        for moment in ("the icon shown", "its menu open"):
            with self.subTest(moment):
                if moment == "its menu open":
                    h.click(*h.tray_icon(settled=True), 3)
                    h.wait_for(self.tray_menu, 10, 0.1, "the tray menu")
                self.kill_trayer()
                time.sleep(1.0)
                self.assertTrue(app.running())
                self.start_trayer()
                h.tray_icon(settled=True)
                if moment == "its menu open":
                    h.sh("xdotool", "key", "Escape")
                    h.wait_for(lambda: not self.tray_menu(), 10, 0.1, "the old menu closed")
                self.assertTrue(app.running())
        # The page lived on, and quitting from the icon that came back ends well.
        self.assertEqual(SITE.control.latest()[0], self.doc)
        self.open_tray_menu_and_choose(1)
        self.assertEqual(app.wait(timeout=15), 0)


class Launch(AppCase):
    def test_a_second_launch_restores_the_first_and_exits_zero(self):
        self.start()
        doc = self.doc
        self.click_button("close")
        h.wait_for(lambda: not h.viewable(self.win), 10, 0.1, "hidden")
        with tempfile.TemporaryDirectory() as elsewhere:
            for args in ((), ("--quit", "https://example.org/", "/etc/passwd", "")):
                with self.subTest(args=args):
                    second = self.launch(ARGS.app, *args, cwd=elsewhere, env=dict(os.environ, G_MESSAGES_DEBUG="shell"))
                    started = time.monotonic()
                    self.assertEqual(second.wait(timeout=15), 0)
                    # GLib writes debug messages to standard output.
                    self.assertIn("shell-DEBUG", second.stdout())
                    self.assertIn("single instance: hand-over delivered", second.stdout())
                    self.assertLess(time.monotonic() - started, 12)
                    # The running instance took the hand-over before the launch ended; the window
                    # is mapped afterwards, through the window manager.
                    h.wait_for(lambda: h.viewable(self.win), 10, 0.1, "the window shown by the second launch")
                    h.wait_for(lambda: h.active_window() == self.win, 10, 0.1, "the window focused")
                    self.assertEqual(second.windows(visible=False), [])
                    self.click_button("close")
                    h.wait_for(lambda: not h.viewable(self.win), 10, 0.1, "hidden again")
        self.assertTrue(self.app.running())
        self.assertEqual(SITE.control.latest()[0], doc)

    def test_a_second_launch_hands_over_without_loading_the_web_engine(self):
        self.start()
        self.click_button("close")
        h.wait_for(lambda: not h.viewable(self.win), 10, 0.1, "hidden")
        # The dynamic loader names every library it opens, dlopen's too, on standard error.
        second = self.launch(env=dict(os.environ, LD_DEBUG="files", G_MESSAGES_DEBUG="shell"))
        self.assertEqual(second.wait(timeout=15), 0)
        self.assertIn("single instance: hand-over delivered", second.stdout())
        opened = {line.split("file=")[1].split(" ")[0].split(";")[0]
                  for line in second.stderr().splitlines() if "file=" in line}
        self.assertIn("libglib-2.0.so.0", opened)
        engine = ("libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libgtk-3.so.0", "libgdk-3.so.0")
        # The engine module would be opened as /proc/self/fd/N.
        self.assertEqual([name for name in opened if name in engine or name.startswith("/proc/")], [])
        # The first instance runs on the engine, from the module the executable carries.
        self.assertIn("/memfd:dorvi-engine", self.mapped(self.app))
        self.assertTrue(any(os.path.basename(name).startswith("libwebkit2gtk-4.1.so") for name in self.mapped(self.app)))
        h.wait_for(lambda: h.viewable(self.win), 10, 0.1, "the window shown by the second launch")
        h.wait_for(lambda: h.active_window() == self.win, 10, 0.1, "the window focused")
        self.assertEqual(second.windows(visible=False), [])

    def test_the_executable_alone_in_an_empty_folder_starts(self):
        # What an update leaves: the one file it replaced, nothing beside it.
        with tempfile.TemporaryDirectory() as folder:
            alone = shutil.copy(ARGS.app, folder)
            seen = SITE.control.doc_count()
            app = self.launch(alone)
            SITE.control.wait_doc("/", after=seen, timeout=30)
            app.main_window(timeout=30)
            self.assertIn("/memfd:dorvi-engine", self.mapped(app))
            self.assertEqual(os.listdir(folder), [os.path.basename(alone)])
            app.kill()
            app.wait()

    @staticmethod
    def mapped(program):
        """The files mapped into the program's memory."""
        with open(f"/proc/{program.pid}/maps") as maps:
            return {line.split(maxsplit=5)[5].strip().removesuffix(" (deleted)")
                    for line in maps if len(line.split()) > 5}

    def test_a_launch_while_the_first_is_still_starting(self):
        # Two launches at once: whichever takes the instance first stays, the other hands over
        # and ends with 0.
        seen = SITE.control.doc_count()
        launches = [self.launch(), self.launch()]
        ended = h.wait_for(lambda: [p for p in launches if not p.running()], 20, 0.1, "one launch to end")
        self.assertEqual(len(ended), 1)
        self.assertEqual(ended[0].wait(), 0)
        survivor = next(p for p in launches if p is not ended[0])
        SITE.control.wait_doc("/", after=seen, timeout=30)
        survivor.main_window(timeout=30)
        time.sleep(1.0)
        self.assertTrue(survivor.running())
        self.assertEqual(SITE.control.doc_count(), seen + 1)

    def test_a_stale_socket_does_not_stop_the_next_start(self):
        crashed = self.launch()
        crashed.main_window(timeout=30)
        crashed.kill(9)
        app = self.start()
        time.sleep(0.5)
        self.assertTrue(app.running())
        later = self.launch()
        self.assertEqual(later.wait(timeout=15), 0)
        self.assertTrue(app.running())

    def hide(self):
        self.click_button("close")
        h.wait_for(lambda: not h.viewable(self.win), 10, 0.1, "hidden")

    def test_launches_a_stopped_instance_never_takes_end_non_zero_saying_so(self):
        self.start()
        self.hide()
        # Stopped as a hung program would be: every launch waits its time out, then says so.
        os.kill(self.app.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, self.app.pid, signal.SIGCONT)
        launches = []
        for _ in range(20):
            launches.append((self.launch(), time.monotonic()))
        for launch, started in launches:
            self.assertEqual(launch.wait(timeout=60), 1, launch.stderr())
            took = time.monotonic() - started
            self.assertEqual(launch.stderr(),
                             "this launch was not handed over to the running instance: the running instance "
                             f"did not acknowledge in time (process {self.app.pid}, 10 s)\n")
            self.assertGreaterEqual(took, 10)
            self.assertLess(took, 40)  # its own start on a busy machine, then the 10 s
            self.assertEqual(launch.windows(visible=False), [])
        # Back, the instance runs none of the launches that gave up; the next one shows the window.
        os.kill(self.app.pid, signal.SIGCONT)
        time.sleep(2)
        self.assertFalse(h.viewable(self.win))
        later = self.launch(env=dict(os.environ, G_MESSAGES_DEBUG="shell"))
        self.assertEqual(later.wait(timeout=30), 0, later.stderr())
        self.assertIn("single instance: hand-over delivered", later.stdout())
        h.wait_for(lambda: h.viewable(self.win), 10, 0.1, "the window shown by the next launch")

    def test_every_launch_of_a_storm_is_handed_over(self):
        self.start()
        self.hide()
        env = dict(os.environ, G_MESSAGES_DEBUG="shell")
        with tempfile.TemporaryDirectory() as folder:
            # 200 launches wait at a gate (each for a line of its own), then all start at once.
            gate = os.path.join(folder, "gate")
            os.mkfifo(gate)
            held = os.open(gate, os.O_RDWR)
            self.addCleanup(os.close, held)
            storm = [self.launch("/bin/sh", "-c", 'read _ < "$0"; exec "$1"', gate, ARGS.app, env=env)
                     for _ in range(200)]
            # They come while the instance is busy for a moment (stopped for two seconds).
            os.kill(self.app.pid, signal.SIGSTOP)
            self.addCleanup(os.kill, self.app.pid, signal.SIGCONT)
            os.write(held, b"\n" * 200)
            time.sleep(2)
            os.kill(self.app.pid, signal.SIGCONT)
        delivered = 0
        for launch in storm:
            self.assertEqual(launch.wait(timeout=120), 0, launch.stderr())
            delivered += "single instance: hand-over delivered" in launch.stdout()
        self.assertEqual(delivered, 200)
        h.wait_for(lambda: h.viewable(self.win), 10, 0.1, "the window shown")
        self.assertTrue(self.app.running())

    def test_without_a_runtime_folder_a_place_another_user_took_does_not_stop_the_start(self):
        # Where the single-instance place once was without XDG_RUNTIME_DIR, made first by another user.
        squat = f"/tmp/shell-instance-{os.getuid()}"
        if not os.path.lexists(squat):
            os.mkdir(squat, 0o700)
            self.addCleanup(os.rmdir, squat)
        owner = os.lstat(squat).st_uid
        if owner == os.getuid():
            nobody = pwd.getpwnam("nobody")
            try:
                os.chown(squat, nobody.pw_uid, nobody.pw_gid, follow_symlinks=False)
            except PermissionError:
                self.skipTest("giving a folder to another user needs root")
            self.addCleanup(os.chown, squat, owner, os.lstat(squat).st_gid, follow_symlinks=False)
        env = {k: v for k, v in os.environ.items() if k != "XDG_RUNTIME_DIR"}
        self.start(env=env)
        later = self.launch(env=dict(env, G_MESSAGES_DEBUG="shell"))
        self.assertEqual(later.wait(timeout=30), 0, later.stderr())
        self.assertIn("single instance: hand-over delivered", later.stdout())
        # The place is in the user's own cache folder.
        cache = os.environ["XDG_CACHE_HOME"]
        self.assertTrue([name for name in os.listdir(cache) if os.path.exists(os.path.join(cache, name, "socket"))])

    @staticmethod
    def elf_section(path, name):
        """(offset, size) in the file of the ELF64 section called `name`."""
        with open(path, "rb") as f:
            data = f.read()
        shoff, = struct.unpack_from("<Q", data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
        header = lambda i: struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize)  # noqa: E731
        names = header(shstrndx)[4]
        for i in range(shnum):
            start = names + header(i)[0]
            if data[start:data.index(b"\0", start)] == name.encode():
                return header(i)[4], header(i)[5]
        raise AssertionError(f"no section {name}")

    def test_a_copy_whose_engine_module_is_damaged_ends_with_101_saying_so(self):
        with tempfile.TemporaryDirectory() as folder:
            damaged = shutil.copy(ARGS.app, folder)
            # The section is the module's image, then less than 64 KiB of padding.
            offset, size = self.elf_section(damaged, ".dorvi_engine")
            self.assertGreater(size, 1 << 20)
            with open(damaged, "r+b") as f:
                f.seek(offset + size // 2)
                byte = f.read(1)[0]
                f.seek(offset + size // 2)
                f.write(bytes([byte ^ 0x10]))
            requests = len(SITE.control.requests)
            failed = self.launch(damaged)
            self.assertEqual(failed.wait(timeout=30), 101)
            report = failed.stderr()
            self.assertRegex(report, r"^panicked at src/lib/engine.cpp:[0-9]+:[0-9]+:\n"
                                     r"the engine module the program carries cannot be loaded: it is damaged: ")
            self.assertEqual(SITE.control.requests[requests:], [])

    def test_in_a_wayland_session_the_window_is_an_x11_window(self):
        # A socket where a compositor would listen: GTK would try it before X11.
        path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "wayland-dorvi-test")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        self.addCleanup(os.unlink, path)
        self.addCleanup(listener.close)
        listener.listen(4)
        listener.settimeout(0)
        # GDK_BACKEND unset, and set to Wayland as some sessions do.
        for backend in (None, "wayland"):
            with self.subTest(GDK_BACKEND=backend):
                env = dict(os.environ, WAYLAND_DISPLAY="wayland-dorvi-test", XDG_SESSION_TYPE="wayland")
                env.pop("GDK_BACKEND", None)
                if backend:
                    env["GDK_BACKEND"] = backend
                seen = SITE.control.doc_count()
                app = self.launch(env=env)
                SITE.control.wait_doc("/", after=seen, timeout=30)
                app.main_window(timeout=30)
                # Neither the program nor the engine's processes went to the compositor.
                with self.assertRaises(BlockingIOError, msg="a process connected to the Wayland socket"):
                    listener.accept()
                app.kill()

    def test_without_an_x_display_it_fails_saying_so(self):
        base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "GDK_BACKEND")}
        cases = [
            ({}, "cannot open an X11 display: DISPLAY is not set"),
            ({"DISPLAY": ":77"}, 'cannot open the X11 display ":77"'),
        ]
        for extra, message in cases:
            with self.subTest(extra):
                failed = self.launch(env=dict(base, WAYLAND_DISPLAY="wayland-none", **extra))
                self.assertNotEqual(failed.wait(timeout=20), 0)
                self.assertIn(message, failed.stderr())

    def test_a_start_up_failure_ends_with_101_and_its_report(self):
        requests = len(SITE.control.requests)
        failed = self.launch(ARGS.badctx)
        self.assertEqual(failed.wait(timeout=20), 101)
        report = failed.stderr()
        self.assertIn("thread 'shell-ctx-build' panicked:\n", report)
        self.assertTrue(report.endswith("the shell's generated context panicked during creation\n"), report)
        # No window was ever made, so the site was never asked for a page.
        self.assertEqual(SITE.control.requests[requests:], [])


BAR_BACKGROUND = (0x26, 0x26, 0x30)  # the bar's own colour where the page defines none
BRAND = (0x33, 0x90, 0xec)           # the error page's retry button


class Offline(AppCase):
    """The site cannot be reached: the error page is the shell's own, so the bar works on it."""

    def tearDown(self):
        SITE.free_holds()
        SITE.up()

    def bar_button_point(self, which):
        """A bar button's centre, from the bar's fixed layout: 24-pixel buttons 6 apart, 8 from the right."""
        g = h.geometry(self.win)
        right = {"close": 20, "max": 50, "min": 80}[which]
        return g["x"] + g["width"] - right, g["y"] + 16

    def error_page_shown(self):
        """The retry button's box once the page and its bar are drawn, else None."""
        picture = h.Picture(self.win)
        if picture.at(300, 8) != BAR_BACKGROUND:
            return None
        return picture.find(BRAND, top=40)

    def test_started_offline_the_bar_works_and_the_retry_reaches_the_site(self):
        SITE.down()
        seen = SITE.control.doc_count()
        self.app = self.launch()
        self.win = self.app.main_window(timeout=30)
        h.wait_for(self.error_page_shown, 20, 0.2, "the error page with its bar")

        # The bar's buttons and dragging, with the real mouse.
        h.click(*self.bar_button_point("max"))
        h.wait_for(lambda: h.maximized(self.win), 10, 0.1, "maximised by the bar")
        h.sh("wmctrl", "-i", "-r", str(self.win), "-b", "remove,maximized_vert,maximized_horz")
        h.wait_for(lambda: not h.maximized(self.win), 10, 0.1, "restored")
        before = h.wait_for(lambda: h.geometry(self.win) if not h.maximized(self.win) else None, 10)
        x, y = before["x"] + 400, before["y"] + 16
        h.mouse_move(x, y)
        h.sh("xdotool", "mousedown", "1")
        for step in range(1, 11):
            h.mouse_move(x + 10 * step, y + 8 * step)
        h.sh("xdotool", "mouseup", "1")
        h.wait_for(lambda: (h.geometry(self.win)["x"], h.geometry(self.win)["y"]) != (before["x"], before["y"]),
                   10, 0.1, "the window moved by its bar")
        for which, gone in (("min", h.minimized), ("close", lambda w: not h.viewable(w))):
            h.click(*self.bar_button_point(which))
            h.wait_for(lambda: gone(self.win), 10, 0.1, f"the window gone by the {which} button")
            h.click(*h.tray_icon(), 1)
            h.wait_for(lambda: h.viewable(self.win) and not h.minimized(self.win), 10, 0.1, "shown from the tray")
        self.assertEqual(SITE.control.doc_count(), seen)

        # The site is back: the retry button loads it, with its bar.
        SITE.up()
        bx, by, bw, bh = h.wait_for(self.error_page_shown, 10, 0.2, "the error page drawn again")
        g = h.geometry(self.win)
        h.click(g["x"] + bx + bw // 2, g["y"] + by + bh // 2)
        self.doc = SITE.control.wait_doc("/", after=seen, timeout=20)
        self.wait_js(BAR_DRAWN, what="the site's title bar")

    def test_after_the_error_pages_own_process_died_its_bar_and_retry_still_work(self):
        # Killed 6 times 1.2 s apart: three reloads, the error page, then the error page's
        # own process twice.
        self.start()
        killed = set()
        for _ in range(6):
            pid = h.wait_for(lambda: next((p for p in h.web_processes(self.app.pid) if p not in killed), None),
                             10, 0.1, "a live web process")
            os.kill(pid, signal.SIGKILL)
            killed.add(pid)
            time.sleep(1.2)
        # Painted by a live process: a dead one keeps its last picture.
        h.wait_for(lambda: [p for p in h.web_processes(self.app.pid) if p not in killed], 10, 0.1,
                   "the error page's new process")
        h.wait_for(self.error_page_shown, 20, 0.2, "the error page with its bar")

        # A press may find the page still coming (it then comes at once): the bar answers
        # one of a few.
        def maximised_by_the_bar():
            h.click(*self.bar_button_point("max"))
            try:
                return h.wait_for(lambda: h.maximized(self.win), 3, 0.1, "maximised by the bar")
            except AssertionError:
                return False
        h.wait_for(maximised_by_the_bar, 20, 0.5, "the bar's maximise button to work")
        h.sh("wmctrl", "-i", "-r", str(self.win), "-b", "remove,maximized_vert,maximized_horz")
        h.wait_for(lambda: not h.maximized(self.win), 10, 0.1, "restored")
        seen = SITE.control.doc_count()
        g = h.geometry(self.win)

        def laid_out_again():
            # The page centres its button: drawn for the restored size, not the maximised one.
            box = self.error_page_shown()
            return box if box and abs(box[0] + box[2] / 2 - g["width"] / 2) <= 2 else None
        bx, by, bw, bh = h.wait_for(laid_out_again, 10, 0.2, "the error page drawn again")
        h.click(g["x"] + bx + bw // 2, g["y"] + by + bh // 2)
        self.doc = SITE.control.wait_doc("/", after=seen, timeout=20)
        self.wait_js(BAR_DRAWN, what="the site's title bar")

    def site_shown_whole(self, after):
        """A document announced after the first `after` that loaded to its end, with its bar."""
        doc = SITE.control.latest()
        if SITE.control.doc_count() <= after or doc[1] != "/":
            return None
        try:
            # The page's last script sets the counter.
            whole = SITE.control.js(doc[0], "return typeof window.counter === 'number' && "
                                    "document.readyState === 'complete' && " + BAR_DRAWN[len("return "):], 1)
        except (AssertionError, h.JsError):
            return None  # gone, or not listening yet
        return doc[0] if whole else None

    def test_a_first_load_that_lost_the_network_process_shows_the_site(self):
        # The engine fails the page's own request, or ends its load without the script it was
        # fetching, or leaves half a document: each time the site is loaded again.
        for name, path, mid_body in (("before the answer", "/", False),
                                     ("in the answer's body", "/", True),
                                     ("while the page's script loads", "/harness.js", False)):
            with self.subTest(name):
                seen = SITE.control.doc_count()
                hold = SITE.hold(path, mid_body)
                self.app = self.launch(env=dict(os.environ, G_MESSAGES_DEBUG="shell"))
                try:
                    hold.wait_arrived(timeout=30)
                    if mid_body:
                        # Its head's script ran: the engine has shown the document.
                        SITE.control.wait_doc("/", after=seen)
                    pids = h.wait_for(lambda: h.network_processes(self.app.pid), 10, 0.05, "the network process")
                    for pid in pids:
                        os.kill(pid, signal.SIGKILL)
                    h.wait_for(lambda: not set(pids) & set(h.network_processes(self.app.pid)), 10, 0.05,
                               "its end")
                    SITE.free_holds()
                    self.win = self.app.main_window(timeout=30)
                    self.doc = h.wait_for(lambda: self.site_shown_whole(seen), 15, 0.2, "the whole site again")
                    self.assertIn("lost the engine's network process", self.app.stdout())
                    self.assertTrue(self.app.running())
                finally:
                    SITE.free_holds()
                    self.app.kill()

    def test_the_network_process_lost_at_any_moment_of_the_first_load_brings_the_site(self):
        # Killed from the page's request to the end of its scripts. The engine may end the load
        # without the script it was fetching before the process's end reaches the shell.
        for name, path, let_go, pause in (("as the page is asked", "/", False, 0),
                                          ("as the page's answer leaves", "/", True, 0),
                                          ("as the page's script is asked", "/harness.js", False, 0),
                                          ("as the script's answer leaves", "/harness.js", True, 0),
                                          ("while the page's script comes", "/harness.js", True, 0.02),
                                          ("while the page's last scripts run", "/harness.js", True, 0.1)):
            with self.subTest(name):
                seen = SITE.control.doc_count()
                hold = SITE.hold(path)
                self.app = self.launch()
                try:
                    hold.wait_arrived(timeout=30)
                    pids = h.wait_for(lambda: h.network_processes(self.app.pid), 10, 0.01, "the network process")
                    if let_go:
                        SITE.free_holds()
                    time.sleep(pause)
                    for pid in pids:
                        os.kill(pid, signal.SIGKILL)
                    SITE.free_holds()
                    self.win = self.app.main_window(timeout=30)
                    self.doc = h.wait_for(lambda: self.site_shown_whole(seen), 20, 0.2, "the whole site again")
                    self.assertTrue(self.app.running())
                finally:
                    SITE.free_holds()
                    self.app.kill()

    def test_an_answer_cut_in_its_body_gives_the_error_page(self):
        # What arrived of the page is no page: the error page takes its place.
        seen = SITE.control.doc_count()
        hold = SITE.hold("/", mid_body=True)
        self.app = self.launch()
        self.win = self.app.main_window(timeout=30)
        SITE.control.wait_doc("/", after=seen, timeout=30)  # its head's script ran
        hold.release(cut=True)
        bx, by, bw, bh = h.wait_for(self.error_page_shown, 20, 0.2, "the error page with its bar")
        SITE.free_holds()
        g = h.geometry(self.win)
        h.click(g["x"] + bx + bw // 2, g["y"] + by + bh // 2)
        self.doc = h.wait_for(lambda: self.site_shown_whole(seen + 1), 15, 0.2, "the whole site")

    def test_web_processes_that_die_as_they_start_bring_the_error_page_and_its_retry_works(self):
        # Each new web process dies at once: as soon as it is up (it told the engine its process
        # id, before which the engine itself ends the program), or once it asked for the page.
        # Three reloads, then the error page, whose own process dies too, and it comes back.
        for name, kills, asked in (("as soon as it is up", 5, False), ("once it asked for the page", 4, True)):
            with self.subTest(name):
                hold = SITE.hold("/")
                seen = SITE.control.doc_count()
                starts = h.EngineStarts()
                self.app = self.launch()
                try:
                    killed = []

                    def next_start():
                        return next((p for p in h.web_processes(self.app.pid) if p not in killed and
                                     starts.told_pid(p) and (not asked or hold.arrived > len(killed))), None)
                    while len(killed) < kills:
                        pid = h.wait_for(next_start, 20, 0.005, f"web process {len(killed) + 1}")
                        os.kill(pid, signal.SIGKILL)
                        killed.append(pid)
                    SITE.free_holds()
                    self.win = self.app.main_window(timeout=30)
                    h.wait_for(lambda: [p for p in h.web_processes(self.app.pid) if p not in killed], 10, 0.1,
                               "the error page's web process")
                    bx, by, bw, bh = h.wait_for(self.error_page_shown, 20, 0.2, "the error page with its bar")
                    self.assertTrue(self.app.running())
                    self.assertEqual(SITE.control.doc_count(), seen)
                    g = h.geometry(self.win)
                    h.click(g["x"] + bx + bw // 2, g["y"] + by + bh // 2)
                    self.doc = SITE.control.wait_doc("/", after=seen, timeout=20)
                    self.wait_js(BAR_DRAWN, what="the site's title bar")
                    self.assertTrue(self.app.running())
                finally:
                    SITE.free_holds()
                    self.app.kill()

    def test_f5_and_ctrl_r_reload_the_site(self):
        self.start()
        h.sh("xdotool", "windowactivate", "--sync", str(self.win))
        for key in ("F5", "ctrl+r"):
            with self.subTest(key):
                seen = SITE.control.doc_count()
                h.sh("xdotool", "key", "--clearmodifiers", key)
                self.doc = SITE.control.wait_doc("/", after=seen)
                self.wait_js(BAR_DRAWN, what="the bar in the reloaded page")


class Links(AppCase):
    """What a page asks to open in a new window: web addresses after a click go to the user's
    browser (here a stand-in that records what it was given), nothing else goes anywhere."""

    @classmethod
    def setUpClass(cls):
        # The session's own XDG directories: the stand-in is the default for the web schemes,
        # and for a file type and a scheme of its own, which must never reach it either.
        data, config = os.environ["XDG_DATA_HOME"], os.environ["XDG_CONFIG_HOME"]
        cls.opened = os.path.join(data, "opened.txt")
        cls.backends = os.path.join(data, "opened-with-backend.txt")
        recorder = os.path.join(data, "stand-in-browser")
        with open(recorder, "w") as f:
            # The environment first: a test that sees the address may read it.
            f.write(f'#!/bin/sh\nprintf "%s\\n" "${{GDK_BACKEND-unset}}" >> {cls.backends}\n'
                    f'for a in "$@"; do printf "%s\\n" "$a"; done >> {cls.opened}\n')
        os.chmod(recorder, 0o755)
        kinds = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/dorvi-test", "text/plain"]
        os.makedirs(os.path.join(data, "applications"), exist_ok=True)
        with open(os.path.join(data, "applications", "stand-in-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Stand-in browser\n"
                    f"Exec={recorder} %u\nMimeType={';'.join(kinds)};\n")
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(f"{k}=stand-in-browser.desktop\n" for k in kinds))

    def handed_over(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened) as f:
            return f.read().splitlines()

    def click_element(self, element_id):
        rect = self.js(f"var r = document.getElementById({element_id!r}).getBoundingClientRect();"
                       " return [r.left, r.top, r.width, r.height];")
        g = h.geometry(self.win)
        h.click(int(g["x"] + rect[0] + rect[2] / 2), int(g["y"] + rect[1] + rect[3] / 2))

    def test_a_clicked_web_link_goes_to_the_browser_and_nothing_else_leaves(self):
        self.start()
        doc = self.navigate("/links.html")
        self.wait_js(BAR_DRAWN, what="the title bar")
        seen = SITE.control.doc_count()
        # Refused: other schemes, even clicked; a script's window.open without a click.
        self.click_element("file")
        self.click_element("custom")
        self.assertIsNone(self.js("return window.open('https://example.org/by/a/script');"))
        # Clicked: each address exactly, in order (so nothing refused came before them).
        self.click_element("web")
        h.wait_for(lambda: len(self.handed_over()) >= 1, 10, 0.1, "the clicked link in the browser")
        time.sleep(1.2)  # hand-overs come a second apart at most
        self.click_element("open")
        h.wait_for(lambda: len(self.handed_over()) >= 2, 10, 0.1, "the window.open of a click in the browser")
        self.assertEqual(self.handed_over(), ["https://example.org/from/a/link?x=1&y=%20#part",
                                              "http://example.org/opened/by/a/click"])
        # The window stayed on its page, and no other window came.
        self.assertEqual(self.js("return [location.pathname, window.__TEST_DOC__, window.opened];"),
                         ["/links.html", doc, None])
        self.assertEqual(SITE.control.doc_count(), seen)
        self.assertEqual([w for w in self.app.windows() if h.geometry(w)["width"] >= 640], [self.win])

    def test_one_click_hands_one_address_to_the_browser_whatever_the_page_does(self):
        self.start()
        self.navigate("/burst.html")
        self.wait_js(BAR_DRAWN, what="the title bar")
        # Each a click of its own, a few seconds after the one before; the page's own window
        # records when a burst has run.
        cases = [("opens", "opens", "https://example.org/opens/0"),
                 ("links", "links", "https://example.org/links/0"),
                 ("foreign", "inside", "https://example.org/inside/0"),   # a click in the foreign frame
                 ("post", "posted", "https://example.org/posted/0"),      # the site posts to it during a click
                 ("opens", "opens", "https://example.org/opens/0")]
        for element, burst, first in cases:
            with self.subTest(burst):
                self.js("window.done = []; return null;")
                before = len(self.handed_over())
                self.click_element(element)
                self.wait_js(f"return window.done.indexOf({burst!r}) >= 0;", what=f"the {burst} burst")
                h.wait_for(lambda: len(self.handed_over()) > before, 10, 0.1, "the hand-over")
                # Longer than the spacing: whatever else the click could still give has come.
                time.sleep(1.5)
                self.assertEqual(self.handed_over()[before:], [first])

    def click_in_frame(self, frame_doc, element_id):
        frame = self.js("var f = document.getElementById('foreign'), r = f.getBoundingClientRect();"
                        " return [r.left + f.clientLeft, r.top + f.clientTop];")
        rect = SITE.control.js(frame_doc, f"var r = document.getElementById({element_id!r}).getBoundingClientRect();"
                               " return [r.left, r.top, r.width, r.height];")
        g = h.geometry(self.win)
        h.click(int(g["x"] + frame[0] + rect[0] + rect[2] / 2), int(g["y"] + frame[1] + rect[1] + rect[3] / 2))

    def test_a_frame_of_another_origin_cannot_take_the_window_off_the_site(self):
        self.start(env=dict(os.environ, G_MESSAGES_DEBUG="shell"))
        seen = SITE.control.doc_count()
        doc = self.navigate("/takeover.html")
        self.wait_js(BAR_DRAWN, what="the title bar")
        frame = SITE.control.wait_doc("/foreign-nav.html", after=seen)
        elsewhere = f"https://{h.OTHER_HOST}/elsewhere.html?from="
        # Each click takes the top document to the frame's origin: the address goes to the
        # browser instead (one per click); a posted form (to an address that does not even
        # answer) goes nowhere, and no error page takes the site's place either.
        cases = [("script", elsewhere + "script"), ("form", elsewhere + "form"), ("link", elsewhere + "link"),
                 ("hidden-link", elsewhere + "hidden-link"), ("post", None)]
        for element, handed in cases:
            with self.subTest(element):
                before = len(self.handed_over())
                self.click_in_frame(frame, element)
                if handed:
                    h.wait_for(lambda: len(self.handed_over()) > before, 10, 0.1, "the address in the browser")
                time.sleep(1.5)  # longer than the spacing of hand-overs, and than a load of the page
                self.assertEqual(self.handed_over()[before:], [handed] if handed else [])
                self.assertEqual(self.js("return [location.href, window.__TEST_DOC__];"),
                                 [f"https://{h.SITE_HOST}/takeover.html", doc])
                self.assertNotIn("/elsewhere.html", [path for _, path in SITE.control.docs[seen:]])
        self.assertEqual(self.js("return document.title;"), "Dorvi test takeover")
        self.click_button("min")
        h.wait_for(lambda: h.minimized(self.win), 10, 0.1, "minimised by the button")
        # The shell's log names what was refused by its origin and path, never its query.
        self.assertIn(f"asked for {elsewhere.split('?')[0]}\n", self.app.stdout())
        self.assertNotIn("from=", self.app.stdout())

    def wait_site_stays(self, doc):
        h.wait_for(lambda: self.js("return [location.href, window.__TEST_DOC__];") ==
                   [f"https://{h.SITE_HOST}/takeover.html", doc], 15, 0.2, "the site's own document")

    def test_a_frames_child_reloading_the_address_does_not_vouch_for_its_takeover(self):
        self.start()
        seen = SITE.control.doc_count()
        doc = self.navigate("/takeover.html")
        self.wait_js(BAR_DRAWN, what="the title bar")
        frame = SITE.control.wait_doc("/foreign-nav.html", after=seen)
        taken = f"https://{h.OTHER_HOST}/taken.html"
        # Each click sets top.location to the child's address and reloads the child every
        # 30 ms: the top document's load is refused all the same, and goes to the browser.
        for run in range(10):
            with self.subTest(run=run):
                before = len(self.handed_over())
                self.click_in_frame(frame, "race")
                h.wait_for(lambda: len(self.handed_over()) > before, 10, 0.1, "the address in the browser")
                time.sleep(1.2)  # longer than the spacing of hand-overs, and than a load of the page
                self.assertEqual(self.handed_over()[before:], [taken])
                self.wait_site_stays(doc)
        self.click_button("min")
        h.wait_for(lambda: h.minimized(self.win), 10, 0.1, "minimised by the button")

    def test_a_frame_of_another_origin_cannot_blank_the_window(self):
        self.start()
        seen = SITE.control.doc_count()
        doc = self.navigate("/takeover.html")
        self.wait_js(BAR_DRAWN, what="the title bar")
        frame = SITE.control.wait_doc("/foreign-nav.html", after=seen)
        before = len(self.handed_over())
        seen = SITE.control.doc_count()
        self.click_in_frame(frame, "blank")
        time.sleep(1.5)  # longer than the blank page's load and the way back
        # The window goes back to the site's page: the same document when the engine's
        # history kept it whole, else the page loaded again (this one's pending poll of the
        # test server keeps the engine from keeping it).
        again = [d for d, path in SITE.control.docs[seen:] if path == "/takeover.html"]
        self.doc = again[-1] if again else doc
        self.wait_js(f"return location.href === 'https://{h.SITE_HOST}/takeover.html';", what="the site's page")
        self.assertEqual(self.handed_over()[before:], [])
        self.wait_js(BAR_DRAWN, what="the title bar")
        self.click_button("min")
        h.wait_for(lambda: h.minimized(self.win), 10, 0.1, "minimised by the button")

    def leave(self, doc, element_id, path):
        """Clicks an element of the document from its own script; the next document at `path`."""
        seen = SITE.control.doc_count()
        # Late enough for the answer to leave before the document goes.
        self.js(f"setTimeout(function () {{ document.getElementById({element_id!r}).click(); }}, 300); return null;",
                doc)
        return SITE.control.wait_doc(path, after=seen)

    def test_a_sign_in_elsewhere_goes_on_by_its_own_pages_and_comes_back(self):
        self.start(env=dict(os.environ, G_MESSAGES_DEBUG="shell"))
        seen = SITE.control.doc_count()
        self.js(f"setTimeout(function () {{ location.href = 'https://{h.OTHER_HOST}/sign-in-1.html'; }}, 300);"
                " return null;")
        doc = SITE.control.wait_doc("/sign-in-1.html", after=seen)
        # The provider's own link, its GET form, its POST form to its second origin, the
        # second origin's link to the development server (plain HTTP: no Referer), whose
        # script goes back to the site.
        steps = [("/sign-in-2.html", f"https://{h.OTHER_HOST}/sign-in-2.html"),
                 ("/sign-in-3.html", f"https://{h.OTHER_HOST}/sign-in-3.html?user=someone&password=typed-secret"),
                 ("/sign-in-4.html", f"https://{h.OTHER_HOST}:{h.SECOND_PORT}/sign-in-4.html"),
                 ("/sign-in-5.html", f"http://{h.SITE_HOST}:{h.DEV_PORT}/sign-in-5.html"),
                 ("/callback.html", f"https://{h.SITE_HOST}/callback.html?code=42")]
        for path, address in steps:
            with self.subTest(path):
                doc = self.leave(doc, "next", path)
                self.assertEqual(self.js("return location.href;", doc), address)
        self.assertIn(("/sign-in-4.html", "code=42"), SITE.control.posted)
        # Back on the site: its calls and its title bar work.
        self.doc = doc
        self.wait_js(BAR_DRAWN, what="the title bar on the callback")
        self.assertTrue(self.js("return typeof (await __SHELL__.app.getVersion()) === 'string';"))
        self.click_button("min")
        h.wait_for(lambda: h.minimized(self.win), 10, 0.1, "minimised by the button")
        self.assertNotIn("typed-secret", self.app.stdout())

    def test_the_site_may_take_its_window_elsewhere_and_f5_brings_the_site_back(self):
        self.start()
        self.navigate("/takeover.html")
        self.wait_js(BAR_DRAWN, what="the title bar")
        # By its own link, then by a script of its own without any click.
        leave = [lambda: self.click_element("own-link"),
                 lambda: self.js(f"setTimeout(function () {{ location.href = 'https://{h.OTHER_HOST}/elsewhere.html'; }},"
                                 " 300); return null;")]
        for how, key in zip(leave, ("F5", "ctrl+r")):
            with self.subTest(key):
                seen = SITE.control.doc_count()
                how()
                SITE.control.wait_doc("/elsewhere.html", after=seen)
                seen = SITE.control.doc_count()
                h.sh("xdotool", "windowactivate", "--sync", str(self.win))
                h.sh("xdotool", "key", "--clearmodifiers", key)
                self.doc = SITE.control.wait_doc("/", after=seen)
                self.wait_js(BAR_DRAWN, what="the site's title bar")

    def test_the_sites_server_may_send_the_start_page_to_another_origin(self):
        # No document exists yet that could have asked for it: the start's own load, redirected.
        SITE.redirects["/"] = f"https://{h.OTHER_HOST}/elsewhere.html?from=start"
        self.addCleanup(SITE.redirects.clear)
        seen = SITE.control.doc_count()
        self.app = self.launch()
        SITE.control.wait_doc("/elsewhere.html", after=seen, timeout=30)
        self.win = self.app.main_window(timeout=30)
        SITE.redirects.clear()
        seen = SITE.control.doc_count()
        h.sh("xdotool", "windowactivate", "--sync", str(self.win))
        h.sh("xdotool", "key", "--clearmodifiers", "F5")
        self.doc = SITE.control.wait_doc("/", after=seen)
        self.wait_js(BAR_DRAWN, what="the site's title bar")

    def test_a_held_key_is_one_press_however_often_it_repeats(self):
        self.start()
        self.navigate("/keys.html")
        self.wait_js(BAR_DRAWN, what="the title bar")
        h.sh("xdotool", "windowactivate", "--sync", str(self.win))
        before = len(self.handed_over())
        h.sh("xdotool", "keydown", "k")
        try:
            # Held long enough for the X server to repeat it many times.
            self.wait_js("return window.downs >= 20;", timeout=20, what="the key's repeats in the page")
            time.sleep(2.5)
        finally:
            h.sh("xdotool", "keyup", "k")
        h.wait_for(lambda: len(self.handed_over()) > before, 10, 0.1, "the first press's address in the browser")
        time.sleep(1.5)  # longer than the spacing of hand-overs
        self.assertEqual(self.handed_over()[before:], ["https://example.org/key/1"])
        self.assertGreater(self.js("return window.downs;"), 20)

    def test_the_browser_gets_the_users_gdk_backend_not_the_programs(self):
        # The program runs on X11 whatever GDK_BACKEND says; the browser keeps the user's choice.
        env = dict(os.environ)
        env.pop("GDK_BACKEND", None)
        self.start(env=env)
        self.navigate("/links.html")
        self.wait_js(BAR_DRAWN, what="the title bar")
        before = len(self.handed_over())
        self.click_element("web")
        h.wait_for(lambda: len(self.handed_over()) > before, 10, 0.1, "the clicked link in the browser")
        with open(self.backends) as f:
            self.assertEqual(f.read().splitlines()[-1], "unset")

    def test_with_no_browser_the_link_goes_nowhere_and_only_an_asked_for_log_says_so(self):
        # A data home of its own, without the stand-in: nothing handles the web schemes.
        home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, home, True)  # after the program ends (cleanups run last first)
        self.start(env=dict(os.environ, XDG_DATA_HOME=home, G_MESSAGES_DEBUG="shell"))
        self.navigate("/links.html")
        self.wait_js(BAR_DRAWN, what="the title bar")
        before = len(self.handed_over())
        self.click_element("web")
        note = "no browser opened https://example.org/from/a/link"
        h.wait_for(lambda: note in self.app.stdout(), 10, 0.1, "the shell's note on standard output")
        self.assertNotIn("no browser", self.app.stderr())
        self.assertEqual(len(self.handed_over()), before)


COMPILED = "the invocation scheme's frame rule was compiled"
LOADED = "the invocation scheme's frame rule was loaded"


class Leftovers(AppCase):
    """What a start leaves: nothing in the temp folder, one compiled rule in the cache folder."""

    def test_no_start_and_no_end_leaves_anything_in_the_temp_folder(self):
        temp = self.folder()
        # A cache of its own: the first start compiles the frame rule.
        env = dict(os.environ, TMPDIR=temp, XDG_CACHE_HOME=self.folder())
        app = self.start(env=env)
        self.open_tray_menu_and_choose(1)
        self.assertEqual(app.wait(timeout=15), 0)
        self.assertEqual(os.listdir(temp), [], "after a quit")
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                app = self.start(env=env)
                second = self.launch(env=env)
                self.assertEqual(second.wait(timeout=15), 0)
                after_second = os.listdir(temp)
                app.kill(sig)
                self.assertEqual(after_second, [], "after a second launch")
                self.assertEqual(os.listdir(temp), [], f"after {sig.name}")

    def test_a_start_loads_the_rule_an_earlier_start_compiled_and_compiles_a_damaged_one_again(self):
        cache = self.folder()
        env = dict(os.environ, XDG_CACHE_HOME=cache, G_MESSAGES_DEBUG="shell")
        kept = os.path.join(cache, os.path.basename(ARGS.app), "invoke-filter")

        def run():
            app = self.start(env=env)
            self.assertIs(self.js("return await __SHELL__.window.getCurrentWindow().isMaximized();"), False)
            app.kill()
            return app.stdout()

        out = run()
        self.assertIn(COMPILED, out)
        [name] = os.listdir(kept)
        path = os.path.join(kept, name)
        with open(path, "rb") as f:
            good = f.read()
        first = os.stat(path)

        out = run()
        self.assertIn(LOADED, out)
        self.assertNotIn(COMPILED, out)
        self.assertEqual(os.listdir(kept), [name])
        self.assertEqual((os.stat(path).st_ino, os.stat(path).st_mtime_ns), (first.st_ino, first.st_mtime_ns))

        damaged = bytearray(good)
        damaged[len(good) // 2] ^= 0x20
        for what, data in (("a byte changed", bytes(damaged)), ("cut short", good[:len(good) // 2])):
            with self.subTest(what):
                with open(path, "wb") as f:
                    f.write(data)
                out = run()
                self.assertIn(COMPILED, out)
                self.assertEqual(os.listdir(kept), [name])
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), good)

STRANGER = f"https://{h.OTHER_HOST}/stranger.html"
MODULE = "libframe-guard.so"
# What a frame's post of 1 MiB to the invocation scheme came to: the status the shell answered,
# or "blocked" when the web process did not let it out.
SCHEME_POST = ("try { var r = await fetch('shell-ipc://localhost/plugin%3Aapp%7Cversion',"
               " { method: 'POST', body: 'x'.repeat(1 << 20) }); return r.status; }"
               " catch (e) { return 'blocked'; }")
NO_DOCUMENT = "frames of origins no grant admits get no document"
REFUSED = "a frame's document of an origin no grant admits was refused: "


def sandbox_works():
    """Whether the engine can run its web processes under bubblewrap here."""
    try:
        return subprocess.run(["bwrap", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
                               "--unshare-pid", "true"], capture_output=True, timeout=20).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


class Guards(AppCase):
    """The guards against frames of other origins whatever the cache folder holds or allows: the
    frame guard's module and the invocation scheme's frame rule go to the cache folder, else to a
    folder of the run's own in the runtime folder, else in the temp folder; where none takes them,
    frames of other origins get no document at all, and the program says why."""

    program = None
    module = None  # this build's module, as a first start wrote it: (folder name, bytes)

    def setUp(self):
        self.program = os.path.basename(ARGS.app)

    def read_only(self, path):
        if os.geteuid() == 0:
            h.sh("mount", "--bind", path, path)
            self.addCleanup(h.sh, "umount", "-l", path)
            h.sh("mount", "-o", "remount,bind,ro", path)
        else:
            os.chmod(path, 0o555)
            self.addCleanup(os.chmod, path, 0o755)

    def full(self, path):
        """Makes `path` a 1 MiB filesystem with no room left."""
        if os.geteuid() != 0:
            self.skipTest("a filesystem of its own needs a mount, which needs root")
        h.sh("mount", "-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", path)
        self.addCleanup(h.sh, "umount", "-l", path)
        fd = os.open(os.path.join(path, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while True:
                os.write(fd, b"\0" * 65536)
        except OSError:
            pass
        finally:
            os.close(fd)

    def env(self, cache, runtime=None, temp=None, sandbox=False):
        """A start's environment: the folders given, the others of its own; no debug log."""
        env = dict(os.environ, XDG_CACHE_HOME=cache, XDG_RUNTIME_DIR=runtime or self.folder(),
                   TMPDIR=temp or self.folder())
        env.pop("G_MESSAGES_DEBUG", None)
        if sandbox:
            env["WEBKIT_FORCE_SANDBOX"] = "1"
        return env

    def ours(self):
        if Guards.module is None:
            cache = self.folder()
            self.start(env=self.env(cache)).kill()
            folder = os.path.join(cache, self.program)
            [name] = [n for n in os.listdir(folder) if n.startswith("frame-guard-")]
            with open(os.path.join(folder, name, MODULE), "rb") as f:
                Guards.module = (name, f.read())
        return Guards.module

    def loaded_from(self):
        """The folders the page's web processes loaded the frame guard's module from."""
        found = set()
        for pid in h.web_processes(self.app.pid):
            with open(f"/proc/{pid}/maps") as f:
                found |= {os.path.dirname(line.split()[-1]) for line in f if line.rstrip().endswith("/" + MODULE)}
        return found

    def stranger(self):
        """Frames a page of another origin in the site's page; its document."""
        seen = SITE.control.doc_count()
        self.js(f"var f = document.createElement('iframe'); f.src = {STRANGER!r}; document.body.appendChild(f);")
        return SITE.control.wait_doc("/stranger.html", after=seen, timeout=30)

    def assert_guarded(self, frame):
        # A dialog that showed would hold the frame until someone answered it; nobody does.
        self.assertIs(SITE.control.js(frame, "return confirm('from another origin?');"), False)
        self.assertEqual(SITE.control.js(frame, SCHEME_POST, timeout=30), "blocked")
        self.assertIs(self.js("return await __SHELL__.window.getCurrentWindow().isMaximized();"), False)

    def quit(self, app):
        self.open_tray_menu_and_choose(1)
        self.assertEqual(app.wait(timeout=15), 0)

    def test_the_guards_are_in_place_whatever_the_cache_folder_holds_or_allows(self):
        name, module = self.ours()
        program = self.program

        def read_only(cache):  # with an empty rule folder in it
            os.makedirs(os.path.join(cache, program, "invoke-filter"))
            self.read_only(cache)

        def with_module(data):  # where this build's module goes, in a folder that cannot be written
            def prepare(cache):
                os.makedirs(os.path.join(cache, program, name))
                with open(os.path.join(cache, program, name, MODULE), "wb") as f:
                    f.write(data)
                self.read_only(cache)
            return prepare

        def missing(cache):  # cannot be made: a file stands in its way
            open(os.path.join(cache, "in-the-way"), "w").close()
            return os.path.join(cache, "in-the-way", "cache")

        another_build = bytearray(module)
        another_build[len(module) // 2:len(module) // 2 + 64] = b"another build" * 4 + b"."*12
        # The engine's sandbox shows its web processes only the folders it binds in.
        cases = [("read-only", read_only, False), ("read-only, sandboxed", read_only, True), ("full", self.full, False),
                 ("garbage", with_module(b"\0garbage" * 512), False),
                 ("another build's module", with_module(bytes(another_build)), False), ("missing", missing, False)]
        for what, prepare, sandbox in cases:
            with self.subTest(what):
                if sandbox and not sandbox_works():
                    self.skipTest("bubblewrap cannot make a sandbox here")
                cache = self.folder()
                cache = prepare(cache) or cache
                runtime = self.folder()
                app = self.start(env=self.env(cache, runtime, sandbox=sandbox))
                self.assert_guarded(self.stranger())
                # Both went to a folder of the run's own in the runtime folder.
                [run] = os.listdir(os.path.join(runtime, program))
                self.assertEqual(self.loaded_from(), {os.path.join(runtime, program, run, name)})
                self.assertNotEqual(os.listdir(os.path.join(runtime, program, run, "invoke-filter")), [])
                self.quit(app)
                self.assertFalse(os.path.exists(os.path.join(runtime, program)))

    def test_the_temp_folder_takes_them_for_the_run_when_the_runtime_folder_cannot_and_keeps_nothing(self):
        name, _ = self.ours()
        program = self.program
        cache, runtime, temp = self.folder(), self.folder(), self.folder()
        os.mkdir(os.path.join(runtime, program))
        self.read_only(cache)
        self.read_only(os.path.join(runtime, program))
        for sandbox in (False, True):
            with self.subTest(sandbox=sandbox):
                if sandbox and not sandbox_works():
                    self.skipTest("bubblewrap cannot make a sandbox here")
                app = self.start(env=self.env(cache, runtime, temp, sandbox))
                self.assert_guarded(self.stranger())
                [run] = os.listdir(temp)
                self.assertTrue(run.startswith(program + "-guards-"), run)
                self.assertEqual(self.loaded_from(), {os.path.join(temp, run, name)})
                self.quit(app)
                self.assertEqual(os.listdir(temp), [])

        # Killed, it leaves its folder; the next start removes it.
        app = self.start(env=self.env(cache, runtime, temp))
        [killed] = os.listdir(temp)
        app.kill(signal.SIGKILL)
        self.assertEqual(os.listdir(temp), [killed])
        app = self.start(env=self.env(cache, runtime, temp))
        self.assertNotIn(killed, os.listdir(temp))
        self.assert_guarded(self.stranger())
        self.quit(app)
        self.assertEqual(os.listdir(temp), [])

    def test_where_no_place_takes_them_frames_of_other_origins_get_no_document_and_the_program_says_why(self):
        cache, runtime, temp = self.folder(), self.folder(), self.folder()
        os.mkdir(os.path.join(runtime, self.program))
        for path in (cache, os.path.join(runtime, self.program), temp):
            self.read_only(path)
        env = self.env(cache, runtime, temp)
        # Said as a warning, which shows without asking for the debug log.
        app = self.start(env=env)
        self.quit(app)
        err = app.stderr()
        self.assertIn("WARNING **", err)
        self.assertIn(f"{NO_DOCUMENT}: the frame guard could not be put in place (in {cache}/", err)
        self.assertIn(f"{NO_DOCUMENT}: the invocation scheme's frame rule could not be made (in {cache}/", err)

        app = self.start(env=dict(env, G_MESSAGES_DEBUG="shell"))
        seen = SITE.control.doc_count()
        self.js(f"var f = document.createElement('iframe'); f.id = 'stranger'; f.src = {STRANGER!r};"
                " document.body.appendChild(f); var own = document.createElement('iframe');"
                " own.src = '/elsewhere.html'; document.body.appendChild(own);")
        # The site's own frame loads; the stranger's answer is refused, and its frame keeps
        # the empty document it started with.
        SITE.control.wait_doc("/elsewhere.html", after=seen, timeout=30)
        h.wait_for(lambda: REFUSED + STRANGER in app.stdout(), 30, 0.1, "the stranger's answer refused")
        self.assertEqual(self.js("return document.getElementById('stranger').contentWindow.location.href;"),
                         "about:blank")
        self.assertNotIn("/stranger.html", [path for _, path in SITE.control.docs[seen:]])
        self.assertIs(self.js("return await __SHELL__.window.getCurrentWindow().isMaximized();"), False)
        self.quit(app)

    def test_a_start_removes_other_builds_modules_and_a_module_lost_meanwhile_is_written_again(self):
        name, module = self.ours()
        cache = self.folder()
        folder = os.path.join(cache, self.program)
        for other in ("frame-guard-0123456789abcdef", "frame-guard-fedcba9876543210"):
            os.makedirs(os.path.join(folder, other))
            with open(os.path.join(folder, other, MODULE), "wb") as f:
                f.write(module[:4096])
        app = self.start(env=self.env(cache))
        self.assertEqual(sorted(n for n in os.listdir(folder) if n.startswith("frame-guard-")), [name])
        self.assertEqual(self.loaded_from(), {os.path.join(folder, name)})

        # Removed while the program runs: written again before the next web process starts.
        shutil.rmtree(os.path.join(folder, name))
        seen = SITE.control.doc_count()
        [pid] = h.web_processes(app.pid)
        os.kill(pid, signal.SIGKILL)
        self.doc = SITE.control.wait_doc("/", after=seen, timeout=30)
        self.wait_js(BAR_DRAWN, what="the title bar of the page loaded again")
        with open(os.path.join(folder, name, MODULE), "rb") as f:
            self.assertEqual(f.read(), module)
        self.assert_guarded(self.stranger())


GROUPS = {"titlebar": TitleBar, "window": Window, "launch": Launch, "offline": Offline, "links": Links,
          "tray": Tray, "leftovers": Leftovers, "guards": Guards}


def main():
    global ARGS, NETWORK, SITE
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--badctx", required=True)
    parser.add_argument("--pages", required=True)
    parser.add_argument("group", choices=sorted(GROUPS))
    ARGS, rest = parser.parse_known_args()
    ARGS.app, ARGS.badctx, ARGS.pages = (os.path.abspath(p) for p in (ARGS.app, ARGS.badctx, ARGS.pages))
    h.enter_namespaces()
    NETWORK = h.TestNetwork()
    SITE = h.Site(ARGS.pages, NETWORK, more_origins=ARGS.group == "links")
    try:
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(GROUPS[ARGS.group])
        if rest:
            suite = unittest.TestSuite(t for t in suite if any(r in t.id() for r in rest))
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        SITE.close()
        NETWORK.close()
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
