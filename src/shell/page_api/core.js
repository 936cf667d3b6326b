// The shell's global page API: window.__SHELL__. Runs at the start of every document.
// Commands travel as fetch POSTs to the shell's invocation scheme, their arguments in the
// address; the shell learns the calling frame's origin from the engine, never from
// anything sent here.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__SHELL__")) return;

  var INVOKE_BASE = "shell-ipc://localhost/";
  var metadata = window.__SHELL_METADATA__ || {
    currentWindow: { label: "main" },
    currentWebview: { windowLabel: "main", label: "main" },
  };

  // Built-ins the messages pass through, taken before page code runs: what a page
  // redefines later (prototype methods, getters) never sees them.
  var apply = Reflect.apply;
  var create = Object.create;
  var rawFetch = window.fetch;
  var promiseThen = Promise.prototype.then;
  var responseText = Response.prototype.text;
  var responseOk = Object.getOwnPropertyDescriptor(Response.prototype, "ok").get;
  var responseStatus = Object.getOwnPropertyDescriptor(Response.prototype, "status").get;
  var jsonParse = JSON.parse;
  var jsonStringify = JSON.stringify;
  var encode = encodeURIComponent;
  var later = setTimeout;
  var clock = Date.now;
  var isArray = Array.isArray;
  var NativePromise = Promise;
  function then(promise, onValue, onError) {
    return apply(promiseThen, promise, [onValue, onError]);
  }

  // This document's secret: it names the document to the shell, so that what the shell
  // sends for it reaches it and no other document.
  var documentSecret = (function () {
    var bytes = crypto.getRandomValues(new Uint8Array(16));
    var hex = "";
    for (var i = 0; i < bytes.length; i++) hex += (bytes[i] < 16 ? "0" : "") + bytes[i].toString(16);
    return hex;
  })();

  function shellRequest(path, body, contentType, call) {
    var headers = create(null);
    headers["X-Shell-Document"] = documentSecret;
    if (path === "__shell__/open" && collectorKey !== null) headers["X-Shell-Collector"] = collectorKey;
    if (contentType) headers["Content-Type"] = contentType;
    if (call) {
      headers["X-Shell-Call"] = "" + call;
      headers["X-Shell-Taken"] = settledCalls();
    }
    var init = create(null);
    init.method = "POST";
    init.headers = headers;
    init.cache = "no-store";
    if (body !== undefined) init.body = body;
    return apply(rawFetch, window, [INVOKE_BASE + path, init]);
  }

  // ---- callbacks: ids the shell's messages name ----
  var callbacks = create(null);
  var nextCallback = (crypto.getRandomValues(new Uint32Array(1))[0] >>> 8) + 1;

  // Whatever gets a callback id may hand it to the shell: the mailbox opens.
  function transformCallback(callback, once) {
    openMailbox();
    var id = nextCallback;
    nextCallback = nextCallback >= 0xfffffff0 ? 1 : nextCallback + 1;
    callbacks[id] = function (value) {
      if (once) delete callbacks[id];
      if (typeof callback === "function") return callback(value);
    };
    return id;
  }

  function unregisterCallback(id) {
    delete callbacks[id];
  }

  function dispatch(id, value) {
    var callback = callbacks[id];
    if (typeof callback !== "function") return;
    try {
      callback(value);
    } catch (e) {
      later(function () { throw e; });
    }
  }

  // ---- the mailbox: messages for this document, collected by this document ----
  // Opened on first need, on the invocation scheme (where the engine names the calling
  // frame's origin): the answer's body stays open while the document lives. The engine
  // also ends it while the document stays (a link answered 204 or with an attachment,
  // window.stop(), a restart of its network process); then it is opened again with the
  // same secret, and the shell keeps the document with its channels and listeners while
  // its collects come. The end shows here, or else the shell says so in answer to a
  // collect. Messages are collected through the collector, one collect at a time, for as
  // long as the document lives; each names the last batch taken, so a batch lost on the
  // way comes again.
  //
  // The collector, the shell's script in a world of its own, is the only one that can post
  // to the shell's mailbox handler. The two meet now, before any page code runs, and speak
  // only through events on a node that never enters the document: page code neither sees
  // what passes nor speaks for either. It answers with its key, which the open names.
  var dispatchOn = EventTarget.prototype.dispatchEvent;
  var listenOn = EventTarget.prototype.addEventListener;
  var unlistenOn = EventTarget.prototype.removeEventListener;
  var detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get;
  var NativeCustomEvent = CustomEvent;
  var NativeMouseEvent = MouseEvent;
  var collectorKey = null;
  var barred = false;  // the engine lets no request of this frame reach the shell
  var asked = null;  // the collect out, {done, fail}
  var collectLink = (function () {
    var node;
    try {
      node = document.createElement("span");
    } catch (e) {
      return null;
    }
    function on(type, handler) {
      apply(listenOn, node, [type, function (event) {
        var text = apply(detailOf, event, []);
        handler(typeof text === "string" ? text : "");
      }]);
    }
    function greet() {
      var init = create(null);
      init.relatedTarget = node;
      apply(dispatchOn, document, [new NativeMouseEvent("shell-page-api", init)]);
    }
    on("shell-collector-key", function (key) {
      if (key === "barred") barred = true;
      else if (collectorKey === null) collectorKey = key;
      apply(unlistenOn, document, ["shell-collector", greet]);
    });
    // The collect out settles with the collector's answer.
    function answer(settle) {
      return function (text) {
        var pending = asked;
        asked = null;
        if (pending) pending[settle](text);
      };
    }
    on("shell-batch", answer("done"));
    on("shell-refused", answer("fail"));
    apply(listenOn, document, ["shell-collector", greet]);
    greet();
    return node;
  })();
  var bodyOf = Object.getOwnPropertyDescriptor(Response.prototype, "body").get;
  var getReader = ReadableStream.prototype.getReader;
  var readChunk = ReadableStreamDefaultReader.prototype.read;
  var RESUMED = 0x72;  // "r": the shell still held this document

  var mailbox = null;  // settles once the first open is answered (or refused)
  var mailboxReady = null;
  var link = 0;  // the open response being watched; an older one's end is no news
  var linked = false;
  var opened = false;
  var era = 0;  // counts the times the shell let this document go while it lived
  var batchTaken = 0;
  var collecting = false;
  // Every message the shell queued for this document before this moment (the shell's clock,
  // which Date.now() reads too) has reached it: what it may miss came later.
  var heardThrough = clock();
  var liveChannels = create(null);
  var OPEN_WAIT_MS = 2000;  // an open unanswered this long (then 4 s, then 8 s) is asked again

  // Asks the collector for the batch after `taken`.
  function tell(taken) {
    return new NativePromise(function (done, fail) {
      asked = { done: done, fail: fail };
      var init = create(null);
      init.detail = "" + taken;
      apply(dispatchOn, collectLink, [new NativeCustomEvent("shell-collect", init)]);
    });
  }

  function openMailbox() {
    if (!mailbox && barred) mailbox = NativePromise.resolve();
    if (!mailbox) {
      mailbox = new NativePromise(function (ready) { mailboxReady = ready; });
      connect(0);
    }
    return mailbox;
  }

  // Opens the mailbox (again). The engine may end the open at any time, or drop it on the
  // way without a word (a restart of its network process): then it is asked again, as a
  // call is. The document's collects go on meanwhile, and tell the shell that it lives.
  function connect(failures) {
    var mine = ++link;
    var ready = mailboxReady;
    var answered = false;
    linked = false;
    function again(dropped) {
      if (mine !== link) return;
      // Requests out when the open ended or went unanswered may never settle.
      if (linked || dropped) askAgain();
      linked = false;
      // Soon, and again twice a second at most while the shell still waits for it.
      later(function () { connect(failures + 1); }, failures > 4 ? 500 : failures ? 25 << failures : 0);
    }
    later(function () {
      if (!answered) again(true);
    }, OPEN_WAIT_MS << (failures < 2 ? failures : 2));
    then(shellRequest("__shell__/open"), function (response) {
      // Refused: this document (a frame of another origin, say) gets no mailbox.
      if (!apply(responseOk, response, [])) {
        answered = true;
        return ready();
      }
      var reader = apply(getReader, apply(bodyOf, response, []), []);
      function watch(first) {
        then(apply(readChunk, reader, []), function (chunk) {
          if (chunk.done) return again(false);
          if (first) {
            if (mine !== link) return;
            answered = true;
            failures = 0;
            attached(!!chunk.value && chunk.value[0] === RESUMED);
            ready();
          }
          watch(false);
        }, function () { again(false); });
      }
      watch(true);
    }, function () {
      answered = true;
      ready();
      again(false);
    });
  }

  function attached(resumed) {
    linked = true;
    if (opened && !resumed) {
      // The shell had let this document go: what it held for it is lost, its channels
      // ended. Its listeners listen again, and the page learns what they may have missed.
      era += 1;
      batchTaken = 0;
      for (var id in liveChannels) liveChannels[id]();
      listenAgain();
    }
    opened = true;
    collect();
  }

  // One collect out at a time, for as long as the document lives.
  function collect() {
    if (collecting || collectorKey === null) return;
    collecting = true;
    var mine = era;
    then(tell(batchTaken), function (text) {
      collecting = false;
      if (mine === era) take(text);
      collect();
    }, function () {
      // The shell does not know this document (any more): it opens again at once, and
      // collects once open.
      collecting = false;
      if (linked) connect(0);
    });
  }

  function take(text) {
    var batch;
    try {
      batch = jsonParse(text);
    } catch (e) {
      return;
    }
    if (!isArray(batch) || typeof batch[0] !== "number" || typeof batch[1] !== "number") return;
    // A batch handed again says nothing new.
    if (batch[0] <= 0 || batch[0] > batchTaken) heardThrough = batch[1];
    if (batch[0] === -1) {
      // The open's end, which the engine did not show here.
      if (linked) {
        askAgain();
        connect(0);
      }
      return;
    }
    if (batch[0] <= batchTaken) return;
    batchTaken = batch[0];
    for (var i = 2; i < batch.length; i++) {
      var entry = batch[i];
      if (entry && typeof entry.id === "number") dispatch(entry.id, entry.value);
    }
  }

  // ---- channels ----
  function Channel(onmessage) {
    var self = this;
    var next = 0;
    var closed = false;
    var pending = create(null);
    this.onmessage = typeof onmessage === "function" ? onmessage : function () {};
    this.onclose = null;
    // Messages are delivered in index order, whatever order they arrive in.
    function flush() {
      while (pending[next]) {
        var message = pending[next].message;
        delete pending[next];
        next += 1;
        self.onmessage(message);
      }
    }
    // Nothing of the channel comes after its end: what is held goes out, gaps and all.
    function finish() {
      if (closed) return;
      closed = true;
      delete liveChannels[self.id];
      unregisterCallback(self.id);
      for (var index in pending) {
        if (+index >= next) {
          next = +index;
          flush();
        }
      }
      if (typeof self.onclose === "function") self.onclose();
    }
    this.id = transformCallback(function (raw) {
      if (!raw || typeof raw.index !== "number" || closed) return;
      if (raw.end) return finish();
      pending[raw.index] = { message: raw.message };
      flush();
    });
    liveChannels[this.id] = finish;
  }
  Channel.prototype.toJSON = function () {
    return "__CHANNEL__:" + this.id;
  };

  // ---- invoke ----
  var mockHandler = null;

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  function bytesToBase64(value) {
    var bytes = value instanceof ArrayBuffer
      ? new Uint8Array(value)
      : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    var parts = [];
    for (var i = 0; i < bytes.length; i += 0x8000) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return btoa(parts.join(""));
  }

  function invoke(cmd, args, options) {
    if (args === undefined) args = {};
    if (mockHandler) {
      return new NativePromise(function (resolve) { resolve(mockHandler(cmd, args, options)); });
    }
    // The arguments travel in the address: the shell never reads request bodies, since
    // the engine cannot hand it one made from a Blob.
    var contentType;
    var query;
    try {
      var text;
      if (isBytes(args)) {
        contentType = "application/octet-stream";
        text = bytesToBase64(args);
      } else {
        text = jsonStringify(args);
      }
      query = text === undefined ? "" : "?" + encode(text);
    } catch (e) {
      return NativePromise.reject(String(e && e.message ? e.message : e));
    }
    // Refused as the shell refuses a frame that no grant admits, without a request the
    // engine would block.
    if (barred) return NativePromise.reject("Command " + cmd + " not allowed by ACL");
    return new NativePromise(function (resolve, reject) {
      var call = { id: nextCall++, path: encode(cmd) + query, contentType: contentType, resolve: resolve,
        reject: reject, attempt: 0, askedAt: 0, failures: 0, failingSince: 0, done: false, next: null,
        holding: false, startedAt: 0 };
      unsettled[call.id] = call;
      if (queueTail) queueTail.next = call;
      else queueHead = call;
      queueTail = call;
      startCalls();
    });
  }

  // ---- calls: asked until the shell's answer arrives, run by the shell once ----
  // Each call has an id of this document. The engine may end its request while the document
  // stays (window.stop(), a link answered 204, a restart of its network process: then the
  // request may never settle), before the shell got it or after; the call is then asked
  // again under the same id. The shell runs an id once: a repeat joins the running call or
  // gets its kept answer. Each request names the calls settled here, whose answers the
  // shell then lets go.
  //
  // At most MAX_OUT calls are out at a time; the others wait their turn in call order. So
  // what the shell holds for this document stays bounded, however many calls a page makes
  // at once. A call out for LONG_MS no longer holds its place: calls that never answer (or
  // answer late) keep no later call waiting; the shell bounds how many run at once.
  var nextCall = 1;
  var unsettled = create(null);  // by id, those waiting their turn included
  var lowest = 1;  // no call below it is unsettled
  var settledAbove = [];  // settled and not named yet
  var MAX_OUT = 256;
  var LONG_MS = 10000;
  var MAX_NAMED = 32;  // settled ids a request names above the mark: its header stays small
  var out = 0;
  var queueHead = null;  // calls waiting their turn, first to last
  var queueTail = null;
  var ANSWERED_ELSEWHERE = 409;
  var GIVE_UP_MS = 30000;

  function startCalls() {
    while (out < MAX_OUT && queueHead) {
      var call = queueHead;
      queueHead = call.next;
      if (!queueHead) queueTail = null;
      call.next = null;
      call.holding = true;
      call.startedAt = clock();
      out += 1;
      // A call that hands over a channel or a listener must find this document's mailbox open.
      if (mailbox) then(mailbox, asker(call));
      else ask(call);
    }
  }

  function asker(call) {
    return function () { ask(call); };
  }

  // Every id below the mark is settled; settled ids above it are named once, the oldest
  // first and MAX_NAMED at most: the rest go with the next request. (A request the engine
  // drops takes its names along: those answers then go with the mark, or with the shell's
  // own bounds.)
  function settledCalls() {
    while (lowest < nextCall && !(lowest in unsettled)) lowest += 1;
    var text = "" + lowest;
    var named = 0;
    var rest = [];
    for (var i = 0; i < settledAbove.length; i++) {
      var id = settledAbove[i];
      if (id <= lowest) continue;
      if (named < MAX_NAMED) {
        text += " " + id;
        named += 1;
      } else {
        rest[rest.length] = id;
      }
    }
    settledAbove = rest;
    return text;
  }

  function ask(call) {
    if (call.done) return;
    var mine = ++call.attempt;
    call.askedAt = clock();
    watchCalls();
    function failed(error) {
      // Only the latest request of a call says whether it must be asked again.
      if (call.done || mine !== call.attempt) return;
      var now = clock();
      if (!call.failingSince) call.failingSince = now;
      if (now - call.failingSince > GIVE_UP_MS) {
        var reason = String(error && error.message ? error.message : error);
        return settle(call, false, "could not reach the shell: " + reason);
      }
      call.failures += 1;
      var pause = call.failures > 4 ? 500 : (25 << call.failures) >> 2;
      later(function () { if (call.attempt === mine) ask(call); }, pause);
    }
    then(shellRequest(call.path, undefined, call.contentType, call.id), function (response) {
      if (apply(responseStatus, response, []) === ANSWERED_ELSEWHERE) return;
      then(apply(responseText, response, []), function (text) {
        var value = null;
        if (text.length) {
          try {
            value = jsonParse(text);
          } catch (e) {
            value = text;
          }
        }
        settle(call, apply(responseOk, response, []), value);
      }, failed);
    }, failed);
  }

  function settle(call, ok, value) {
    if (call.done) return;
    call.done = true;
    delete unsettled[call.id];
    settledAbove[settledAbove.length] = call.id;
    freePlace(call);
    startCalls();
    if (ok) call.resolve(value);
    else call.reject(value);
  }

  function freePlace(call) {
    if (!call.holding) return;
    call.holding = false;
    out -= 1;
  }

  // A request that never settles (the network process restarted, and a page without a
  // mailbox hears nothing of it) is asked again after 2 seconds, then every 8. One timer
  // looks after every call, a call costs it nothing.
  var watching = false;
  function watchCalls() {
    if (watching) return;
    watching = true;
    later(function () {
      watching = false;
      var now = clock();
      var any = false;
      for (var id in unsettled) {
        var call = unsettled[id];
        if (!call.attempt) continue;
        any = true;
        if (now - call.startedAt >= LONG_MS) freePlace(call);
        if (now - call.askedAt >= (call.attempt > 3 ? 8000 : 2000)) ask(call);
      }
      startCalls();
      if (any) watchCalls();
    }, 1000);
  }

  // The mailbox's open ended: the requests still out may never settle. (A call not asked yet
  // waits for the mailbox.)
  function askAgain() {
    for (var id in unsettled) if (unsettled[id].attempt) ask(unsettled[id]);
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

  // The document's listeners, by handler id, until unlistened: should the shell let the
  // document go while it lives, they listen again.
  var listeners = create(null);

  function listen(event, handler, options) {
    var target = normalizeTarget(options && options.target);
    var handlerId = transformCallback(handler);
    var entry = { event: event, target: target, handler: handlerId, eventId: null, registered: null };
    listeners[handlerId] = entry;
    entry.registered = register(entry);
    return entry.registered.then(
      function () {
        return function () {
          if (listeners[handlerId] === entry) delete listeners[handlerId];
          unregisterCallback(handlerId);
          return unlistenEvent(event, entry.eventId).catch(function () {});
        };
      },
      function (error) {
        if (listeners[handlerId] === entry) delete listeners[handlerId];
        unregisterCallback(handlerId);
        throw error;
      }
    );
  }

  // Registers the listener with the shell; once more when the shell let this document go
  // meanwhile (the shell takes a repeat of a registration as the same one).
  function register(entry) {
    var mine = era;
    return then(invoke("plugin:event|listen", { event: entry.event, target: entry.target, handler: entry.handler }),
      function (eventId) {
        entry.eventId = eventId;
        if (listeners[entry.handler] !== entry) {
          unlistenEvent(entry.event, eventId).catch(function () {});
        } else if (mine !== era) {
          return register(entry);
        }
      });
  }

  // The shell let this document go while it lived: its listeners listen again, and once they
  // do, the page hears which events they may have missed, and when: from the last message it
  // is known to have got until they listened again.
  var missedSince = null;
  function listenAgain() {
    if (missedSince === null) missedSince = heardThrough;
    var missed = [];
    var named = create(null);
    var registered = [];
    for (var handler in listeners) {
      var entry = listeners[handler];
      // One still on its way registers again by itself.
      if (entry.eventId !== null) entry.registered = register(entry);
      registered[registered.length] = entry.registered;
      if (!named[entry.event]) missed[missed.length] = entry.event;
      named[entry.event] = true;
    }
    if (!missed.length) {
      missedSince = null;
      return;
    }
    var mine = era;
    var left = registered.length;
    function listening() {
      // Should the shell let the document go once more meanwhile, that time's notice says it.
      if (--left || mine !== era) return;
      var init = create(null);
      init.detail = { events: missed, since: missedSince, until: clock() };
      missedSince = null;
      apply(dispatchOn, window, [new NativeCustomEvent("shell-missed-events", init)]);
    }
    for (var i = 0; i < registered.length; i++) then(registered[i], listening, listening);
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

  // A window by its label. With options, a new window is made under that label; whether it
  // was made comes to the object's listeners as "shell://created" or "shell://error".
  function Window(label, options) {
    this.label = label;
    if (isOptions(options)) {
      announce(this, invoke("plugin:window|create", { options: creationOptions(label, options) }));
    }
  }

  function isOptions(options) {
    return options !== null && typeof options === "object";
  }
  function labelOf(target) {
    return target !== null && typeof target === "object" ? target.label : target;
  }
  function creationOptions(label, options) {
    var o = Object.assign({}, options, { label: label });
    if (o.parent !== undefined) o.parent = labelOf(o.parent);
    return o;
  }
  function announce(target, sent) {
    sent.then(
      function () { return target.emit("shell://created"); },
      function (error) { return target.emit("shell://error", error); }
    ).catch(function () {});
  }

  // A method that sends one command: "label" is the object's own label, every other key takes
  // the method's next argument (null when left out, so the key is always sent).
  function commandMethod(command, keys) {
    return function () {
      var args = {};
      var next = 0;
      for (var i = 0; i < keys.length; i++) {
        if (keys[i] === "label") {
          args.label = this.label;
        } else {
          var value = arguments[next++];
          args[keys[i]] = value === undefined ? null : value;
        }
      }
      return invoke(command, args);
    };
  }
  function addMethods(prototype, prefix, table) {
    table.forEach(function (entry) {
      prototype[entry[0]] = commandMethod(prefix + entry[1], entry[2]);
    });
  }

  var L = ["label"];
  var LV = ["label", "value"];
  // [method, command, argument keys]. internal_toggle_maximize is the drag regions' own.
  addMethods(Window.prototype, "plugin:window|", [
    ["scaleFactor", "scale_factor", L],
    ["innerPosition", "inner_position", L],
    ["outerPosition", "outer_position", L],
    ["innerSize", "inner_size", L],
    ["outerSize", "outer_size", L],
    ["isFullscreen", "is_fullscreen", L],
    ["isMinimized", "is_minimized", L],
    ["isMaximized", "is_maximized", L],
    ["isFocused", "is_focused", L],
    ["isDecorated", "is_decorated", L],
    ["isResizable", "is_resizable", L],
    ["isMaximizable", "is_maximizable", L],
    ["isMinimizable", "is_minimizable", L],
    ["isClosable", "is_closable", L],
    ["isVisible", "is_visible", L],
    ["isEnabled", "is_enabled", L],
    ["isAlwaysOnTop", "is_always_on_top", L],
    ["title", "title", L],
    ["theme", "theme", L],
    ["activityName", "activity_name", L],
    ["sceneIdentifier", "scene_identifier", L],
    ["center", "center", L],
    ["maximize", "maximize", L],
    ["unmaximize", "unmaximize", L],
    ["toggleMaximize", "toggle_maximize", L],
    ["minimize", "minimize", L],
    ["unminimize", "unminimize", L],
    ["show", "show", L],
    ["hide", "hide", L],
    ["close", "close", L],
    ["destroy", "destroy", L],
    ["setFocus", "set_focus", L],
    ["startDragging", "start_dragging", L],
    ["startResizeDragging", "start_resize_dragging", LV],
    ["requestUserAttention", "request_user_attention", LV],
    ["setTitle", "set_title", LV],
    ["setPosition", "set_position", LV],
    ["setSize", "set_size", LV],
    ["setMinSize", "set_min_size", LV],
    ["setMaxSize", "set_max_size", LV],
    ["setSizeConstraints", "set_size_constraints", LV],
    ["setFullscreen", "set_fullscreen", LV],
    ["setFullscreenOnMonitor", "set_fullscreen_on_monitor", LV],
    ["setSimpleFullscreen", "set_simple_fullscreen", LV],
    ["setDecorations", "set_decorations", LV],
    ["setShadow", "set_shadow", LV],
    ["setEffects", "set_effects", LV],
    ["setBackgroundColor", "set_background_color", LV],
    ["setTheme", "set_theme", LV],
    ["setTitleBarStyle", "set_title_bar_style", LV],
    ["setIcon", "set_icon", LV],
    ["setAlwaysOnTop", "set_always_on_top", LV],
    ["setAlwaysOnBottom", "set_always_on_bottom", LV],
    ["setVisibleOnAllWorkspaces", "set_visible_on_all_workspaces", LV],
    ["setSkipTaskbar", "set_skip_taskbar", LV],
    ["setContentProtected", "set_content_protected", LV],
    ["setEnabled", "set_enabled", LV],
    ["setFocusable", "set_focusable", LV],
    ["setClosable", "set_closable", LV],
    ["setMaximizable", "set_maximizable", LV],
    ["setMinimizable", "set_minimizable", LV],
    ["setResizable", "set_resizable", LV],
    ["setCursorGrab", "set_cursor_grab", LV],
    ["setCursorIcon", "set_cursor_icon", LV],
    ["setCursorPosition", "set_cursor_position", LV],
    ["setCursorVisible", "set_cursor_visible", LV],
    ["setIgnoreCursorEvents", "set_ignore_cursor_events", LV],
    ["setBadgeCount", "set_badge_count", LV],
    ["setBadgeLabel", "set_badge_label", LV],
    ["setOverlayIcon", "set_overlay_icon", LV],
    ["setProgressBar", "set_progress_bar", LV],
  ]);
  ["innerPosition", "outerPosition"].forEach(function (method) {
    var raw = Window.prototype[method];
    Window.prototype[method] = function () {
      return raw.call(this).then(function (p) { return new PhysicalPosition(p); });
    };
  });
  ["innerSize", "outerSize"].forEach(function (method) {
    var raw = Window.prototype[method];
    Window.prototype[method] = function () {
      return raw.call(this).then(function (s) { return new PhysicalSize(s); });
    };
  });
  // Icons travel as an image's id, a path or encoded bytes.
  ["setIcon", "setOverlayIcon"].forEach(function (method) {
    var raw = Window.prototype[method];
    Window.prototype[method] = function (icon) {
      return raw.call(this, imageArg(icon));
    };
  });
  Window.prototype.clearEffects = function () {
    return this.setEffects(null);
  };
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

  // Monitors and the pointer, in physical pixels.
  function Monitor(m) {
    this.name = m.name;
    this.size = new PhysicalSize(m.size);
    this.position = new PhysicalPosition(m.position);
    this.workArea = { position: new PhysicalPosition(m.workArea.position), size: new PhysicalSize(m.workArea.size) };
    this.scaleFactor = m.scaleFactor;
  }
  function monitorOrNull(m) { return m ? new Monitor(m) : null; }
  function currentMonitor() {
    return invoke("plugin:window|current_monitor", { label: metadata.currentWindow.label }).then(monitorOrNull);
  }
  function primaryMonitor() { return invoke("plugin:window|primary_monitor").then(monitorOrNull); }
  function monitorFromPoint(x, y) { return invoke("plugin:window|monitor_from_point", { x: x, y: y }).then(monitorOrNull); }
  function availableMonitors() {
    return invoke("plugin:window|available_monitors").then(function (list) { return list.map(monitorOrNull); });
  }
  function cursorPosition() {
    return invoke("plugin:window|cursor_position").then(function (p) { return new PhysicalPosition(p); });
  }
  Window.prototype.currentMonitor = function () {
    return invoke("plugin:window|current_monitor", { label: this.label }).then(monitorOrNull);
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
  // A web view in a window (a Window or its label). With options, a new web view is made
  // there under the label, announced as a new window is.
  function Webview(window, label, options) {
    this.windowLabel = labelOf(window);
    this.label = label;
    this.window = new Window(this.windowLabel);
    if (isOptions(options)) {
      announce(this, invoke("plugin:webview|create_webview", {
        windowLabel: this.windowLabel,
        options: Object.assign({}, options, { label: label }),
      }));
    }
  }
  // [method, command, argument keys]
  addMethods(Webview.prototype, "plugin:webview|", [
    ["position", "webview_position", L],
    ["size", "webview_size", L],
    ["close", "webview_close", L],
    ["setSize", "set_webview_size", LV],
    ["setPosition", "set_webview_position", LV],
    ["setFocus", "set_webview_focus", L],
    ["setAutoResize", "set_webview_auto_resize", LV],
    ["hide", "webview_hide", L],
    ["show", "webview_show", L],
    ["setZoom", "set_webview_zoom", LV],
    ["reparent", "reparent", ["label", "window"]],
    ["clearAllBrowsingData", "clear_all_browsing_data", []],
    ["setBackgroundColor", "set_webview_background_color", LV],
  ]);
  (function () {
    var position = Webview.prototype.position;
    var size = Webview.prototype.size;
    var reparent = Webview.prototype.reparent;
    Webview.prototype.position = function () {
      return position.call(this).then(function (p) { return new PhysicalPosition(p); });
    };
    Webview.prototype.size = function () {
      return size.call(this).then(function (s) { return new PhysicalSize(s); });
    };
    Webview.prototype.reparent = function (window) {
      return reparent.call(this, labelOf(window));
    };
  })();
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

  // A web view and its window under one label: the window's methods, then the view's. With
  // options, both are made, announced as a new window is.
  function WebviewWindow(label, options) {
    Window.call(this, label);
    this.windowLabel = label;
    if (isOptions(options)) {
      announce(this, invoke("plugin:webview|create_webview_window", { options: creationOptions(label, options) }));
    }
  }
  WebviewWindow.prototype = Object.create(Window.prototype);
  WebviewWindow.prototype.constructor = WebviewWindow;
  Object.getOwnPropertyNames(Webview.prototype).forEach(function (name) {
    if (!(name in WebviewWindow.prototype)) WebviewWindow.prototype[name] = Webview.prototype[name];
  });
  // The window's background first, so no other colour shows while the view repaints.
  WebviewWindow.prototype.setBackgroundColor = function (color) {
    var self = this;
    return Window.prototype.setBackgroundColor.call(this, color).then(function () {
      return Webview.prototype.setBackgroundColor.call(self, color);
    });
  };
  function getCurrentWebviewWindow() {
    return new WebviewWindow(metadata.currentWebview.label);
  }

  // ---- app ----
  var app = {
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
    exit: function (code) {
      return invoke("plugin:app|exit", { code: code === undefined ? 0 : code });
    },
    defaultWindowIcon: function () {
      return invoke("plugin:app|default_window_icon").then(function (rid) {
        return rid === null ? null : new Image(rid);
      });
    },
  };
  // [method, command, argument keys]
  addMethods(app, "plugin:app|", [
    ["getVersion", "version", []],
    ["getName", "name", []],
    ["getIdentifier", "identifier", []],
    ["getShellVersion", "shell_version", []],
    ["getBundleType", "bundle_type", []],
    ["supportsMultipleWindows", "supports_multiple_windows", []],
    ["show", "app_show", []],
    ["hide", "app_hide", []],
    ["setTheme", "set_app_theme", ["theme"]],
    ["setDockVisibility", "set_dock_visibility", ["visible"]],
    ["fetchDataStoreIdentifiers", "fetch_data_store_identifiers", []],
    ["removeDataStore", "remove_data_store", ["uuid"]],
  ]);

  // ---- path ----
  var BaseDirectory = Object.freeze({
    Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Document: 6, Download: 7, Picture: 8,
    Public: 9, Video: 10, Resource: 11, Temp: 12, AppConfig: 13, AppData: 14, AppLocalData: 15,
    AppCache: 16, AppLog: 17, Desktop: 18, Executable: 19, Font: 20, Home: 21, Runtime: 22,
    Template: 23,
  });
  function resolveDirectory(directory, p) {
    var args = { directory: directory };
    if (p !== undefined) args.path = p;
    return invoke("plugin:path|resolve_directory", args);
  }
  var path = {
    BaseDirectory: BaseDirectory,
    sep: "/",
    delimiter: ":",
    join: function () { return invoke("plugin:path|join", { paths: Array.prototype.slice.call(arguments) }); },
    resolve: function () { return invoke("plugin:path|resolve", { paths: Array.prototype.slice.call(arguments) }); },
    normalize: function (p) { return invoke("plugin:path|normalize", { path: p }); },
    dirname: function (p) { return invoke("plugin:path|dirname", { path: p }); },
    extname: function (p) { return invoke("plugin:path|extname", { path: p }); },
    basename: function (p, ext) {
      var args = { path: p };
      if (ext !== undefined) args.ext = ext;
      return invoke("plugin:path|basename", args);
    },
    isAbsolute: function (p) { return invoke("plugin:path|is_absolute", { path: p }); },
    resolveDirectory: resolveDirectory,
  };
  // appDataDir(), homeDir(), tempDir(), ...: one function per base directory.
  Object.keys(BaseDirectory).forEach(function (name) {
    var fn = name.charAt(0).toLowerCase() + name.slice(1) + "Dir";
    path[fn] = function () { return resolveDirectory(BaseDirectory[name]); };
  });

  // ---- image ----
  function Image(rid) {
    Resource.call(this, rid);
  }
  Image.prototype = Object.create(Resource.prototype);
  Image.prototype.constructor = Image;
  function byteList(bytes) {
    if (bytes instanceof ArrayBuffer) bytes = new Uint8Array(bytes);
    return Array.from(bytes);
  }
  Image.new = function (rgba, width, height) {
    return invoke("plugin:image|new", { rgba: byteList(rgba), width: width, height: height }).then(function (rid) {
      return new Image(rid);
    });
  };
  Image.fromBytes = function (bytes) {
    return invoke("plugin:image|from_bytes", { bytes: byteList(bytes) }).then(function (rid) {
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
  // An image argument on the wire: an Image's id, a path, or encoded bytes.
  function imageArg(image) {
    if (image === undefined || image === null) return null;
    if (image instanceof Image) return image.rid;
    if (typeof image === "string" || typeof image === "number") return image;
    if (image instanceof ArrayBuffer || ArrayBuffer.isView(image) || Array.isArray(image)) return byteList(image);
    return image;
  }

  // ---- menu: native menus kept by the shell; each entry is a resource ----
  function menuOptions(options) {
    var o = Object.assign({}, options || {});
    if (typeof o.action === "function") {
      o.handler = new Channel(o.action);
      delete o.action;
    }
    if (o.icon !== undefined) o.icon = imageArg(o.icon);
    if (Array.isArray(o.items)) o.items = o.items.map(menuItemArg);
    return o;
  }
  function menuItemArg(item) {
    if (item instanceof MenuItemBase) return [item.rid, item.kind];
    return menuOptions(item);
  }
  function MenuItemBase(rid, id, kind) {
    Resource.call(this, rid);
    this.id = id;
    this.kind = kind;
  }
  MenuItemBase.prototype = Object.create(Resource.prototype);
  function menuCall(name, self, extra) {
    return invoke("plugin:menu|" + name, Object.assign({ rid: self.rid, kind: self.kind }, extra || {}));
  }
  function entryFrom(triple) {
    if (!triple) return null;
    var Kinds = { Menu: Menu, Submenu: Submenu, MenuItem: MenuItem, Check: CheckMenuItem, Icon: IconMenuItem,
      Predefined: PredefinedMenuItem };
    var K = Kinds[triple[2]] || MenuItem;
    return new K(triple[0], triple[1]);
  }
  function makeKind(kind) {
    function Kind(rid, id) { MenuItemBase.call(this, rid, id, kind); }
    Kind.prototype = Object.create(MenuItemBase.prototype);
    Kind.prototype.constructor = Kind;
    Kind.new = function (options) {
      var o = menuOptions(options);
      var handler = o.handler;
      delete o.handler;
      var args = { kind: kind, options: o };
      if (handler) args.handler = handler;
      return invoke("plugin:menu|new", args).then(function (r) { return new Kind(r[0], r[1]); });
    };
    return Kind;
  }
  var Menu = makeKind("Menu");
  var Submenu = makeKind("Submenu");
  var MenuItem = makeKind("MenuItem");
  var CheckMenuItem = makeKind("Check");
  var IconMenuItem = makeKind("Icon");
  var PredefinedMenuItem = makeKind("Predefined");
  Menu.default = function () {
    return invoke("plugin:menu|create_default").then(function (r) { return new Menu(r[0], r[1]); });
  };
  var containerMethods = {
    append: function (items) {
      return menuCall("append", this, { items: [].concat(items).map(menuItemArg) });
    },
    prepend: function (items) {
      return menuCall("prepend", this, { items: [].concat(items).map(menuItemArg) });
    },
    insert: function (items, position) {
      return menuCall("insert", this, { items: [].concat(items).map(menuItemArg), position: position });
    },
    remove: function (item) { return menuCall("remove", this, { item: [item.rid, item.kind] }); },
    removeAt: function (position) { return menuCall("remove_at", this, { position: position }).then(entryFrom); },
    items: function () {
      return menuCall("items", this).then(function (list) { return list.map(entryFrom); });
    },
    get: function (id) { return menuCall("get", this, { id: id }).then(entryFrom); },
    popup: function (at, window) {
      var label = window ? (typeof window === "string" ? window : window.label) : null;
      return menuCall("popup", this, { window: label, at: at || null });
    },
  };
  var entryMethods = {
    text: function () { return menuCall("text", this); },
    setText: function (text) { return menuCall("set_text", this, { text: text }); },
    isEnabled: function () { return menuCall("is_enabled", this); },
    setEnabled: function (enabled) { return menuCall("set_enabled", this, { enabled: enabled }); },
    setAccelerator: function (a) { return menuCall("set_accelerator", this, { accelerator: a }); },
  };
  [Menu, Submenu].forEach(function (K) { Object.assign(K.prototype, containerMethods); });
  [Submenu, MenuItem, CheckMenuItem, IconMenuItem, PredefinedMenuItem].forEach(function (K) {
    Object.assign(K.prototype, entryMethods);
  });
  Menu.prototype.setAsAppMenu = function () {
    return invoke("plugin:menu|set_as_app_menu", { rid: this.rid }).then(function (r) {
      return r ? new Menu(r[0], r[1]) : null;
    });
  };
  Menu.prototype.setAsWindowMenu = function (window) {
    var label = window ? (typeof window === "string" ? window : window.label) : null;
    return invoke("plugin:menu|set_as_window_menu", { rid: this.rid, window: label }).then(function (r) {
      return r ? new Menu(r[0], r[1]) : null;
    });
  };
  Submenu.prototype.setAsWindowsMenuForNSApp = function () {
    return invoke("plugin:menu|set_as_windows_menu_for_nsapp", { rid: this.rid });
  };
  Submenu.prototype.setAsHelpMenuForNSApp = function () {
    return invoke("plugin:menu|set_as_help_menu_for_nsapp", { rid: this.rid });
  };
  CheckMenuItem.prototype.isChecked = function () { return menuCall("is_checked", this); };
  CheckMenuItem.prototype.setChecked = function (c) { return menuCall("set_checked", this, { checked: c }); };
  IconMenuItem.prototype.setIcon = function (icon) { return menuCall("set_icon", this, { icon: imageArg(icon) }); };
  var menu = {
    Menu: Menu,
    Submenu: Submenu,
    MenuItem: MenuItem,
    CheckMenuItem: CheckMenuItem,
    IconMenuItem: IconMenuItem,
    PredefinedMenuItem: PredefinedMenuItem,
  };

  // ---- tray: tray icons of the page ----
  function TrayIcon(rid, id) {
    Resource.call(this, rid);
    this.id = id;
  }
  TrayIcon.prototype = Object.create(Resource.prototype);
  TrayIcon.prototype.constructor = TrayIcon;
  TrayIcon.new = function (options) {
    var o = Object.assign({}, options || {});
    var args = {};
    if (typeof o.action === "function") args.handler = new Channel(o.action);
    delete o.action;
    if (o.icon !== undefined) o.icon = imageArg(o.icon);
    if (o.menu) o.menu = [o.menu.rid, o.menu.kind];
    args.options = o;
    return invoke("plugin:tray|new", args).then(function (r) { return new TrayIcon(r[0], r[1]); });
  };
  TrayIcon.getById = function (id) {
    return invoke("plugin:tray|get_by_id", { id: id }).then(function (rid) {
      return rid === null ? null : new TrayIcon(rid, id);
    });
  };
  TrayIcon.removeById = function (id) { return invoke("plugin:tray|remove_by_id", { id: id }); };
  function trayCall(name, extra) {
    return function (value) {
      var args = { rid: this.rid };
      args[extra] = value === undefined ? null : value;
      return invoke("plugin:tray|" + name, args);
    };
  }
  TrayIcon.prototype.setTooltip = trayCall("set_tooltip", "tooltip");
  TrayIcon.prototype.setTitle = trayCall("set_title", "title");
  TrayIcon.prototype.setVisible = trayCall("set_visible", "visible");
  TrayIcon.prototype.setTempDirPath = trayCall("set_temp_dir_path", "path");
  TrayIcon.prototype.setIconAsTemplate = trayCall("set_icon_as_template", "asTemplate");
  TrayIcon.prototype.setShowMenuOnLeftClick = trayCall("set_show_menu_on_left_click", "onLeft");
  TrayIcon.prototype.setIcon = function (icon) {
    return invoke("plugin:tray|set_icon", { rid: this.rid, icon: imageArg(icon) });
  };
  TrayIcon.prototype.setIconWithAsTemplate = function (icon, asTemplate) {
    return invoke("plugin:tray|set_icon_with_as_template", {
      rid: this.rid, icon: imageArg(icon), asTemplate: !!asTemplate,
    });
  };
  TrayIcon.prototype.setMenu = function (m) {
    return invoke("plugin:tray|set_menu", { rid: this.rid, menu: m ? [m.rid, m.kind] : null });
  };
  var tray = { TrayIcon: TrayIcon };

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
      currentMonitor: currentMonitor,
      primaryMonitor: primaryMonitor,
      monitorFromPoint: monitorFromPoint,
      availableMonitors: availableMonitors,
      cursorPosition: cursorPosition,
    }),
  };
  // Later scripts add their namespaces (log, notification, updater) as properties.
  Object.defineProperty(window, "__SHELL__", { value: shell, writable: false, configurable: false, enumerable: true });
})();
