#!/usr/bin/python3
"""Patch day on Windows: two releases of a game published by the real kv-publish.exe under Wine into
a signed by-hash folder, and the real kickvale-updater.exe built with the publisher's key, clicked on
Xvfb, bringing an installation at the first release to the second from nginx on 127.0.0.1 by the
patches alone.

Usage: wine_patch_e2e.py KEYED_UPDATER_EXE KV_PUBLISH_EXE SECRET_KEY
       (WINEPREFIX names the build's warmed Wine prefix)
"""
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from urllib.parse import unquote

from wine_e2e import (BOX_TITLE, PATIENCE, UPDATE_BUTTON, WINDOW_TITLE, WINE_RUN, Nginx, WineSession, XDisplay,
                      read, wait_for, write)

UPDATER = PUBLISH = KEY = None  # set from the command line

OBJECTS = "/by-hash/sha256/"
PATCH_INDEX = "kv_patches.txt"
# A name with non-ASCII bytes: the patch is applied through the wide-character calls, whose names
# are converted from the list's UTF-8.
MAP = "data/cartes/carte d'été ünï.map"


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


def next_archive(data):
    """What a release does to a large archive: blocks rewritten in place, and an insertion that
    shifts everything after it."""
    data = bytearray(data)
    for block, at in enumerate((200_000, 1_700_000, 3_900_000)):
        data[at:at + 16384] = random_bytes(16384, 10 + block)
    data[len(data) // 3:len(data) // 3] = random_bytes(8192, 20)
    return bytes(data)


def next_executable(data):
    data = bytearray(data)
    data[40960:45056] = random_bytes(4096, 30)
    return bytes(data)


def next_map(data):
    data = bytearray(data)
    data[1000:1512] = random_bytes(512, 40)
    return bytes(data)


GRASS = random_bytes(50_000, 3)  # the same in both releases
RELEASE_1_0 = {
    "data/cver.txt": b"1.0\r\n",
    "data/maps.pak": random_bytes(4 << 20, 1),
    MAP: random_bytes(300_000, 2),
    "data/grass.png": GRASS,
    "kickvale2.exe": b"MZ" + random_bytes(400_000, 4),
}
RELEASE_1_1 = {
    "data/cver.txt": b"1.1\r\n",
    "data/maps.pak": next_archive(RELEASE_1_0["data/maps.pak"]),
    MAP: next_map(RELEASE_1_0[MAP]),
    "data/grass.png": GRASS,
    "kickvale2.exe": next_executable(RELEASE_1_0["kickvale2.exe"]),
}
PATCHED = ("data/maps.pak", MAP, "kickvale2.exe")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def windows_path(path):
    """The name a Windows program has for a path of this machine: Wine's drive Z: is its root."""
    return "Z:" + path.replace("/", "\\")


def write_tree(root, files):
    for name, data in files.items():
        write(os.path.join(root, *name.split("/")), data)


def snapshot(root):
    """Every file under `root` by its path relative to it, with "/" between folders."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            files[os.path.relpath(path, root).replace(os.sep, "/")] = read(path)
    return files


def differences(have, want):
    """What keeps `have` from being `want`, in words; empty when they are the same."""
    wrong = [name for name in want if name in have and have[name] != want[name]]
    missing = [name for name in want if name not in have]
    extra = [name for name in have if name not in want]
    return "; ".join(f"{what}: {names}" for what, names in
                     (("differ", wrong), ("missing", missing), ("extra", extra)) if names)


class WinePatchUpdateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = XDisplay()
        cls.wine = WineSession(cls.x.env)

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()
        cls.x.stop()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kv-patch-")
        os.chmod(self.work, 0o755)  # nginx's worker reads the served folder in it
        self.served = os.path.join(self.work, "served")
        self.install = os.path.join(self.work, "game")
        self.nginx = None
        self.updater = None

    def tearDown(self):
        if self.updater and self.updater.poll() is None:
            os.killpg(self.updater.pid, signal.SIGKILL)  # Wine's processes with it, not only the launcher
            self.updater.wait()
        if self.nginx:
            self.nginx.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def publish(self, version, files):
        tree = os.path.join(self.work, "release-" + version)
        write_tree(tree, files)
        run = subprocess.run([WINE_RUN, PUBLISH, "release", windows_path(tree), "--version", version, "--server",
                              windows_path(self.served), "--secret-key", windows_path(KEY)],
                             env=dict(self.wine.env, KV_WINE_TIMEOUT=str(PATIENCE)), stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, errors="replace")
        self.assertEqual(run.returncode, 0, f"kv-publish.exe release {version}:\n{run.stdout}{run.stderr}")

    def serve(self):
        # As an upload would leave them: readable by the web server, whatever Wine created them with.
        for folder, _, names in os.walk(self.served):
            os.chmod(folder, 0o755)
            for name in names:
                os.chmod(os.path.join(folder, name), 0o644)
        self.nginx = Nginx(self.served)

    def patch_index(self):
        """kv_patches.txt's lines as (old SHA-256, new SHA-256) -> (patch's SHA-256, its size)."""
        with open(os.path.join(self.served, PATCH_INDEX), encoding="ascii") as index:
            lines = [line.split() for line in index.read().splitlines()]
        return {(old, new): (patch, int(size)) for old, new, patch, size in lines}

    def start_updater(self):
        env = dict(self.wine.env, KICKVALE_UPDATE_URL=self.nginx.base_url)
        self.updater = subprocess.Popen([WINE_RUN, UPDATER], cwd=self.install, env=env, start_new_session=True)

    def click_update(self, window):
        for _ in range(5):
            self.x.click(window, *UPDATE_BUTTON)
            try:
                return wait_for(self.nginx.requests, "the first request", timeout=10)
            except AssertionError:
                pass
        self.fail("clicking Update started no download")

    def test_installation_at_the_kept_release_is_updated_by_patches(self):
        self.publish("1.0", RELEASE_1_0)
        self.publish("1.1", RELEASE_1_1)
        index = self.patch_index()
        patches = {}
        for name in PATCHED:
            patches[name] = index.get((sha256(RELEASE_1_0[name]), sha256(RELEASE_1_1[name])))
            self.assertIsNotNone(patches[name], f"{PATCH_INDEX} lists no patch of {name}: {index}")
        self.assertLess(patches["data/maps.pak"][1], len(RELEASE_1_1["data/maps.pak"]) // 4)
        self.serve()
        write_tree(self.install, RELEASE_1_0)

        self.start_updater()
        window = self.x.wait_for_window(WINDOW_TITLE)
        self.click_update(window)
        # Completed: every file is the new release's, the executable (fetched last) too, and nothing
        # else is there: no partial download (.kvpartial-*), patch or list was left beside them. The
        # window says so in a label that only the eye can read.
        def state():
            return differences(snapshot(self.install), RELEASE_1_1), self.x.windows(BOX_TITLE)

        def ended():
            left, boxes = state()
            return not left or boxes

        try:
            wait_for(ended, "the update to end")
        except AssertionError as timeout:
            raise AssertionError(f"{timeout}: {state()}; requests: {self.nginx.requests()}") from None
        self.assertEqual(state(), ("", []), f"(differences, dialogs); requests: {self.nginx.requests()}")

        requests = self.nginx.requests()
        paths = [unquote(request.split(" ", 1)[1]) for request in requests]
        self.assertEqual([request for request in requests if not request.startswith("200 ")], [])
        for name in PATCHED:
            with self.subTest(name):
                self.assertIn(OBJECTS + patches[name][0], paths, "the patch was not fetched")
                self.assertNotIn(OBJECTS + sha256(RELEASE_1_1[name]), paths, "the whole file was fetched")
                self.assertNotIn("/" + name.rsplit("/", 1)[-1], paths, "the whole file was fetched by name")
        self.assertIn(OBJECTS + sha256(RELEASE_1_1["data/cver.txt"]), paths)  # no patch pays for 5 bytes
        self.assertNotIn(OBJECTS + sha256(GRASS), paths, "an unchanged file was fetched")
        self.x.close(window)
        self.assertEqual(self.updater.wait(timeout=PATIENCE), 0)


if __name__ == "__main__":
    UPDATER, PUBLISH, KEY = (os.path.abspath(argument) for argument in sys.argv[1:4])
    del sys.argv[1:4]
    unittest.main(verbosity=2)
