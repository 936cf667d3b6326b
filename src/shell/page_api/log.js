// __SHELL__.log: write to the program's log from the page.
(function () {
  'use strict';
  var shell = window.__SHELL__;
  if (typeof shell !== 'object' || shell === null) return;

  function logger(level) {
    return function (message, options) {
      var args = { level: level, message: String(message) };
      if (options && options.file) args.file = String(options.file);
      if (options && options.line) args.line = Number(options.line);
      if (options && options.keyValues) args.keyValues = options.keyValues;
      return shell.core.invoke('plugin:log|log', args);
    };
  }

  var log = {
    trace: logger(1),
    debug: logger(2),
    info: logger(3),
    warn: logger(4),
    error: logger(5)
  };
  Object.defineProperty(shell, 'log', { value: log, enumerable: true, configurable: true });
})();
