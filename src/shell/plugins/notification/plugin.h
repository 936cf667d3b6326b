#pragma once
// The notification plugin "notification": the commands behind __SHELL__.notification.
//
//   is_permission_granted, request_permission, permission_state, check_permissions
//       desktop notifications need no permission: true / "granted"
//   notify {options}, show {options} (answers the id), batch {notifications: [options]}
//       options: title (required), body, icon, id, actionTypeId, silent, sound
//   get_active, remove_active {notifications: [id | {id}]}
//       the notifications this program showed that the server still shows
//   register_action_types {types: [{id, actions: [{id, title}]}]}
//   register_listener {event, handler: channel}, remove_listener {event, channelId}
//       events: "notification" (shown), "actionPerformed" ({actionId, notification})
//   get_pending, cancel, create_channel, delete_channel, list_channels
//       no desktop counterpart: an error naming the command
//
// Everything runs on the loop thread; the server answers through the GLib main context.

#include <functional>
#include <memory>

#include "base/result.h"
#include "shell/core/invoke.h"
#include "shell/core/plugin.h"
#include "shell/plugins/notification/server.h"

namespace shell::notification {

inline constexpr const char* kPluginName = "notification";

using ServerFactory = std::function<std::unique_ptr<NotificationServer>()>;

// The plugin on the session bus's notification server. A plugin the shell refuses ends in
// the panic "valid plugin".
Plugin init_notification_plugin();
// The same plugin on another server (tests).
Plugin build_notification_plugin(ServerFactory make_server);

}  // namespace shell::notification
