// __SHELL__.notification: desktop notifications for the page.
(function () {
  'use strict';
  var shell = window.__SHELL__;
  if (typeof shell !== 'object' || shell === null) return;

  function invoke(command, args) {
    return shell.core.invoke('plugin:notification|' + command, args);
  }

  var notification = {
    isPermissionGranted: function () {
      return invoke('is_permission_granted');
    },
    requestPermission: function () {
      return invoke('request_permission');
    },
    sendNotification: function (options) {
      var body = typeof options === 'string' ? { title: options } : options;
      return invoke('notify', { options: body });
    }
  };
  Object.defineProperty(shell, 'notification', { value: notification, enumerable: true, configurable: true });
})();
