#!/usr/bin/python3
"""A stand-in GeoClue2 on the system bus, for the tests of the real location.

Its manager hands out clients; a started client gets one location after a
moment. --deny: the agent refuses every client. --no-fix: a started client
never gets a location. --record FILE: each start writes the client's desktop
id and requested accuracy level there ("ID LEVEL").
"""
import argparse
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS = 'org.freedesktop.GeoClue2'
MANAGER = 'org.freedesktop.GeoClue2.Manager'
CLIENT = 'org.freedesktop.GeoClue2.Client'
LOCATION = 'org.freedesktop.GeoClue2.Location'
PROPS = 'org.freedesktop.DBus.Properties'


class Error(dbus.exceptions.DBusException):
    def __init__(self, name, message):
        super().__init__(message, name=name)


class Object(dbus.service.Object):
    """An object with properties of one interface."""

    def __init__(self, bus, path, interface, props):
        super().__init__(bus, path)
        self.interface = interface
        self.props = props

    @dbus.service.method(PROPS, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return self.props[name]

    @dbus.service.method(PROPS, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return dbus.Dictionary(self.props, signature='sv')

    @dbus.service.method(PROPS, in_signature='ssv')
    def Set(self, interface, name, value):
        if name not in self.props:
            raise Error('org.freedesktop.DBus.Error.InvalidArgs', 'no property ' + name)
        self.props[name] = value


class Client(Object):
    def __init__(self, bus, path, args):
        super().__init__(bus, path, CLIENT, {
            'Location': dbus.ObjectPath('/'), 'DistanceThreshold': dbus.UInt32(0),
            'TimeThreshold': dbus.UInt32(0), 'DesktopId': '', 'RequestedAccuracyLevel': dbus.UInt32(0),
            'Active': False})
        self.bus = bus
        self.args = args

    @dbus.service.method(CLIENT)
    def Start(self):
        if self.args.record:
            with open(self.args.record, 'w') as f:
                f.write(f"{self.props['DesktopId']} {int(self.props['RequestedAccuracyLevel'])}\n")
        if not self.props['DesktopId'] or self.args.deny:
            raise Error('org.freedesktop.DBus.Error.AccessDenied', "'%s' disallowed" % self.props['DesktopId'])
        self.props['Active'] = True
        if not self.args.no_fix:
            GLib.timeout_add(200, self.locate)

    @dbus.service.method(CLIENT)
    def Stop(self):
        self.props['Active'] = False

    @dbus.service.signal(CLIENT, signature='oo')
    def LocationUpdated(self, old, new):
        pass

    def locate(self):
        path = self.__dbus_object_path__ + '/Location'
        now = time.time()
        Object(self.bus, path, LOCATION, {
            'Latitude': dbus.Double(self.args.latitude), 'Longitude': dbus.Double(self.args.longitude),
            'Accuracy': dbus.Double(self.args.accuracy), 'Altitude': dbus.Double(-1.7976931348623157e308),
            'Speed': dbus.Double(-1), 'Heading': dbus.Double(-1), 'Description': '',
            'Timestamp': dbus.Struct((dbus.UInt64(int(now)), dbus.UInt64(int(now * 1e6) % 1000000)),
                                     signature='tt')})
        self.props['Location'] = dbus.ObjectPath(path)
        self.LocationUpdated(dbus.ObjectPath('/'), dbus.ObjectPath(path))
        return False


class Manager(Object):
    def __init__(self, bus, args):
        super().__init__(bus, '/org/freedesktop/GeoClue2/Manager', MANAGER,
                         {'InUse': False, 'AvailableAccuracyLevel': dbus.UInt32(8)})
        self.bus = bus
        self.args = args
        self.clients = []

    @dbus.service.method(MANAGER, out_signature='o')
    def GetClient(self):
        path = '/org/freedesktop/GeoClue2/Client/%d' % (len(self.clients) + 1)
        self.clients.append(Client(self.bus, path, self.args))
        return dbus.ObjectPath(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--deny', action='store_true')
    parser.add_argument('--no-fix', action='store_true')
    parser.add_argument('--record')
    parser.add_argument('--latitude', type=float, default=52.3676)
    parser.add_argument('--longitude', type=float, default=4.9041)
    parser.add_argument('--accuracy', type=float, default=65)
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    name = dbus.service.BusName(BUS, bus)
    manager = Manager(bus, args)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del name, manager


if __name__ == '__main__':
    main()
