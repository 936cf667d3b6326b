
(function () {
  if (window.__DORVI_TITLEBAR__) return;
  window.__DORVI_TITLEBAR__ = true;

  var tries = 0;

  var whenBody = function (fn) {
    if (document.body) {
      fn();
      return;
    }
    tries += 1;
    if (tries > 400) return;
    setTimeout(function () { whenBody(fn); }, 25);
  };

  var CSS = [
    'html.dorvi-desktop #window-titlebar{position:fixed;top:0;left:0;right:0;height:34px;z-index:9500;',
    'display:flex;align-items:center;justify-content:space-between;gap:12px;padding:0 8px 0 14px;',
    'box-sizing:border-box;background:var(--bg-secondary,#262630);border-bottom:1px solid var(--bg-active,#2d2d37);',
    'color:var(--text-muted,#a5aab8);font:700 11px/1 \'gg sans\',\'Segoe UI\',system-ui,sans-serif;',
    'letter-spacing:.12em;user-select:none;-webkit-user-select:none}',
    'html.dorvi-desktop #window-titlebar .window-titlebar-brand{display:flex;align-items:center;gap:8px;min-width:0}',
    'html.dorvi-desktop #window-titlebar .window-titlebar-logo{width:16px;height:16px;flex-shrink:0;color:var(--accent,#3390ec)}',
    'html.dorvi-desktop #window-titlebar .window-controls{display:flex;align-items:center;gap:6px;flex-shrink:0}',
    'html.dorvi-desktop #window-titlebar .window-btn{width:24px;height:24px;padding:0;margin:0;border:none;',
    'border-radius:50%;display:inline-flex;align-items:center;justify-content:center;background:transparent;',
    'color:inherit;cursor:pointer;transition:background .12s ease,color .12s ease,transform .12s ease}',
    'html.dorvi-desktop #window-titlebar .window-btn svg{width:14px;height:14px;display:block}',
    'html.dorvi-desktop #window-titlebar .window-btn:hover{background:rgba(255,255,255,.08);color:#f2f3f5}',
    'html.dorvi-desktop #window-titlebar .window-btn:active{transform:scale(.92)}',
    'html.dorvi-desktop #window-titlebar .window-btn-min:hover{background:rgba(250,166,26,.18);color:#faa61a}',
    'html.dorvi-desktop #window-titlebar .window-btn-max:hover{background:rgba(59,165,92,.18);color:#3ba55c}',
    'html.dorvi-desktop #window-titlebar .window-btn-close:hover{background:rgba(237,66,69,.22);color:#ed4245}',
    'html.dorvi-desktop #window-titlebar .window-btn .icon-restore{display:none}',
    'html.dorvi-desktop #window-titlebar .window-btn.is-maximized .icon-maximize{display:none}',
    'html.dorvi-desktop #window-titlebar .window-btn.is-maximized .icon-restore{display:block}',
    'html.dorvi-desktop body > .app{padding-top:calc(12px + 34px)}',
    'html.dorvi-desktop #auth-screen{top:34px}',
    'html.dorvi-desktop #pwa-install-banner{display:none!important}'
  ].join('');

  var SVG = [
    'viewBox="0 0 24 24"',
    'fill="none"',
    'stroke="currentColor"',
    'stroke-width="2.2"',
    'stroke-linecap="round"',
    'stroke-linejoin="round"'
  ].join(' ');

  var MARKUP = [
    '<div class="window-titlebar-brand">',
    '<svg class="window-titlebar-logo" ' + SVG + '>',
    '<path d="M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z"></path></svg>',
    '<span class="window-titlebar-title">DORVI</span>',
    '</div>',
    '<div class="window-controls">',
    '<button type="button" class="window-btn window-btn-min" data-act="minimize" title="Свернуть" aria-label="Свернуть окно">',
    '<svg ' + SVG + '><path d="M5 12h14"></path></svg>',
    '</button>',
    '<button type="button" class="window-btn window-btn-max" data-act="maximize" title="Развернуть" aria-label="Развернуть окно">',
    '<svg class="icon-maximize" ' + SVG + '><rect x="4" y="4" width="16" height="16" rx="2"></rect></svg>',
    '<svg class="icon-restore" ' + SVG + '><rect width="14" height="14" x="8" y="8" rx="2" ry="2"></rect>',
    '<path d="M4 16c-1.1 0-2-.9-2-2V4c0-1.1.9-2 2-2h10c1.1 0 2 .9 2 2"></path></svg>',
    '</button>',
    '<button type="button" class="window-btn window-btn-close" data-act="close" title="Закрыть (свернётся в трей)" aria-label="Закрыть окно">',
    '<svg ' + SVG + '><path d="M6 6l12 12"></path><path d="M18 6L6 18"></path></svg>',
    '</button>',
    '</div>'
  ].join('');

  var inject = function () {
    if (document.getElementById('window-titlebar')) return;
    var shell = window.__SHELL__;
    var api = shell && shell.window;
    if (!api || typeof api.getCurrentWindow !== 'function') return;
    var win = api.getCurrentWindow();

    var style = document.createElement('style');
    style.id = 'dorvi-titlebar-style';
    style.textContent = CSS;
    document.head.appendChild(style);
    document.documentElement.classList.add('dorvi-desktop');

    var bar = document.createElement('div');
    bar.id = 'window-titlebar';
    bar.className = 'window-titlebar';
    bar.innerHTML = MARKUP;
    document.body.insertBefore(bar, document.body.firstChild);
    var maxBtn = bar.querySelector('.window-btn-max');

    // Buttons are found through closest(); a press on an icon inside one counts.
    var buttonOf = function (target) {
      if (!target || typeof target.closest !== 'function') return null;
      return target.closest('.window-btn');
    };

    var syncMax = function () {
      win.isMaximized().then(function (maximized) {
        maxBtn.classList.toggle('is-maximized', !!maximized);
        var label = maximized ? 'Восстановить' : 'Развернуть';
        maxBtn.title = label;
        maxBtn.setAttribute('aria-label', label + ' окно');
      }).catch(function () {});
    };

    bar.addEventListener('mousedown', function (event) {
      if (event.button !== 0) return;
      if (buttonOf(event.target)) return;
      event.preventDefault();
      try { win.startDragging(); } catch (e) {}
    });

    bar.addEventListener('dblclick', function (event) {
      if (buttonOf(event.target)) return;
      try { win.toggleMaximize(); } catch (e) {}
    });

    bar.addEventListener('click', function (event) {
      var button = buttonOf(event.target);
      if (!button) return;
      var act = button.getAttribute('data-act');
      try {
        if (act === 'minimize') win.minimize();
        else if (act === 'maximize') win.toggleMaximize();
        else if (act === 'close') win.close();
      } catch (e) {}
    });

    if (typeof win.onResized === 'function') {
      try { win.onResized(syncMax); } catch (e) {}
    }
    syncMax();
  };

  whenBody(inject);
})();
