// The mailbox collector: the one script of the shell's own script world, the only world in
// which the shell's mailbox handler exists. Page scripts cannot post to it; the page API
// asks this script to collect for its document, which is all anything can ask of it: it
// collects with a key of its own, for this document alone.
//
// It meets the page API at the start of the document, before any page code runs: the page
// API hands over a node that never enters the document, and the two speak only through
// events on it, texts both ways (what crosses between script worlds).
(function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.shellMailbox;
  if (!port || typeof port.postMessage !== "function") return;

  var key = (function () {
    var bytes = crypto.getRandomValues(new Uint8Array(16));
    var hex = "";
    for (var i = 0; i < bytes.length; i++) hex += (bytes[i] < 16 ? "0" : "") + bytes[i].toString(16);
    return hex;
  })();
  // The origins of the documents around this one, nearest first: the shell judges by them
  // whether a stranger placed it.
  var around = [];
  var ancestors = location.ancestorOrigins;
  if (ancestors) for (var i = 0; i < ancestors.length; i++) {
    if (around.indexOf(ancestors[i]) < 0) around.push(ancestors[i]);
  }
  if (!around.length && window.top !== window) around.push("null");
  // The open's header stays small: so many origins around are a stranger's doing, and
  // "null" (no granted origin) says so.
  if (around.join(" ").length > 1024) around = ["null"];

  // The address prefixes of the frames that may reach the shell at all (the engine blocks
  // the others' requests), filled in by the shell; null when every frame may.
  var granted = null /* granted frames */;
  var barred = !!granted && !granted.some(function (prefix) { return new RegExp(prefix, "i").test(location.href); });

  var link = null;
  var asked = false;

  function answer(type, text) {
    link.dispatchEvent(new CustomEvent(type, { detail: text }));
  }

  function pair(event) {
    if (link || !(event.relatedTarget instanceof Node)) return;
    link = event.relatedTarget;
    document.removeEventListener("shell-page-api", pair);
    link.addEventListener("shell-collect", collect);
    // A frame that cannot reach the shell says so instead: its page API refuses at once.
    answer("shell-collector-key", barred ? "barred" : [key].concat(around).join(" "));
  }

  // The page API names the last batch it took; nothing else passes.
  function collect(event) {
    var taken = event.detail;
    if (typeof taken !== "string" || !/^[0-9]{1,15}$/.test(taken)) return;
    asked = true;
    port.postMessage("collect " + key + " " + taken).then(
      function (batch) { answer("shell-batch", String(batch)); },
      function (error) { answer("shell-refused", String(error && error.message ? error.message : error)); });
  }

  // A document that goes says so, so that its senders learn at once. Only the engine's own
  // pagehide counts: one that page code dispatches is not trusted, here as in its world.
  window.addEventListener("pagehide", function (event) {
    if (asked && event.isTrusted) port.postMessage("leave " + key).then(null, function () {});
  });

  document.addEventListener("shell-page-api", pair);
  document.dispatchEvent(new Event("shell-collector"));
})();
