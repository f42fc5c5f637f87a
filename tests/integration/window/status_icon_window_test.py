#!/usr/bin/python3
"""The window beside the status icon, under a virtual X server (xvfb-run -a).

  status_icon_window_test.py PROGRAM

With a stand-in tray (tests/fixtures/tray/fake_watcher.py) on a private
session bus: closing the window hides it while "keep in tray" is on and the
icon is shown, and ends the application otherwise; the icon's "Открыть Tovalk
VPN" and a second start show it again and "Выйти" ends the application; a start with --hidden
opens no window while the icon is shown, and the page runs meanwhile. Without
a tray both settings change nothing. Every wait has a deadline.
"""

import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
WATCHER = os.path.join(HERE, "..", "..", "fixtures", "tray", "fake_watcher.py")
PROGRAM = None


def wait_until(what, test, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = test()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"{what} within {timeout:.0f} s")


def windows(visible_only):
    arguments = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--name", "^Tovalk VPN$"]
    found = subprocess.run(arguments, capture_output=True, text=True, timeout=10)
    return found.stdout.split()


def close_window(window):
    """Asks the window to close as a window manager does (WM_DELETE_WINDOW)."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("no X display")
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window)
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


class Bus:
    """A private session bus, and optionally a stand-in tray on it."""

    def __init__(self, folder):
        config = os.path.join(folder, "bus.conf")
        with open(config, "w") as out:
            out.write(f'<busconfig><type>session</type><listen>unix:dir={folder}</listen><auth>EXTERNAL</auth>'
                      '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
                      '<allow own="*"/></policy></busconfig>\n')
        self.daemon = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--print-address=1", "--nofork"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        self.tray = None

    def start_tray(self):
        self.tray = subprocess.Popen([sys.executable, WATCHER, self.address], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        assert self.tray.stdout.readline().strip() == "ready"

    def ask(self, request):
        self.tray.stdin.write(json.dumps(request) + "\n")
        self.tray.stdin.flush()
        return json.loads(self.tray.stdout.readline())

    def click(self, label):
        reply = self.ask({"op": "click", "label": label})
        assert "clicked" in reply, reply

    def stop(self):
        if self.tray:
            self.tray.stdin.close()
            self.tray.wait(timeout=10)
        self.daemon.terminate()
        self.daemon.wait(timeout=10)


class Application:
    def __init__(self, folder, bus, preferences=None, arguments=()):
        data = os.path.join(folder, "data")
        os.makedirs(data, mode=0o700, exist_ok=True)
        if preferences is not None:
            with open(os.path.join(data, "preferences.json"), "w") as out:
                json.dump(preferences, out)
        profile = os.path.join(folder, "profile.json")
        with open(profile, "w") as out:
            json.dump({"data_dir": data, "updater": {"endpoints": [], "pubkey": ""}}, out)
        self.log = os.path.join(folder, "stderr")
        self.profile = profile
        self.environment = environment = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address,
                           XDG_CONFIG_HOME=os.path.join(folder, "config"),
                           XDG_DATA_HOME=os.path.join(folder, "share"), XDG_CACHE_HOME=os.path.join(folder, "cache"))
        with open(self.log, "w") as err:
            self.process = subprocess.Popen([PROGRAM, "--trace-ipc", "--dev-profile", profile, *arguments],
                                            stderr=err, env=environment)

    def answered(self, command):
        """How often the page's calls of `command` were answered, whatever the answer."""
        with open(self.log) as text:
            return sum(1 for line in text if line.startswith(f"ipc: {command} "))

    def output(self):
        with open(self.log) as text:
            return text.read()

    def running(self):
        return self.process.poll() is None

    def stop(self):
        if self.running():
            self.process.terminate()
        try:
            return self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise


class WindowAndIcon(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tovalk-window-icon-")
        self.bus = Bus(tempfile.mkdtemp(prefix="bus-", dir=self.folder))
        self.application = None

    def tearDown(self):
        if self.application:
            self.application.stop()
        self.bus.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, **options):
        self.application = Application(self.folder, self.bus, **options)
        return self.application

    def shown_window(self):
        return wait_until("a window titled \"Tovalk VPN\" shown", lambda: windows(visible_only=True))[0]

    def icon_shown(self):
        wait_until("the status icon registered", lambda: self.bus.ask({"op": "items"})["items"])

    def assert_ends(self, app, what):
        try:
            status = app.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{what}: the application still runs\n{app.output()}")
        self.assertEqual(status, 0, app.output())

    def test_keep_in_tray_hides_on_close_and_the_icon_brings_the_window_back(self):
        self.bus.start_tray()
        app = self.start(preferences={"keep_in_tray": True})
        window = self.shown_window()
        self.icon_shown()
        wait_until("the page's first status", lambda: app.answered("vpn_status"))
        close_window(window)
        wait_until("the window hidden", lambda: not windows(visible_only=True))
        self.assertTrue(app.running(), app.output())
        # The page goes on polling behind the hidden window: the icon keeps
        # following the status.
        polls = app.answered("vpn_status")
        wait_until("a status poll while hidden", lambda: app.answered("vpn_status") > polls, timeout=15)

        # A second start shows the hidden window and ends at once.
        second = subprocess.run([PROGRAM, "--dev-profile", app.profile], env=app.environment,
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        window = self.shown_window()

        close_window(window)
        wait_until("the window hidden again", lambda: not windows(visible_only=True))
        self.bus.click("Открыть Tovalk VPN")
        self.shown_window()
        self.bus.click("Выйти")
        self.assert_ends(app, "after \"Выйти\"")

    def test_a_hidden_window_comes_back_when_the_tray_goes_away(self):
        self.bus.start_tray()
        app = self.start(preferences={"keep_in_tray": True})
        window = self.shown_window()
        self.icon_shown()
        close_window(window)
        wait_until("the window hidden", lambda: not windows(visible_only=True))
        # The panel ends: nothing could bring the window back, so it shows.
        self.bus.tray.stdin.close()
        self.bus.tray.wait(timeout=10)
        self.bus.tray = None
        self.shown_window()
        self.assertTrue(app.running(), app.output())
        # And without a tray, closing ends the application as ever.
        close_window(self.shown_window())
        self.assert_ends(app, "after closing the window once the tray was gone")

    def test_closing_ends_the_application_while_keep_in_tray_is_off(self):
        self.bus.start_tray()
        app = self.start(preferences={"keep_in_tray": False})
        window = self.shown_window()
        self.icon_shown()
        close_window(window)
        self.assert_ends(app, "after closing the window")

    def test_without_a_tray_closing_ends_the_application_whatever_the_setting(self):
        app = self.start(preferences={"keep_in_tray": True})
        close_window(self.shown_window())
        self.assert_ends(app, "after closing the window without a tray")

    def test_a_start_at_login_opens_no_window_while_the_icon_is_shown(self):
        self.bus.start_tray()
        app = self.start(arguments=["--hidden"])
        self.icon_shown()
        # The page runs in the hidden window: it asks for the status.
        wait_until("the hidden page's first status", lambda: app.answered("vpn_status"))
        self.assertEqual(windows(visible_only=True), [])
        self.assertEqual(self.bus.ask({"op": "activate"}), {"activated": True})
        self.shown_window()

    def test_a_start_at_login_without_a_tray_opens_the_window(self):
        self.start(arguments=["--hidden"])
        self.shown_window()


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
