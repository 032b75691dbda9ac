#!/usr/bin/python3
"""The desktop's inhibit services on a private session bus, for the Linux
backend's tests: the portal's Inhibit, the session's power-management inhibit
and the screen saver's, each offered when named on the command line
("portal", "power", "screensaver"). As the real services do, an inhibit ends
when it is released or when the connection that took it leaves the bus. The
test reads what is held through org.zuvo.Test.Held at /test.
"""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()

held = {}  # cookie -> (service, what, reason, sender)
last = [0]
requests = {}  # cookie -> portal request object


def take(service, what, reason, sender):
    last[0] += 1
    held[last[0]] = (service, what, reason, sender)
    return last[0]


def drop(cookie):
    held.pop(cookie, None)
    request = requests.pop(cookie, None)
    if request is not None:
        request.remove_from_connection()


def owner_changed(name, old, new):
    if old and not new:
        for cookie in [c for c, v in held.items() if v[3] == name]:
            drop(cookie)


bus.add_signal_receiver(owner_changed, 'NameOwnerChanged', 'org.freedesktop.DBus', 'org.freedesktop.DBus',
                        '/org/freedesktop/DBus')


class Request(dbus.service.Object):
    def __init__(self, path, cookie):
        super().__init__(bus, path)
        self.cookie = cookie

    @dbus.service.method('org.freedesktop.portal.Request', in_signature='', out_signature='')
    def Close(self):
        drop(self.cookie)


class Portal(dbus.service.Object):
    @dbus.service.method('org.freedesktop.portal.Inhibit', in_signature='sua{sv}', out_signature='o',
                         sender_keyword='sender')
    def Inhibit(self, _window, flags, options, sender):
        cookie = take('portal', str(int(flags)), str(options.get('reason', '')), sender)
        path = f'/org/freedesktop/portal/desktop/request/{cookie}'
        requests[cookie] = Request(path, cookie)
        return dbus.ObjectPath(path)


class PowerManagement(dbus.service.Object):
    @dbus.service.method('org.freedesktop.PowerManagement.Inhibit', in_signature='ss', out_signature='u',
                         sender_keyword='sender')
    def Inhibit(self, who, reason, sender):
        return dbus.UInt32(take('power', who, reason, sender))

    @dbus.service.method('org.freedesktop.PowerManagement.Inhibit', in_signature='u', out_signature='')
    def UnInhibit(self, cookie):
        drop(int(cookie))


class ScreenSaver(dbus.service.Object):
    @dbus.service.method('org.freedesktop.ScreenSaver', in_signature='ss', out_signature='u',
                         sender_keyword='sender')
    def Inhibit(self, who, reason, sender):
        return dbus.UInt32(take('screensaver', who, reason, sender))

    @dbus.service.method('org.freedesktop.ScreenSaver', in_signature='u', out_signature='')
    def UnInhibit(self, cookie):
        drop(int(cookie))


class Test(dbus.service.Object):
    @dbus.service.method('org.zuvo.Test', in_signature='', out_signature='a(sss)')
    def Held(self):
        return [(v[0], v[1], v[2]) for v in held.values()]


services = {
    'portal': ('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop', Portal),
    'power': ('org.freedesktop.PowerManagement', '/org/freedesktop/PowerManagement/Inhibit', PowerManagement),
    'screensaver': ('org.freedesktop.ScreenSaver', '/org/freedesktop/ScreenSaver', ScreenSaver),
}
kept = [Test(bus, '/test')]
for arg in sys.argv[1:]:
    name, path, cls = services[arg]
    kept.append(cls(bus, path))
    kept.append(dbus.service.BusName(name, bus))
# Last, so that a test that sees this name sees every service.
kept.append(dbus.service.BusName('org.zuvo.Test', bus))
GLib.MainLoop().run()
