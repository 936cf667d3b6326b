// __SHELL__.notification: desktop notifications for the page.
(function () {
  'use strict';
  var shell = window.__SHELL__;
  if (typeof shell !== 'object' || shell === null) return;

  function invoke(command, args) {
    return shell.core.invoke('plugin:notification|' + command, args);
  }

  // A native event for the page ("notification", "actionPerformed") until unregistered.
  function addPluginListener(event, handler) {
    var channel = new shell.core.Channel(handler);
    return invoke('register_listener', { event: event, handler: channel }).then(function () {
      return {
        unregister: function () {
          return invoke('remove_listener', { event: event, channelId: channel.id });
        }
      };
    });
  }

  function options(value) {
    return typeof value === 'string' ? { title: value } : value;
  }

  var notification = {
    isPermissionGranted: function () {
      return invoke('is_permission_granted');
    },
    requestPermission: function () {
      return invoke('request_permission');
    },
    checkPermissions: function () {
      return invoke('check_permissions');
    },
    permissionState: function () {
      return invoke('permission_state');
    },
    sendNotification: function (value) {
      return invoke('notify', { options: options(value) });
    },
    // Answers the notification's id.
    show: function (value) {
      return invoke('show', { options: options(value) });
    },
    batch: function (list) {
      return invoke('batch', { notifications: (list || []).map(options) });
    },
    registerActionTypes: function (types) {
      return invoke('register_action_types', { types: types });
    },
    active: function () {
      return invoke('get_active');
    },
    removeActive: function (list) {
      return invoke('remove_active', { notifications: list });
    },
    removeAllActive: function () {
      return invoke('get_active').then(function (list) {
        return invoke('remove_active', { notifications: list });
      });
    },
    pending: function () {
      return invoke('get_pending');
    },
    cancel: function (ids) {
      return invoke('cancel', { notifications: ids });
    },
    createChannel: function (channel) {
      return invoke('create_channel', channel || {});
    },
    removeChannel: function (id) {
      return invoke('delete_channel', { id: id });
    },
    channels: function () {
      return invoke('list_channels');
    },
    onNotificationReceived: function (handler) {
      return addPluginListener('notification', handler);
    },
    onAction: function (handler) {
      return addPluginListener('actionPerformed', handler);
    }
  };
  Object.defineProperty(shell, 'notification', { value: notification, enumerable: true, configurable: true });
})();
