#!/usr/bin/python3
"""The real kickvale-updater.exe under Wine on a private X display, clicked with xdotool, updating a
Windows-style installation from nginx on 127.0.0.1.

Usage: wine_e2e.py UPDATER_EXE   (WINEPREFIX names the build's warmed Wine prefix)
"""
import os
import signal
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
WINE_RUN = os.path.join(SOURCE, "windows", "wine-run")
CLOSE_WINDOW = os.path.join(SOURCE, "tests", "e2e", "close_window.py")
UPDATER = None  # set from the command line

WINDOW_TITLE = "Updater 1.1"
BOX_TITLE = "kickvale-updater"
UPDATE_BUTTON = (61, 60)  # the middle of the Update button, in the window's client area
# Generous: Wine on a loaded machine. Every wait ends as soon as what it waits for is there.
PATIENCE = 120


def wait_for(condition, what, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class XDisplay:
    """Xvfb with a window manager, as a player's desktop."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as number:
            self.display = ":" + number.readline().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.manager = subprocess.Popen(["openbox"], env=self.env, stderr=subprocess.DEVNULL)

    def windows(self, title):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env=self.env,
                               capture_output=True, text=True).stdout.split()
        return found

    def wait_for_window(self, title):
        return wait_for(lambda: (self.windows(title) or [None])[0], f'a window "{title}"')

    def click(self, window, x, y):
        subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"], env=self.env,
                       check=True)

    def close(self, window):
        """As the window manager's close box does: Wine turns it into WM_CLOSE."""
        subprocess.run(["/usr/bin/python3", CLOSE_WINDOW, window], env=self.env, check=True)

    def stop(self):
        for process in (self.manager, self.server):
            process.terminate()
            process.wait()


class WineSession:
    """A private copy of the warmed Wine prefix, so that this test has a wineserver of its own.

    Wine's desktop process belongs to the wineserver and draws on the display it was started with; in
    a shared session, a desktop started earlier without a live display would keep every window of
    ours off this test's X display. Wine's services are started here, detached, so that none of them
    holds the test's output open after the test has ended."""

    def __init__(self, display_env):
        self.prefix = tempfile.mkdtemp(prefix="kv-wine-")
        subprocess.run(["cp", "-a", os.environ["WINEPREFIX"] + "/.", self.prefix], check=True)
        self.env = dict(display_env, WINEPREFIX=self.prefix, WINEDEBUG="-all")
        self.wineserver(["-p300"])
        subprocess.run([WINE_RUN, "cmd", "/c", "exit"], env=dict(self.env, KV_WINE_TIMEOUT="120"),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wineserver(self, arguments):
        subprocess.run(["timeout", "60", "wineserver"] + arguments, env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        self.wineserver(["-k"])  # every Wine process of this session ends with it
        self.wineserver(["-w"])
        shutil.rmtree(self.prefix, ignore_errors=True)


class Nginx:
    """nginx serving `root` on 127.0.0.1, logging each request's status and path."""

    def __init__(self, root):
        self.work = tempfile.mkdtemp(prefix="kv-nginx-")
        os.chmod(self.work, 0o755)
        self.port = free_port()
        config = os.path.join(self.work, "nginx.conf")
        with open(config, "w") as f:
            f.write(f"""worker_processes 1;
daemon off;
pid {self.work}/nginx.pid;
error_log {self.work}/error.log;
events {{ worker_connections 16; }}
http {{
    log_format requests '$status $request_uri';
    access_log {self.work}/access.log requests;
    client_body_temp_path {self.work};
    default_type application/octet-stream;
    server {{ listen 127.0.0.1:{self.port}; root {root}; }}
}}
""")
        self.process = subprocess.Popen(["nginx", "-p", self.work, "-e", f"{self.work}/error.log", "-c", config])
        wait_for(lambda: port_open(self.port) or self.process.poll() is not None, "nginx to listen")
        if self.process.poll() is not None:
            raise RuntimeError("nginx did not start: " + open(f"{self.work}/error.log").read())
        self.base_url = f"http://127.0.0.1:{self.port}/"

    def requests(self):
        with open(os.path.join(self.work, "access.log"), encoding="utf-8") as log:
            return log.read().split("\n")[:-1]

    def stop(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def pattern(size, seed):
    return bytes((seed + i * 7 + i // 251) % 256 for i in range(size))


# A Windows player's list: folders with backslashes, a name with non-ASCII bytes (UTF-8), and new
# folders two levels deep, each made by the first entry in it (a folder is made one level at a time).
NON_ASCII = "carte d'été ünï.txt"
RELEASE = {
    "maps.pak": pattern(300000, 1),
    NON_ASCII: "Kickvale – ça marche".encode(),
    "west.map": pattern(20000, 4),
    "north.map": pattern(40000, 2),
    "cver.txt": b"1.3\r\n",
    "kickvale2.exe": b"MZ" + pattern(90000, 3),
}
LIST = ("1.3\r\nmaps.pak\r\ndata\\\r\n"
        f"1.3\r\n{NON_ASCII}\r\ndata\\\r\n"
        "1.3\r\nwest.map\r\ndata\\maps\\\r\n"
        "1.3\r\nnorth.map\r\ndata\\maps\\north\\\r\n"
        "1.3\r\ncver.txt\r\ndata\\\r\n").encode()


class WineEndToEndTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = XDisplay()
        cls.wine = WineSession(cls.x.env)

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()
        cls.x.stop()

    def setUp(self):
        self.served = tempfile.mkdtemp(prefix="kv-served-")
        os.chmod(self.served, 0o755)
        self.install = tempfile.mkdtemp(prefix="kv-game-")
        write(os.path.join(self.install, "data", "cver.txt"), b"1.2\r\n")
        self.nginx = None
        self.updaters = []

    def tearDown(self):
        for updater in self.updaters:
            if updater.poll() is None:
                os.killpg(updater.pid, signal.SIGKILL)  # Wine's processes with it, not only the launcher
                updater.wait()
        if self.nginx:
            self.nginx.stop()
        shutil.rmtree(self.served, ignore_errors=True)
        shutil.rmtree(self.install, ignore_errors=True)

    def serve(self, files, listing=LIST):
        for name, data in files.items():
            write(os.path.join(self.served, name), data)
        write(os.path.join(self.served, "kv_files.dat"), listing)
        for name in os.listdir(self.served):
            os.chmod(os.path.join(self.served, name), 0o644)
        self.nginx = Nginx(self.served)

    def start_updater(self):
        env = dict(self.wine.env, KICKVALE_UPDATE_URL=self.nginx.base_url if self.nginx else "http://127.0.0.1:9/")
        updater = subprocess.Popen([WINE_RUN, UPDATER], cwd=self.install, env=env, start_new_session=True)
        self.updaters.append(updater)
        return updater

    def installed(self, *parts):
        return read(os.path.join(self.install, *parts))

    def leftovers(self):
        return [name for _, _, names in os.walk(self.install) for name in names if name.startswith(".kvdownload-")]

    def click_update(self, window):
        def started():
            return self.nginx.requests()
        for _ in range(5):
            self.x.click(window, *UPDATE_BUTTON)
            try:
                return wait_for(started, "the first request", timeout=10)
            except AssertionError:
                pass
        self.fail("clicking Update started no download")

    def close_and_expect_clean_end(self, updater, window):
        self.x.close(window)
        self.assertEqual(updater.wait(timeout=PATIENCE), 0)

    def test_update_brings_every_file_into_a_windows_installation(self):
        self.serve(RELEASE)
        updater = self.start_updater()
        window = self.x.wait_for_window(WINDOW_TITLE)
        self.click_update(window)
        wait_for(lambda: self.installed("kickvale2.exe"), "the executable, fetched last")

        self.assertEqual(self.installed("data", "maps.pak"), RELEASE["maps.pak"])
        self.assertEqual(self.installed("data", NON_ASCII), RELEASE[NON_ASCII])
        self.assertEqual(self.installed("data", "maps", "west.map"), RELEASE["west.map"])
        self.assertEqual(self.installed("data", "maps", "north", "north.map"), RELEASE["north.map"])
        self.assertEqual(self.installed("data", "cver.txt"), RELEASE["cver.txt"])
        self.assertEqual(self.installed("kickvale2.exe"), RELEASE["kickvale2.exe"])
        self.assertEqual(self.nginx.requests(), [
            "200 /kv_files.dat", "200 /maps.pak", "200 /carte%20d'%C3%A9t%C3%A9%20%C3%BCn%C3%AF.txt",
            "200 /west.map", "200 /north.map", "200 /cver.txt", "200 /kickvale2.exe"])
        self.assertEqual(self.leftovers(), [])
        self.assertFalse(os.path.exists(os.path.join(self.install, "kv_files.dat")))
        self.assertEqual(self.x.windows(BOX_TITLE), [], "a dialog came up during a sound update")
        self.close_and_expect_clean_end(updater, window)

    def test_failed_download_leaves_the_old_file_intact(self):
        write(os.path.join(self.install, "data", "maps.pak"), b"old maps")
        release = dict(RELEASE)
        del release["maps.pak"]  # listed, but the server answers 404
        self.serve(release)
        updater = self.start_updater()
        window = self.x.wait_for_window(WINDOW_TITLE)
        self.click_update(window)
        box = self.x.wait_for_window(BOX_TITLE)

        self.assertEqual(self.nginx.requests(), ["200 /kv_files.dat", "404 /maps.pak"])
        self.assertEqual(self.installed("data", "maps.pak"), b"old maps")
        self.assertEqual(self.installed("data", "cver.txt"), b"1.2\r\n")
        self.assertIsNone(self.installed("kickvale2.exe"))
        self.assertEqual(self.leftovers(), [])
        self.x.close(box)
        wait_for(lambda: not self.x.windows(BOX_TITLE), "the box to close")
        self.close_and_expect_clean_end(updater, window)

    def test_a_second_copy_ends_at_once(self):
        self.serve(RELEASE)
        first = self.start_updater()
        window = self.x.wait_for_window(WINDOW_TITLE)
        second = self.start_updater()
        self.assertEqual(second.wait(timeout=PATIENCE), 0)
        self.assertEqual(len(self.x.windows(WINDOW_TITLE)), 1)
        self.assertEqual(self.nginx.requests(), [], "a copy started downloading by itself")
        self.close_and_expect_clean_end(first, window)


if __name__ == "__main__":
    UPDATER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
