'''A desktop's StatusNotifierWatcher as a dbusmock template, for the app's
tests: the service through which a panel's tray learns of the items to show.
It says that a host (a tray) is registered, keeps every item that registers in
RegisteredStatusNotifierItems and announces it, as a panel's watcher does; it
shows nothing. Load it with `python3 -m dbusmock --session -t` and this file.
'''

import dbus

BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'
SYSTEM_BUS = False


def load(mock, _parameters):
    mock.AddProperties(MAIN_IFACE, {
        'RegisteredStatusNotifierItems': dbus.Array([], signature='s'),
        'IsStatusNotifierHostRegistered': dbus.Boolean(True),
        'ProtocolVersion': dbus.Int32(0),
    })
    mock.AddMethods(MAIN_IFACE, [
        # An item names its service (or, from some toolkits, its path on the
        # caller's connection); the tray reaches it through that name.
        ('RegisterStatusNotifierItem', 's', '',
         'iface = "org.kde.StatusNotifierWatcher"\n'
         'items = self.props[iface]["RegisteredStatusNotifierItems"]\n'
         'if args[0] not in items:\n'
         '    items.append(args[0])\n'
         '    self.EmitSignal(iface, "StatusNotifierItemRegistered", "s", [args[0]])\n'),
        ('RegisterStatusNotifierHost', 's', '', ''),
    ])
