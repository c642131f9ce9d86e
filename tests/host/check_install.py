#!/usr/bin/python3
"""Installs a build tree into a fresh prefix and checks what GNOME's location
agent needs: the helper, and a desktop file under its desktop id that GLib
loads (its Exec naming the installed helper) and that menus leave out.

  check_install.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile

DESKTOP_ID = 'com.tovenlabs.zelto.meetinghelper.desktop'

# What GLib makes of the desktop id, as the agent asks for it.
LOOK_UP = '''
import sys
from gi.repository import Gio
app = Gio.DesktopAppInfo.new(sys.argv[1])
if app is None:
    print('none')
else:
    print(app.get_executable(), app.get_nodisplay(), app.should_show(), app.get_name())
'''


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix='zelto-install-') as prefix:
        subprocess.run(['cmake', '--install', build, '--prefix', prefix], check=True,
                       stdout=subprocess.DEVNULL)
        helper = os.path.join(prefix, 'bin', 'zelto-helper')
        if not os.access(helper, os.X_OK):
            sys.exit('no executable helper at ' + helper)
        env = {'PATH': '/usr/bin:/bin', 'XDG_DATA_DIRS': os.path.join(prefix, 'share'),
               'XDG_DATA_HOME': os.path.join(prefix, 'nowhere')}
        found = subprocess.run(['/usr/bin/python3', '-c', LOOK_UP, DESKTOP_ID], env=env, check=True,
                               capture_output=True, text=True).stdout.strip()
        expected = f'{helper} True False Zelto Meeting Helper'
        if found != expected:
            sys.exit(f'the desktop file reads "{found}", not "{expected}"')


if __name__ == '__main__':
    main()
