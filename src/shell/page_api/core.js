// The shell's global page API: window.__SHELL__. Runs at the start of every document.
// Commands travel as fetch POSTs to the shell's invocation scheme; the shell learns the
// calling frame's origin from the engine, never from anything sent here.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__SHELL__")) return;

  var INVOKE_BASE = "shell-ipc://localhost/";
  var metadata = window.__SHELL_METADATA__ || {
    currentWindow: { label: "main" },
    currentWebview: { windowLabel: "main", label: "main" },
  };

  // ---- callbacks: ids the native side calls through __dispatch ----
  var callbacks = new Map();
  var nextCallback = (crypto.getRandomValues(new Uint32Array(1))[0] >>> 8) + 1;

  function transformCallback(callback, once) {
    var id = nextCallback;
    nextCallback = nextCallback >= 0xfffffff0 ? 1 : nextCallback + 1;
    callbacks.set(id, function (value) {
      if (once) callbacks.delete(id);
      if (typeof callback === "function") return callback(value);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Called by the shell with a JSON text; returns whether a callback took it.
  function dispatch(id, text) {
    var callback = callbacks.get(id);
    if (!callback) return false;
    var value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      return false;
    }
    try {
      callback(value);
    } catch (e) {
      setTimeout(function () { throw e; });
    }
    return true;
  }

  // ---- channels ----
  function Channel(onmessage) {
    var self = this;
    var next = 0;
    var pending = new Map();
    var endAt = null;
    var closed = false;
    this.onmessage = typeof onmessage === "function" ? onmessage : function () {};
    this.onclose = null;
    this.id = transformCallback(function (raw) {
      if (!raw || typeof raw.index !== "number" || closed) return;
      if (raw.end) endAt = raw.index;
      else pending.set(raw.index, raw.message);
      // Messages are delivered in index order, whatever order they arrive in.
      while (pending.has(next)) {
        var message = pending.get(next);
        pending.delete(next);
        next += 1;
        self.onmessage(message);
      }
      if (endAt !== null && next >= endAt) {
        closed = true;
        unregisterCallback(self.id);
        if (typeof self.onclose === "function") self.onclose();
      }
    });
  }
  Channel.prototype.toJSON = function () {
    return "__CHANNEL__:" + this.id;
  };

  // ---- invoke ----
  var mockHandler = null;

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  function invoke(cmd, args, options) {
    if (args === undefined) args = {};
    if (mockHandler) {
      return new Promise(function (resolve) { resolve(mockHandler(cmd, args, options)); });
    }
    var headers = {};
    var body;
    if (isBytes(args)) {
      headers["Content-Type"] = "application/octet-stream";
      body = args;
    } else {
      // A simple content type keeps the engine from sending a preflight first.
      headers["Content-Type"] = "text/plain;charset=UTF-8";
      try {
        body = JSON.stringify(args);
      } catch (e) {
        return Promise.reject(String(e && e.message ? e.message : e));
      }
    }
    return fetch(INVOKE_BASE + encodeURIComponent(cmd), {
      method: "POST",
      body: body,
      headers: headers,
      cache: "no-store",
    }).then(
      function (response) {
        return response.text().then(function (text) {
          var value = null;
          if (text.length) {
            try {
              value = JSON.parse(text);
            } catch (e) {
              value = text;
            }
          }
          if (response.ok) return value;
          throw value;
        });
      },
      function (error) {
        throw "could not reach the shell: " + String(error && error.message ? error.message : error);
      }
    );
  }

  function Resource(rid) {
    this.rid = rid;
  }
  Resource.prototype.close = function () {
    return invoke("plugin:resources|close", { rid: this.rid });
  };

  // ---- dpi ----
  function LogicalSize(width, height) {
    this.type = "Logical";
    this.width = width;
    this.height = height;
  }
  LogicalSize.prototype.toPhysical = function (scale) {
    return new PhysicalSize(this.width * scale, this.height * scale);
  };
  function PhysicalSize(width, height) {
    if (width && typeof width === "object") {
      height = width.height;
      width = width.width;
    }
    this.type = "Physical";
    this.width = width;
    this.height = height;
  }
  PhysicalSize.prototype.toLogical = function (scale) {
    return new LogicalSize(this.width / scale, this.height / scale);
  };
  function LogicalPosition(x, y) {
    this.type = "Logical";
    this.x = x;
    this.y = y;
  }
  LogicalPosition.prototype.toPhysical = function (scale) {
    return new PhysicalPosition(this.x * scale, this.y * scale);
  };
  function PhysicalPosition(x, y) {
    if (x && typeof x === "object") {
      y = x.y;
      x = x.x;
    }
    this.type = "Physical";
    this.x = x;
    this.y = y;
  }
  PhysicalPosition.prototype.toLogical = function (scale) {
    return new LogicalPosition(this.x / scale, this.y / scale);
  };

  // ---- events ----
  var EventNames = {
    WINDOW_RESIZED: "shell://resize",
    WINDOW_MOVED: "shell://move",
    WINDOW_CLOSE_REQUESTED: "shell://close-requested",
    WINDOW_DESTROYED: "shell://destroyed",
    WINDOW_FOCUS: "shell://focus",
    WINDOW_BLUR: "shell://blur",
    WINDOW_SCALE_FACTOR_CHANGED: "shell://scale-change",
    WINDOW_THEME_CHANGED: "shell://theme-changed",
    DRAG_ENTER: "shell://drag-enter",
    DRAG_OVER: "shell://drag-over",
    DRAG_DROP: "shell://drag-drop",
    DRAG_LEAVE: "shell://drag-leave",
  };

  function normalizeTarget(target) {
    if (target === undefined || target === null) return { kind: "Any" };
    if (typeof target === "string") return { kind: "AnyLabel", label: target };
    return target;
  }

  function unlistenEvent(event, eventId) {
    return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
  }

  function listen(event, handler, options) {
    var target = normalizeTarget(options && options.target);
    var handlerId = transformCallback(handler);
    return invoke("plugin:event|listen", { event: event, target: target, handler: handlerId }).then(
      function (eventId) {
        return function () {
          unregisterCallback(handlerId);
          return unlistenEvent(event, eventId).catch(function () {});
        };
      },
      function (error) {
        unregisterCallback(handlerId);
        throw error;
      }
    );
  }

  function once(event, handler, options) {
    var stop = null;
    var done = false;
    return listen(
      event,
      function (e) {
        if (done) return;
        done = true;
        if (stop) stop();
        handler(e);
      },
      options
    ).then(function (unlisten) {
      stop = unlisten;
      if (done) unlisten();
      return unlisten;
    });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload }).then(function () {});
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", {
      target: normalizeTarget(target),
      event: event,
      payload: payload,
    }).then(function () {});
  }

  // ---- windows ----
  function CloseRequestedEvent(event) {
    this.event = event.event;
    this.id = event.id;
    this._prevented = false;
  }
  CloseRequestedEvent.prototype.preventDefault = function () {
    this._prevented = true;
  };
  CloseRequestedEvent.prototype.isPreventDefault = function () {
    return this._prevented;
  };

  function Window(label) {
    this.label = label;
  }
  function windowCommand(name, extra) {
    return function () {
      var args = { label: this.label };
      if (extra) extra(args, arguments);
      return invoke("plugin:window|" + name, args);
    };
  }
  var windowCommands = {
    scaleFactor: "scale_factor",
    innerPosition: "inner_position",
    outerPosition: "outer_position",
    innerSize: "inner_size",
    outerSize: "outer_size",
    isFullscreen: "is_fullscreen",
    isMinimized: "is_minimized",
    isMaximized: "is_maximized",
    isFocused: "is_focused",
    isDecorated: "is_decorated",
    isResizable: "is_resizable",
    isMaximizable: "is_maximizable",
    isMinimizable: "is_minimizable",
    isClosable: "is_closable",
    isVisible: "is_visible",
    isEnabled: "is_enabled",
    isAlwaysOnTop: "is_always_on_top",
    title: "title",
    theme: "theme",
    activityName: "activity_name",
    sceneIdentifier: "scene_identifier",
    center: "center",
    maximize: "maximize",
    unmaximize: "unmaximize",
    toggleMaximize: "toggle_maximize",
    minimize: "minimize",
    unminimize: "unminimize",
    show: "show",
    hide: "hide",
    close: "close",
    destroy: "destroy",
    setFocus: "set_focus",
    startDragging: "start_dragging",
  };
  Object.keys(windowCommands).forEach(function (method) {
    Window.prototype[method] = windowCommand(windowCommands[method]);
  });
  Window.prototype.setTitle = windowCommand("set_title", function (args, a) { args.value = a[0]; });
  Window.prototype.setAlwaysOnTop = windowCommand("set_always_on_top", function (args, a) { args.value = a[0]; });
  Window.prototype.setResizable = windowCommand("set_resizable", function (args, a) { args.value = a[0]; });
  Window.prototype.setSize = windowCommand("set_size", function (args, a) { args.value = a[0]; });
  Window.prototype.setPosition = windowCommand("set_position", function (args, a) { args.value = a[0]; });
  Window.prototype.requestUserAttention = windowCommand("request_user_attention", function (args, a) {
    args.value = a[0] === undefined ? null : a[0];
  });
  Window.prototype.listen = function (event, handler) {
    return listen(event, handler, { target: { kind: "Window", label: this.label } });
  };
  Window.prototype.once = function (event, handler) {
    return once(event, handler, { target: { kind: "Window", label: this.label } });
  };
  Window.prototype.emit = emit;
  Window.prototype.emitTo = emitTo;
  function mapped(eventName, convert) {
    return function (handler) {
      return this.listen(eventName, function (e) {
        handler(convert ? Object.assign({}, e, { payload: convert(e.payload) }) : e);
      });
    };
  }
  Window.prototype.onResized = mapped(EventNames.WINDOW_RESIZED, function (p) { return new PhysicalSize(p); });
  Window.prototype.onMoved = mapped(EventNames.WINDOW_MOVED, function (p) { return new PhysicalPosition(p); });
  Window.prototype.onScaleChanged = mapped(EventNames.WINDOW_SCALE_FACTOR_CHANGED, function (p) {
    return { scaleFactor: p.scaleFactor, size: new PhysicalSize(p.size) };
  });
  Window.prototype.onThemeChanged = mapped(EventNames.WINDOW_THEME_CHANGED);
  Window.prototype.onFocusChanged = function (handler) {
    var self = this;
    return Promise.all([
      self.listen(EventNames.WINDOW_FOCUS, function (e) { handler(Object.assign({}, e, { payload: true })); }),
      self.listen(EventNames.WINDOW_BLUR, function (e) { handler(Object.assign({}, e, { payload: false })); }),
    ]).then(function (stops) {
      return function () { stops.forEach(function (stop) { stop(); }); };
    });
  };
  Window.prototype.onDragDropEvent = function (handler) {
    var self = this;
    var kinds = [
      [EventNames.DRAG_ENTER, "enter"],
      [EventNames.DRAG_OVER, "over"],
      [EventNames.DRAG_DROP, "drop"],
      [EventNames.DRAG_LEAVE, "leave"],
    ];
    return Promise.all(
      kinds.map(function (k) {
        return self.listen(k[0], function (e) {
          var p = e.payload || {};
          var payload = { type: k[1] };
          if (p.paths) payload.paths = p.paths;
          if (p.position) payload.position = new PhysicalPosition(p.position);
          handler(Object.assign({}, e, { payload: payload }));
        });
      })
    ).then(function (stops) {
      return function () { stops.forEach(function (stop) { stop(); }); };
    });
  };
  // The shell keeps the window open while a page listens; unless the handler prevents
  // it, the window is then destroyed from here.
  Window.prototype.onCloseRequested = function (handler) {
    var self = this;
    return this.listen(EventNames.WINDOW_CLOSE_REQUESTED, function (e) {
      var event = new CloseRequestedEvent(e);
      Promise.resolve(handler(event)).then(function () {
        if (!event.isPreventDefault()) return self.destroy();
      }).catch(function () {});
    });
  };

  function getCurrentWindow() {
    return new Window(metadata.currentWindow.label);
  }
  function getAllWindows() {
    return invoke("plugin:window|get_all_windows").then(function (labels) {
      return labels.map(function (label) { return new Window(label); });
    });
  }

  // ---- web views ----
  function Webview(windowLabel, label) {
    this.windowLabel = windowLabel;
    this.label = label;
    this.window = new Window(windowLabel);
  }
  Webview.prototype.position = function () {
    return invoke("plugin:webview|webview_position", { label: this.label }).then(function (p) {
      return new PhysicalPosition(p);
    });
  };
  Webview.prototype.size = function () {
    return invoke("plugin:webview|webview_size", { label: this.label }).then(function (s) {
      return new PhysicalSize(s);
    });
  };
  Webview.prototype.listen = function (event, handler) {
    return listen(event, handler, { target: { kind: "Webview", label: this.label } });
  };
  Webview.prototype.once = function (event, handler) {
    return once(event, handler, { target: { kind: "Webview", label: this.label } });
  };
  Webview.prototype.emit = emit;
  Webview.prototype.emitTo = emitTo;
  function getCurrentWebview() {
    return new Webview(metadata.currentWebview.windowLabel, metadata.currentWebview.label);
  }
  function getAllWebviews() {
    return invoke("plugin:webview|get_all_webviews").then(function (list) {
      return list.map(function (w) { return new Webview(w.windowLabel, w.label); });
    });
  }

  // A web view and its window under one label: the window's methods, then the view's.
  function WebviewWindow(label) {
    Window.call(this, label);
    this.windowLabel = label;
  }
  WebviewWindow.prototype = Object.create(Window.prototype);
  WebviewWindow.prototype.constructor = WebviewWindow;
  WebviewWindow.prototype.position = Webview.prototype.position;
  WebviewWindow.prototype.size = Webview.prototype.size;
  function getCurrentWebviewWindow() {
    return new WebviewWindow(metadata.currentWebview.label);
  }

  // ---- app ----
  var app = {
    getVersion: function () { return invoke("plugin:app|version"); },
    getName: function () { return invoke("plugin:app|name"); },
    getIdentifier: function () { return invoke("plugin:app|identifier"); },
    getShellVersion: function () { return invoke("plugin:app|shell_version"); },
    getBundleType: function () { return invoke("plugin:app|bundle_type"); },
    supportsMultipleWindows: function () { return invoke("plugin:app|supports_multiple_windows"); },
    // An application event for the page: the handler gets each payload until unregistered.
    registerListener: function (event, handler) {
      var channel = new Channel(handler);
      return invoke("plugin:app|register_listener", { event: event, handler: channel }).then(function () {
        return {
          unregister: function () {
            return invoke("plugin:app|remove_listener", { event: event, channelId: channel.id });
          },
        };
      });
    },
  };

  // ---- path ----
  var path = {
    join: function () { return invoke("plugin:path|join", { paths: Array.prototype.slice.call(arguments) }); },
    resolve: function () { return invoke("plugin:path|resolve", { paths: Array.prototype.slice.call(arguments) }); },
    normalize: function (p) { return invoke("plugin:path|normalize", { path: p }); },
    dirname: function (p) { return invoke("plugin:path|dirname", { path: p }); },
    extname: function (p) { return invoke("plugin:path|extname", { path: p }); },
    basename: function (p, ext) { return invoke("plugin:path|basename", { path: p, ext: ext }); },
    isAbsolute: function (p) { return invoke("plugin:path|is_absolute", { path: p }); },
    resolveDirectory: function (directory, p) {
      return invoke("plugin:path|resolve_directory", { directory: directory, path: p });
    },
  };

  // ---- image ----
  function Image(rid) {
    Resource.call(this, rid);
  }
  Image.prototype = Object.create(Resource.prototype);
  Image.prototype.constructor = Image;
  Image.new = function (rgba, width, height) {
    return invoke("plugin:image|new", { rgba: Array.from(rgba), width: width, height: height }).then(function (rid) {
      return new Image(rid);
    });
  };
  Image.fromBytes = function (bytes) {
    return invoke("plugin:image|from_bytes", { bytes: Array.from(bytes) }).then(function (rid) {
      return new Image(rid);
    });
  };
  Image.fromPath = function (p) {
    return invoke("plugin:image|from_path", { path: p }).then(function (rid) { return new Image(rid); });
  };
  Image.prototype.rgba = function () {
    return invoke("plugin:image|rgba", { rid: this.rid }).then(function (b) { return new Uint8Array(b); });
  };
  Image.prototype.size = function () {
    return invoke("plugin:image|size", { rid: this.rid });
  };

  // ---- menu and tray: resources the shell keeps for the page ----
  function resourceNamespace(ns, commands) {
    var out = {};
    commands.forEach(function (c) {
      out[c[0]] = function (args) { return invoke("plugin:" + ns + "|" + c[1], args || {}); };
    });
    return out;
  }
  var menu = resourceNamespace("menu", [
    ["new", "new"], ["append", "append"], ["prepend", "prepend"], ["insert", "insert"],
    ["remove", "remove"], ["removeAt", "remove_at"], ["items", "items"], ["get", "get"],
    ["popup", "popup"], ["createDefault", "create_default"], ["setAsAppMenu", "set_as_app_menu"],
    ["setAsWindowMenu", "set_as_window_menu"], ["text", "text"], ["setText", "set_text"],
    ["isEnabled", "is_enabled"], ["setEnabled", "set_enabled"], ["setAccelerator", "set_accelerator"],
    ["isChecked", "is_checked"], ["setChecked", "set_checked"], ["setIcon", "set_icon"],
  ]);
  var tray = resourceNamespace("tray", [
    ["new", "new"], ["getById", "get_by_id"], ["removeById", "remove_by_id"], ["setIcon", "set_icon"],
    ["setMenu", "set_menu"], ["setTooltip", "set_tooltip"], ["setTitle", "set_title"],
    ["setVisible", "set_visible"], ["setTempDirPath", "set_temp_dir_path"],
    ["setIconAsTemplate", "set_icon_as_template"], ["setShowMenuOnLeftClick", "set_show_menu_on_left_click"],
  ]);

  // ---- mocks: pages under test may answer commands themselves ----
  var mocks = {
    mockIPC: function (handler) { mockHandler = handler; },
    clearMocks: function () { mockHandler = null; },
  };

  // ---- drag regions: elements marked data-shell-drag-region move the window ----
  document.addEventListener(
    "mousedown",
    function (e) {
      if (e.button !== 0 || !e.target || typeof e.target.closest !== "function") return;
      var region = e.target.closest("[data-shell-drag-region]");
      if (!region || (region !== e.target && e.target.closest("button, a, input, select, textarea"))) return;
      e.preventDefault();
      var label = metadata.currentWindow.label;
      var cmd = e.detail === 2 ? "internal_toggle_maximize" : "start_dragging";
      invoke("plugin:window|" + cmd, { label: label }).catch(function () {});
    },
    true
  );

  var core = {
    invoke: invoke,
    transformCallback: transformCallback,
    Channel: Channel,
    Resource: Resource,
    isShell: function () { return true; },
  };
  Object.defineProperty(core, "__dispatch", { value: dispatch });

  var shell = {
    app: Object.freeze(app),
    core: Object.freeze(core),
    dpi: Object.freeze({
      LogicalSize: LogicalSize,
      PhysicalSize: PhysicalSize,
      LogicalPosition: LogicalPosition,
      PhysicalPosition: PhysicalPosition,
    }),
    event: Object.freeze({
      listen: listen,
      once: once,
      emit: emit,
      emitTo: emitTo,
      unlisten: unlistenEvent,
      EventName: Object.freeze(EventNames),
    }),
    image: Object.freeze({ Image: Image }),
    menu: Object.freeze(menu),
    mocks: Object.freeze(mocks),
    path: Object.freeze(path),
    tray: Object.freeze(tray),
    webview: Object.freeze({
      Webview: Webview,
      getCurrentWebview: getCurrentWebview,
      getAllWebviews: getAllWebviews,
    }),
    webviewWindow: Object.freeze({
      WebviewWindow: WebviewWindow,
      getCurrentWebviewWindow: getCurrentWebviewWindow,
    }),
    window: Object.freeze({
      Window: Window,
      CloseRequestedEvent: CloseRequestedEvent,
      getCurrentWindow: getCurrentWindow,
      getAllWindows: getAllWindows,
    }),
  };
  // Later scripts add their namespaces (log, notification, updater) as properties.
  Object.defineProperty(window, "__SHELL__", { value: shell, writable: false, configurable: false, enumerable: true });
})();
