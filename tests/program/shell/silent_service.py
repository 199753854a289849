"""A D-Bus service that takes every call and never answers: a hung keyring or notification daemon.
   silent_service.py <bus name>
Prints "ready" once it owns the name, then "call <interface>.<member>" for each call it holds."""
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
from gi.repository import GLib

NAME = sys.argv[1]
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
held = []  # kept, so that no call is ever answered or dropped


def hold(_connection, message):
    if message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL or message.get_interface() == 'org.freedesktop.DBus':
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    held.append(message)
    print(f'call {message.get_interface()}.{message.get_member()}', flush=True)
    return dbus.lowlevel.HANDLER_RESULT_HANDLED


bus.add_message_filter(hold)
if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
    sys.exit(f'{NAME} is taken')
print('ready', flush=True)
GLib.MainLoop().run()
