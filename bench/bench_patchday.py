#!/usr/bin/python3
"""Measures a patch day (an update by zstd patches) and prints the figures and its goals.

What a player at the previous release fetches, how long it takes and what memory it needs when the
signed folder offers patches, beside the same update without them, and what making the patches
costs the publisher.

The game (made from a seed, so every run is the same): about 2 GiB in ten files of incompressible
bytes (game archives are compressed already), two of them 512 MiB. Release 1.1 changes about 3 % of
its bytes: blocks rewritten in place (three archives and the executable), an insertion that shifts
the rest of one archive, a block appended to another, one new file; three archives stay as they
were. Everything lives in a work folder on the disk (not tmpfs), removed at the end.

  - kv-publish: release 1.0 then 1.1, signed (--secret-key, the tests' key), into a folder with
    patches and into a second one with --no-patches; the 1.1 release's wall time, peak RSS (which
    counts the pages of the files it maps) and peak RssAnon (its own memory), with and without.
  - The signed kv-update (build/keyed/kv-update) in an installation at 1.0 (a copy of release 1.0),
    against nginx on 127.0.0.1 paced to 20 MB/s (limit_rate): the body bytes nginx logs, the time
    from starting the program to its end, and its peak RssAnon (sampled every 25 ms from
    /proc/PID/status) above its idle peak: that of a run in an installation already at 1.1, which
    fetches the signature, manifest, patch index, list and the executable (always fetched). Beside
    it the same update from the --no-patches folder (whole files), and the bytes the generator
    changed.
  - The real window (build/keyed/kickvale-updater) on a private X server (Xvfb with openbox), in an
    installation at 1.0, clicked on Update: the same figures, its time from the click to the
    executable in place with data/cver.txt saying 1.1 ("Update completed"), its idle peak from a
    window run in an installation at 1.1.
Each update is checked: every changed file ends with release 1.1's SHA-256, and nothing of the
updater is left in the installation. The installation files were just copied, so they are in the
page cache, as the served files are.

Goals: bytes <= 1.1 x the changed bytes + 64 KiB per changed file; kv-update's time <= 1.1 x (its
bytes / 20 MB/s) + 2 s; the window's time <= kv-update's + 1 s per request (it starts one download
per 1 s tick); peak RssAnon <= 64 MiB above idle.

Usage: bench/bench_patchday.py [--build DIR] [--scale S] [--work DIR] [--seed N]
       (--scale 0.1 makes a game of about 200 MiB, to try the script quickly)
"""
import argparse
import fcntl
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the benchmarks
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_player as bp  # noqa: E402  the X server, nginx and process helpers

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEY = os.path.join(HERE, "tests", "e2e", "test-publisher.key")
MiB = bp.MiB
KiB = 1024
RATE = bp.RATES["r20"]  # bytes per second, nginx's limit_rate on /r20/
ROUTE = "r20"

# The game at release 1.0, in MiB at scale 1, and what release 1.1 does to each file: rewrites
# blocks in place, inserts a block (shifting the rest), appends one, or nothing; with how many MiB.
GAME = [
    ("data/world.pak", 512, "rewrite", 24),
    ("data/textures.pak", 512, "insert", 6),
    ("data/sounds.pak", 256, "rewrite", 12),
    ("data/maps.pak", 256, "append", 5),
    ("data/music.pak", 192, None, 0),
    ("data/video.pak", 128, None, 0),
    ("data/voices.pak", 96, None, 0),
    ("data/scripts.pak", 48, "rewrite", 4),
    ("kickvale2.exe", 24, "rewrite", 2),
]
NEW_FILES = [("data/dlc1.pak", 8)]  # new in 1.1
BLOCK_SIZES = (4 * KiB, 128 * KiB)  # a rewritten block, at random between these
VERSION_FILE = "data/cver.txt"
EXECUTABLE = "kickvale2.exe"
PIECE = 16 * MiB  # files are written in pieces this large

# The goals.
BYTES_FACTOR, BYTES_PER_FILE = 1.1, 64 * KiB
TIME_FACTOR, TIME_SLACK = 1.1, 2.0
WINDOW_SLACK_PER_REQUEST = 1.0
ANON_ABOVE_IDLE = 64 * MiB


def fail(message):
    print(f"bench_patchday: {message}", file=sys.stderr)
    sys.exit(2)


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def scaled(mib, scale, floor):
    """`mib` MiB times `scale`, in whole 4 KiB, at least `floor` bytes."""
    return max(floor, round(mib * MiB * scale / 4096) * 4096)


class Bytes:
    """A seeded stream of incompressible bytes: the AES-256-CTR key stream of openssl, whose key
    comes from the seed (several hundred MB/s); without openssl, Python's seeded random (slower)."""

    def __init__(self, seed):
        key = hashlib.sha256(f"bench_patchday {seed}".encode()).hexdigest()
        self.process, self.kind = None, "openssl's AES-256-CTR key stream"
        if shutil.which("openssl"):
            self.process = subprocess.Popen(["openssl", "enc", "-aes-256-ctr", "-nosalt", "-K", key, "-iv", "0" * 32,
                                             "-in", "/dev/zero"],
                                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
            try:
                fcntl.fcntl(self.process.stdout.fileno(), 1031, MiB)  # F_SETPIPE_SZ: fewer, larger reads
            except OSError:
                pass
        else:
            self.random, self.kind = random.Random(key), "Python's random"

    def read(self, size):
        if not self.process:
            return self.random.randbytes(size)
        data = bytearray(size)
        view, got = memoryview(data), 0
        while got < size:
            n = self.process.stdout.readinto(view[got:])
            if not n:
                fail("openssl ended its key stream early")
            got += n
        return data

    def write(self, f, size):
        while size > 0:
            n = min(PIECE, size)
            f.write(self.read(n))
            size -= n

    def close(self):
        if self.process:
            self.process.kill()
            self.process.wait()


def rewritten_blocks(rng, size, changed):
    """Non-overlapping blocks [(offset, length)] of about `changed` bytes in all, spread over a
    file of `size` bytes: one block at a random place in each of equal slots."""
    lengths, total = [], 0
    while total < changed:
        length = min(rng.randrange(BLOCK_SIZES[0], BLOCK_SIZES[1] + 1), changed - total)
        lengths.append(length)
        total += length
    slot = size // len(lengths)
    blocks = []
    for i, length in enumerate(lengths):
        length = min(length, slot)
        blocks.append((i * slot + rng.randrange(0, slot - length + 1), length))
    return blocks


def copy_range(source, target, offset, length):
    """Copies `length` bytes of the open file `source` from `offset` to the end of `target`."""
    target.flush()
    while length > 0:
        n = os.copy_file_range(source.fileno(), target.fileno(), min(length, 1 << 30), offset)
        if n <= 0:
            fail("copy_file_range copied nothing")
        offset += n
        length -= n
    target.seek(0, os.SEEK_END)


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def generate(work, scale, seed):
    """Releases 1.0 and 1.1 under `work`; (their folders, the changes: [(path, size in 1.1, changed
    bytes, what)], {path: SHA-256 in 1.1} of the changed files, where the bytes came from)."""
    rng = random.Random(seed)
    stream = Bytes(seed)
    old, new = os.path.join(work, "release-1.0"), os.path.join(work, "release-1.1")
    changes, digests = [], {}
    try:
        for release, version in ((old, "1.0"), (new, "1.1")):
            os.makedirs(os.path.join(release, "data"))
            with open(os.path.join(release, VERSION_FILE), "w") as f:
                f.write(f"{version}\r\n")
        for path, mib, _, _ in GAME:
            with open(os.path.join(old, path), "wb") as f:
                stream.write(f, scaled(mib, scale, 64 * KiB))
        for path, _, what, mib in GAME:
            source_path, target_path = os.path.join(old, path), os.path.join(new, path)
            size = os.path.getsize(source_path)
            if what is None or what == "rewrite":
                shutil.copyfile(source_path, target_path)
            if what is None:
                continue
            amount = scaled(mib, scale, 4 * KiB)
            if what == "rewrite":
                blocks = rewritten_blocks(rng, size, amount)
                with open(target_path, "r+b") as f:
                    for offset, length in blocks:
                        f.seek(offset)
                        f.write(stream.read(length))
                amount = sum(length for _, length in blocks)
                note = f"{len(blocks)} blocks rewritten in place"
            else:
                at = rng.randrange(size * 3 // 10, size // 2) // 4096 * 4096 if what == "insert" else size
                with open(source_path, "rb") as source, open(target_path, "wb") as target:
                    copy_range(source, target, 0, at)
                    stream.write(target, amount)
                    copy_range(source, target, at, size - at)
                note = (f"{amount:,} bytes inserted at {at:,}, the rest shifted" if what == "insert"
                        else f"{amount:,} bytes appended")
            changes.append((path, os.path.getsize(target_path), amount, note))
        for path, mib in NEW_FILES:
            size = scaled(mib, scale, 64 * KiB)
            with open(os.path.join(new, path), "wb") as f:
                stream.write(f, size)
            changes.append((path, size, size, "new file"))
    finally:
        stream.close()
    size = os.path.getsize(os.path.join(new, VERSION_FILE))
    changes.append((VERSION_FILE, size, size, "the version file, whole"))
    for path, _, _, _ in changes:
        digests[path] = sha256_of(os.path.join(new, path))
    return old, new, changes, digests, stream.kind


def files_of(folder):
    """{relative path: size} of the files under `folder`."""
    found = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            found[os.path.relpath(path, folder)] = os.path.getsize(path)
    return found


def rss_anon_kib(pid):
    """The process's RssAnon in KiB; None once it has ended (a zombie has none)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class AnonPeak(threading.Thread):
    """Samples a process's RssAnon every 25 ms until it ends or is told to stop; keeps the peak."""

    INTERVAL = 0.025

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak_kib, self.samples = pid, 0, 0
        self.stopped = threading.Event()
        self.start()

    def run(self):
        while not self.stopped.is_set():
            kib = rss_anon_kib(self.pid)
            if kib is None:
                return
            self.peak_kib, self.samples = max(self.peak_kib, kib), self.samples + 1
            self.stopped.wait(self.INTERVAL)

    def finish(self):
        """The peak in bytes; None when the process ended before the first sample."""
        self.stopped.set()
        self.join()
        return self.peak_kib * KiB if self.samples else None


def start(argv, log, cwd=None, env=None):
    """Starts a program with stdin from /dev/null and stdout and stderr into the file `log`."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
               (os.POSIX_SPAWN_DUP2, 1, 2)]
    previous = os.getcwd()
    if cwd:
        os.chdir(cwd)
    try:
        return os.posix_spawn(argv[0], argv, env if env is not None else os.environ, file_actions=actions)
    finally:
        os.chdir(previous)


def finish(pid, sampler):
    """Waits for the process to end (the time it ended), stops sampling before it is reaped (so its
    pid cannot be someone else's yet), reaps it; (end time, exit status, peak RssAnon in bytes,
    peak RSS in bytes, CPU seconds)."""
    os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
    ended = time.monotonic()
    peak_anon = sampler.finish()
    _, status, usage = os.wait4(pid, 0)
    return ended, os.waitstatus_to_exitcode(status), peak_anon, usage.ru_maxrss * KiB, usage.ru_utime + usage.ru_stime


def run_measured(argv, log, cwd=None, env=None):
    """Runs a program to its end: {seconds, status, anon, rss, cpu, began}."""
    started, started_wall = time.monotonic(), time.time()
    pid = start(argv, log, cwd, env)
    ended, status, anon, rss, cpu = finish(pid, AnonPeak(pid))
    return {"seconds": ended - started, "status": status, "anon": anon, "rss": rss, "cpu": cpu,
            "began": started_wall}


def tail(path, lines=15):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


def publish(build, work, release, version, server, extra, label):
    """`kv-publish release`, signed, into `server`; its figures and output."""
    os.sync()  # what the generator or the last release wrote is not flushed on this one's time
    log = os.path.join(work, f"kv-publish-{label}-{version}.log")
    figures = run_measured([os.path.join(build, "kv-publish"), "release", release, "--version", version,
                            "--server", server, "--secret-key", KEY, *extra], log)
    if figures["status"] != 0 or figures["anon"] is None:
        fail(f"kv-publish release {version} ({label}) ended with {figures['status']}:\n{tail(log)}")
    with open(log, errors="replace") as f:
        figures["output"] = f.read()
    return figures


def another_updater(log):
    return "another updater is running" in tail(log, 5)


def installation(work, release):
    """A fresh installation folder: a copy of `release`, flushed to the disk."""
    folder = os.path.join(work, "installation")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(release, folder)
    os.sync()
    return folder


def check_installation(folder, new_release, digests, label):
    """Fails unless the installation holds release 1.1: the changed files with their SHA-256, the
    others of their size, and no partial download or other file of the updater's."""
    expected, found = files_of(new_release), files_of(folder)
    if found != expected:
        extra = sorted(set(found) - set(expected))
        missing = sorted(set(expected) - set(found))
        differ = sorted(p for p in set(found) & set(expected) if found[p] != expected[p])
        fail(f"{label}: the installation is not release 1.1: extra {extra}, missing {missing}, sizes differ {differ}")
    for path, digest in digests.items():
        if sha256_of(os.path.join(folder, path)) != digest:
            fail(f"{label}: {path} does not have release 1.1's SHA-256")


class Log:
    """nginx's access log: the requests logged since a point."""

    def __init__(self, nginx):
        self.nginx = nginx
        self.offset = nginx.log_offset()

    def requests(self):
        """[(status, body bytes, uri, wall time it began, seconds it took)] logged since the offset."""
        found = []
        if not os.path.exists(self.nginx.log):
            return found
        with open(self.nginx.log) as f:
            f.seek(self.offset)
            for line in f:
                fields = line.split()
                if len(fields) == 5:
                    end, took = float(fields[0]), float(fields[1])
                    found.append((fields[2], int(fields[3]), fields[4], end - took, took))
        return found


def served_names(server):
    """{digest: what it is} for the objects of a server folder: files by name, patches by the name
    of the file they make."""
    names = {}
    with open(os.path.join(server, "kv_files.sha256")) as f:
        for line in f:
            digest, name = line.rstrip("\n").split(None, 1)
            names[digest] = name.lstrip("*")
    index = os.path.join(server, "kv_patches.txt")
    if os.path.exists(index):
        with open(index) as f:
            for line in f:
                old, new, patch, _ = line.split()
                names[patch] = f"patch for {names.get(new, new[:12])}"
    return names


def summarize(requests, names):
    """Bytes and count of the requests; (bytes, count, [(what, bytes, status, began, seconds)])."""
    items = []
    for status, body, uri, began, took in requests:
        last = uri.rsplit("/", 1)[-1]
        items.append((names.get(last, last), body, status, began, took))
    return sum(item[1] for item in items), len(items), items


def run_cli(build, work, folder, url, label):
    """kv-update (keyed) in `folder`: {seconds, status, anon, rss, cpu, requests}. Waits its turn
    when another updater of this user runs (the tests' do)."""
    env = dict(os.environ, KICKVALE_UPDATE_URL=url, no_proxy="127.0.0.1")
    env.pop("DISPLAY", None)
    log = os.path.join(work, f"kv-update-{label}.log")
    for _ in range(60):
        server_log = Log(NGINX)
        figures = run_measured([os.path.join(build, "keyed", "kv-update")], log, cwd=folder, env=env)
        if figures["status"] == 0 or not another_updater(log):
            break
        print(f"  ({label}: another updater of this user runs; waiting 10 s)", flush=True)
        time.sleep(10)
    if figures["status"] != 0 or figures["anon"] is None:
        fail(f"kv-update ({label}) ended with {figures['status']}:\n{tail(log)}")
    time.sleep(0.2)  # nginx logs a request as its last byte leaves
    figures["requests"] = server_log.requests()
    return figures


class Window:
    """The real program in its window: started in an installation, clicked on Update, watched until
    the executable is in place and the version file says what it should."""

    def __init__(self, build, screen):
        self.program = os.path.join(build, "keyed", "kickvale-updater")
        self.screen = screen

    def run(self, work, folder, url, version, label):
        env = dict(os.environ, DISPLAY=self.screen.name, KICKVALE_UPDATE_URL=url, no_proxy="127.0.0.1")
        log = os.path.join(work, f"kickvale-updater-{label}.log")
        executable = os.path.join(folder, EXECUTABLE)
        original = os.stat(executable).st_ino
        for _ in range(60):
            pid = start([self.program], log, cwd=folder, env=env)
            sampler = AnonPeak(pid)
            window = self.find_window(pid)
            if window is not None:
                break
            # Ending at once, silently and with success, is what the window does while another
            # updater of the same user runs.
            if finish(pid, sampler)[1] != 0:
                fail(f"the window ({label}) ended before it showed:\n{tail(log)}")
            print(f"  ({label}: another updater of this user runs; waiting 10 s)", flush=True)
            time.sleep(10)
        else:
            fail(f"the window ({label}) never got its turn")
        try:
            time.sleep(0.3)  # a click before the window takes input is lost
            server_log = Log(NGINX)
            clicked = self.click_update(window, server_log, pid)
            deadline = time.time() + 3600
            while True:
                if self.replaced(executable, original) and self.version(folder) == version:
                    done = time.monotonic()
                    break
                if time.time() > deadline or not bp.running(pid):
                    fail(f"the window's update ({label}) did not complete:\n{tail(log)}")
                time.sleep(0.002)
            # "Update completed" follows at once; the partial downloads go just before it.
            leftovers_deadline = time.time() + 10
            while leftovers(folder) and time.time() < leftovers_deadline:
                time.sleep(0.01)
        finally:
            if bp.running(pid):
                os.kill(pid, signal.SIGTERM)
            _, _, anon, rss, cpu = finish(pid, sampler)
        time.sleep(0.2)
        return {"seconds": done - clicked, "status": 0, "anon": anon, "rss": rss, "cpu": cpu,
                "requests": server_log.requests()}

    def find_window(self, pid):
        """The window's id, or None when the program ended first (another updater runs)."""
        deadline = time.time() + 60
        while time.time() < deadline and bp.running(pid):
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{bp.MAIN_TITLE}$"],
                                   env=dict(os.environ, DISPLAY=self.screen.name), capture_output=True, text=True)
            if found.stdout.split():
                return int(found.stdout.split()[0])
            time.sleep(0.05)
        if bp.running(pid):
            fail("the window did not show within 60 s")
        return None

    def click_update(self, window, server_log, pid):
        """Clicks Update until the first request (the signature) reaches nginx; the click's time."""
        for _ in range(5):
            clicked_wall = self.screen.click(window, bp.UPDATE_BUTTON)
            clicked = time.monotonic() - (time.time() - clicked_wall)
            deadline = time.time() + 2
            while time.time() < deadline and bp.running(pid):
                if server_log.requests():
                    return clicked
                time.sleep(0.005)
        fail("the click on Update started nothing")

    @staticmethod
    def replaced(path, original):
        try:
            return os.stat(path).st_ino != original
        except FileNotFoundError:
            return False

    @staticmethod
    def version(folder):
        try:
            with open(os.path.join(folder, VERSION_FILE)) as f:
                return f.readline().strip()
        except OSError:
            return None


def leftovers(folder):
    return [name for _, _, names in os.walk(folder) for name in names if name.startswith(".kv")]


def mib(n):
    return f"{n / MiB:,.1f} MiB"


def verdict(ok):
    return "PASS" if ok else "FAIL"


NGINX = None  # the server, once it runs


def publish_both(build, work, old, new, folders):
    """Releases 1.0 and 1.1 into the folder with patches and into the one without; prints the 1.1
    releases' figures."""
    print("\n== kv-publish release, signed: 1.0, then 1.1 (the figures are the 1.1 release's) ==", flush=True)
    publishing = {}
    for label, extra in (("patches", []), ("whole", ["--no-patches"])):
        publish(build, work, old, "1.0", folders[label], extra, label)
        publishing[label] = publish(build, work, new, "1.1", folders[label], extra, label)
    if not os.path.exists(os.path.join(folders["patches"], "kv_patches.txt")):
        fail("kv-publish release wrote no kv_patches.txt: this build makes no patches")
    print(f"{'folder':14} {'seconds':>8} {'peak RSS':>12} {'peak RssAnon':>13} {'CPU s':>7}")
    for label, name in (("patches", "with patches"), ("whole", "--no-patches")):
        f = publishing[label]
        print(f"{name:14} {f['seconds']:8.2f} {mib(f['rss']):>12} {mib(f['anon']):>13} {f['cpu']:7.2f}")
    print("(peak RSS counts the pages of the files kv-publish maps to make the patches; RssAnon is its own memory)")
    for label, name in (("patches", "with patches"), ("whole", "--no-patches")):
        for line in publishing[label]["output"].splitlines():
            if line.startswith(("patches:", "Released")):
                print(f"  {name}: {line}")


def run_updates(build, work, old, new, digests, folders):
    """Every update, each in a fresh installation and checked afterwards: {label: figures}."""
    screen = bp.Screen(work)
    try:
        url = {label: f"http://127.0.0.1:{NGINX.port}/{ROUTE}/{label}/" for label in folders}
        names = {label: served_names(folder) for label, folder in folders.items()}
        print(f"\n== update from 1.0 to 1.1: nginx on 127.0.0.1:{NGINX.port} at {RATE / 1e6:g} MB/s, "
              f"X display {screen.name} with openbox ==", flush=True)
        window = Window(build, screen)
        runs = {}
        for label, key, release, served in (
                ("kv-update, patches", "patches", old, "patches"),
                ("kv-update, whole files", "whole", old, "whole"),
                ("kv-update at 1.1 (idle)", "idle", new, "patches"),
                ("window at 1.1 (idle)", "idle", new, "patches"),
                ("window, patches", "patches", old, "patches")):
            folder = installation(work, release)
            if label.startswith("window"):
                runs[label] = window.run(work, folder, url[served], "1.1", key)
            else:
                runs[label] = run_cli(build, work, folder, url[served], key)
            check_installation(folder, new, digests, label)
            shutil.rmtree(folder)
            run = runs[label]
            run["bytes"], run["count"], run["items"] = summarize(run["requests"], names[served])
        return runs
    finally:
        screen.stop()


def report_updates(runs, changes, idle):
    changed = sum(amount for _, _, amount, _ in changes)
    print(f"{'run':26} {'requests':>8} {'bytes fetched':>15} {'seconds':>8} {'peak RssAnon':>13} "
          f"{'above idle':>11} {'peak RSS':>10} {'CPU s':>6}")
    for label, run in runs.items():
        above = run["anon"] - idle["window" if label.startswith("window") else "kv-update"]
        print(f"{label:26} {run['count']:8} {run['bytes']:15,} {run['seconds']:8.2f} {mib(run['anon']):>13} "
              f"{'' if 'idle' in label else mib(above):>11} {mib(run['rss']):>10} {run['cpu']:6.2f}")
    print(f"{'changed by the generator':26} {len(changes):8} {changed:15,}")
    print("bytes: the body bytes nginx logged. seconds: kv-update from its start to its end; the window from the "
          "click on Update\nto the executable in place with data/cver.txt at 1.1. idle: an installation already at "
          "1.1, which fetches\nthe signature, manifest, patch index, list and the executable (always fetched, whole). "
          "peak RSS counts the pages\nof the files a program maps (a patch is applied from the mapped old file into "
          "the mapped new one).")
    odd = [(item[0], item[2]) for run in runs.values() for item in run["items"] if item[2] != "200"]
    if odd:
        print(f"requests not answered 200: {odd}")

    patched, whole = runs["kv-update, patches"], runs["kv-update, whole files"]
    print("\nkv-update with patches, its requests in order: when each began (s from the program's start), how long "
          "it took,\nand the time since the previous one ended (the program's own work between them)")
    sizes = {os.path.basename(p): (size, amount) for p, size, amount, _ in changes}
    between, previous_end = 0.0, patched["began"]
    for what, body, _, began, took in patched["items"]:
        gap = began - previous_end
        between += gap
        previous_end = began + took
        name = what.removeprefix("patch for ")
        ratio = ""
        if name in sizes:
            size, amount = sizes[name]
            ratio = f"  file {size:,}, changed {amount:,}: {body / amount:.3f}x"
        print(f"  {what:26} {body:12,}  at {began - patched['began']:6.2f}  took {took:5.2f}  after {gap:5.2f}{ratio}")
    gap = patched["began"] + patched["seconds"] - previous_end
    print(f"  (the program ended {gap:.2f} s after the last request)")
    print(f"in transfers {sum(item[4] for item in patched['items']):.2f} s, between and after them "
          f"{between + gap:.2f} s, of {patched['seconds']:.2f} s")
    print(f"whole files instead: {whole['bytes']:,} bytes in {whole['seconds']:.2f} s; with patches "
          f"{patched['bytes'] / whole['bytes']:.3f}x the bytes in {patched['seconds'] / whole['seconds']:.3f}x the time")


def report_goals(runs, changes, idle):
    changed = sum(amount for _, _, amount, _ in changes)
    print("\n== goals ==")
    allowed = BYTES_FACTOR * changed + BYTES_PER_FILE * len(changes)
    for label in ("kv-update, patches", "window, patches"):
        run = runs[label]
        print(f"{verdict(run['bytes'] <= allowed)} bytes, {label.split(',')[0]}: {run['bytes']:,} <= "
              f"{BYTES_FACTOR} x {changed:,} + 64 KiB x {len(changes)} changed files = {allowed:,.0f} "
              f"({run['bytes'] / changed:.3f}x the changed bytes)")
    patched = runs["kv-update, patches"]
    limit = TIME_FACTOR * patched["bytes"] / RATE + TIME_SLACK
    print(f"{verdict(patched['seconds'] <= limit)} time, kv-update: {patched['seconds']:.2f} s <= "
          f"{TIME_FACTOR} x {patched['bytes']:,} / {RATE / 1e6:g} MB/s + {TIME_SLACK:g} s = {limit:.2f} s "
          f"(the transfer alone: {patched['bytes'] / RATE:.2f} s)")
    shown = runs["window, patches"]
    limit = patched["seconds"] + WINDOW_SLACK_PER_REQUEST * shown["count"]
    print(f"{verdict(shown['seconds'] <= limit)} time, window: {shown['seconds']:.2f} s <= "
          f"{patched['seconds']:.2f} s + 1 s x {shown['count']} requests = {limit:.2f} s")
    for label, program in (("kv-update, patches", "kv-update"), ("window, patches", "window")):
        above = runs[label]["anon"] - idle[program]
        print(f"{verdict(above <= ANON_ABOVE_IDLE)} memory, {program}: peak RssAnon {mib(runs[label]['anon'])}"
              f" - idle {mib(idle[program])} = {mib(above)} <= {mib(ANON_ABOVE_IDLE)}")


def main():
    global NGINX
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "build"))
    parser.add_argument("--scale", type=float, default=1.0, help="the game's size, 1 for about 2 GiB")
    parser.add_argument("--work", default="/var/tmp", help="a folder on the disk for the work folder")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    for path in ("kv-publish", "keyed/kv-update", "keyed/kickvale-updater"):
        if not os.access(os.path.join(build, path), os.X_OK):
            fail(f"no {os.path.join(build, path)}; build it first (scripts/test builds everything)")
    for tool in ("nginx", "Xvfb", "openbox", "xdotool"):
        if not shutil.which(tool):
            fail(f"{tool} is missing: scripts/deps installs it")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # the work folder goes on kill too

    print(f"load average at the start: {load_average()} ({os.cpu_count()} CPUs)", flush=True)
    game = sum(scaled(m, args.scale, 64 * KiB) for _, m, _, _ in GAME)
    rewritten = sum(scaled(m, args.scale, 64 * KiB) for _, m, what, _ in GAME if what)
    needed = 2 * game + 2 * (game + rewritten) + game + 256 * MiB  # releases, servers, an installation
    os.makedirs(args.work, exist_ok=True)
    if shutil.disk_usage(args.work).free < needed:
        fail(f"{args.work} has less than the {needed / 2**30:.1f} GiB free that this scale needs")
    work = tempfile.mkdtemp(prefix="bench_patchday.", dir=args.work)
    os.chmod(work, 0o755)  # nginx's worker runs as an unprivileged user
    parent = os.path.dirname(os.path.realpath(work))
    while parent != "/":
        if not os.stat(parent).st_mode & 0o001:
            os.rmdir(work)
            fail(f"nginx's worker cannot enter {parent}: give --work a folder that all users can reach")
        parent = os.path.dirname(parent)
    kind = bp.file_system_of(os.path.realpath(work))
    try:
        print(f"work folder {work} ({kind}{', NOT a disk' if kind in ('tmpfs', 'ramfs') else ''}); "
              f"scale {args.scale:g}; seed {args.seed}; build {build}", flush=True)
        began = time.monotonic()
        old, new, changes, digests, source = generate(work, args.scale, args.seed)
        old_files, new_files = files_of(old), files_of(new)
        changed = sum(amount for _, _, amount, _ in changes)
        size = sum(old_files.values())
        print(f"generated from {source} in {time.monotonic() - began:.1f} s: release 1.0 {size:,} bytes in {len(old_files)} files, "
              f"release 1.1 {sum(new_files.values()):,} bytes in {len(new_files)} files; "
              f"{changed:,} bytes changed ({100 * changed / size:.2f} %) in {len(changes)} files:")
        for path, file_size, amount, note in changes:
            print(f"  {path:20} {file_size:15,}  changed {amount:13,}  {note}")
        unchanged = sorted(set(old_files) - {p for p, _, _, _ in changes})
        print(f"  unchanged: {', '.join(f'{p} ({old_files[p]:,})' for p in unchanged)}")

        served = os.path.join(work, "server")
        folders = {"patches": os.path.join(served, "patches"), "whole": os.path.join(served, "whole")}
        publish_both(build, work, old, new, folders)
        NGINX = bp.Nginx(work, served)
        try:
            runs = run_updates(build, work, old, new, digests, folders)
        finally:
            NGINX.stop()
        idle = {"kv-update": runs["kv-update at 1.1 (idle)"]["anon"], "window": runs["window at 1.1 (idle)"]["anon"]}
        report_updates(runs, changes, idle)
        report_goals(runs, changes, idle)
        print(f"\nload average at the end: {load_average()}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
