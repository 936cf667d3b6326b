// __SHELL__.updater: look for, download and install an update of the program.
(function () {
  'use strict';
  var shell = window.__SHELL__;
  if (typeof shell !== 'object' || shell === null) return;

  function invoke(command, args) {
    return shell.core.invoke('plugin:updater|' + command, args);
  }

  var updater = {
    check: function (options) {
      return invoke('check', options || {});
    }
  };
  Object.defineProperty(shell, 'updater', { value: updater, enumerable: true, configurable: true });
})();
