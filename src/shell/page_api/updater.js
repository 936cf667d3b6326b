// __SHELL__.updater: look for, download and install an update of the program.
(function () {
  'use strict';
  var shell = window.__SHELL__;
  if (typeof shell !== 'object' || shell === null) return;

  function invoke(command, args) {
    return shell.core.invoke('plugin:updater|' + command, args);
  }

  // Progress of a download: {event: "Started", data: {contentLength}}, then
  // {event: "Progress", data: {chunkLength}} for each chunk, then {event: "Finished"}.
  function progressChannel(onEvent) {
    return new shell.core.Channel(function (message) {
      if (typeof onEvent === 'function') onEvent(message);
    });
  }

  function callOptions(options) {
    var args = {};
    if (options && options.headers) args.headers = options.headers;
    if (options && options.timeout !== undefined) args.timeout = options.timeout;
    return args;
  }

  function Update(metadata) {
    this.available = true;
    this.rid = metadata.rid;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date;
    this.body = metadata.body;
    this.rawJson = metadata.rawJson;
  }
  // Downloads and verifies the update; install() then puts it in place.
  Update.prototype.download = function (onEvent, options) {
    var args = callOptions(options);
    args.rid = this.rid;
    args.onEvent = progressChannel(onEvent);
    return invoke('download', args);
  };
  Update.prototype.install = function () {
    return invoke('install', { rid: this.rid });
  };
  Update.prototype.downloadAndInstall = function (onEvent, options) {
    var args = callOptions(options);
    args.rid = this.rid;
    args.onEvent = progressChannel(onEvent);
    return invoke('download_and_install', args);
  };

  var updater = {
    // Resolves with an Update, or null when the running version is the newest.
    check: function (options) {
      return invoke('check', callOptions(options)).then(function (metadata) {
        return metadata ? new Update(metadata) : null;
      });
    },
    Update: Update
  };
  Object.defineProperty(shell, 'updater', { value: updater, enumerable: true, configurable: true });
})();
