#!/usr/bin/python3
"""Measures the updater as a player meets it and prints the figures.

The real program (build/kickvale-updater) runs in its window on a private X server (Xvfb, with
openbox framing the windows) and fetches kickvale2.exe from nginx on 127.0.0.1. Beside it, in the
same run and from the same server, curl -o fetches the same file. Printed:
  - throughput, 256 MiB: into a disk folder (the updater flushes; curl is followed by sync -d) and
    into tmpfs (no flush on either side, so the pair compares the transfer and the window alone);
  - CPU seconds of the updater and of curl when the link sets the pace (nginx limit_rate at 1, 20
    and 100 MB/s);
  - the updater's peak RSS for each file size;
  - how long Help takes to open while a full-speed download runs: from the click (sent through
    XTest) to the dialog's frame being mapped.
A download's time runs from the start of its request as nginx logs it to the moment its file
stands complete in the target folder. The updater's CPU counts from the click on Update, so its
start-up is left out.

With --busy, another program keeps one CPU busy throughout, as on a player's PC that is not idle.

Usage: bench/bench_player.py [--build DIR] [--rounds N] [--busy]
"""
import argparse
import os
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, XK, display
from Xlib.ext import xtest

MiB = 1 << 20
MAIN_TITLE = "Updater 1.1"
UPDATE_BUTTON = (61, 60)
HELP_BUTTON = (61, 116)
SIZES = {"s6": 6 * MiB, "s100": 100 * MiB, "s256": 256 * MiB, "s1024": 1024 * MiB}
RATES = {"r1": 1_000_000, "r20": 20_000_000, "r100": 100_000_000}


def fail(message):
    print(f"bench_player: {message}", file=sys.stderr)
    sys.exit(2)


def file_system_of(path):
    """The type of the file system that holds `path`, from /proc/mounts."""
    best, kind = "", "?"
    with open("/proc/mounts") as mounts:
        for line in mounts:
            _, point, fs_type = line.split()[:3]
            if (path == point or path.startswith(point.rstrip("/") + "/")) and len(point) > len(best):
                best, kind = point, fs_type
    return kind


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_random_file(path, size):
    block = bytearray(os.urandom(MiB))
    with open(path, "wb") as f:
        for i in range(size // MiB):
            block[:8] = i.to_bytes(8, "little")  # no two blocks alike
            f.write(block)


def cpu_seconds(pid):
    """User + system CPU of a running process, threads that have ended included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def tree_cpu_seconds(pid):
    """CPU of a running process and of all its running descendants (a program started through a
    wrapper, such as Wine's)."""
    children, cpu = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # ended meanwhile
        children.setdefault(int(fields[1]), []).append(int(entry))
        cpu[int(entry)] = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    total, todo = 0.0, [pid]
    while todo:
        p = todo.pop()
        total += cpu.get(p, 0.0)
        todo.extend(children.get(p, []))
    return total


def cpu_of_named(name):
    """CPU of every running process called `name` (Wine's wineserver serves the program's calls)."""
    total = 0.0
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        if text[text.index("(") + 1:text.rindex(")")] == name:
            total += cpu_seconds(int(entry))
    return total


class BusyCpu:
    """Another program that keeps one CPU busy for as long as it runs, as a browser or a virus
    scanner may on a player's PC."""

    def __init__(self):
        self.process = subprocess.Popen([sys.executable, "-c", "while True: pass"])

    def stop(self):
        self.process.kill()
        self.process.wait()


def running(pid):
    """True until the process has ended (an ended one stays a zombie until it is reaped)."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0] != "Z"


def spawn(argv, cwd=None, env=None, quiet=True):
    """Starts a program; its pid. Reaped with os.wait4 so that its exact CPU time is known."""
    actions = []
    if quiet:
        actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
                   (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    if cwd:
        previous = os.getcwd()
        os.chdir(cwd)
    try:
        return os.posix_spawnp(argv[0], argv, env if env is not None else os.environ, file_actions=actions)
    finally:
        if cwd:
            os.chdir(previous)


def reap(pid):
    """Waits for the process; (exit status, CPU seconds, peak RSS in KiB)."""
    _, status, usage = os.wait4(pid, 0)
    return status, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


class Nginx:
    """nginx with a configuration of its own on a free loopback port. /full/ serves the folder at
    full speed; /r1/, /r20/ and /r100/ serve it paced to 1, 20 and 100 MB/s."""

    def __init__(self, work, folder):
        self.port = free_port()
        self.log = os.path.join(work, "access.log")
        paced = "".join(f"        location /{name}/ {{ alias {folder}/; limit_rate {rate}; }}\n"
                        for name, rate in RATES.items())
        config = os.path.join(work, "nginx.conf")
        temp = os.path.join(work, "nginx-temp")
        os.makedirs(temp)
        with open(config, "w") as f:
            f.write(f"""worker_processes 1;
daemon off;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 64; }}
http {{
    log_format timing '$msec $request_time $status $body_bytes_sent $uri';
    access_log {self.log} timing;
    client_body_temp_path {temp};
    default_type application/octet-stream;
    sendfile on;
    server {{
        listen 127.0.0.1:{self.port};
        location /full/ {{ alias {folder}/; }}
{paced}    }}
}}
""")
        self.process = subprocess.Popen(["nginx", "-p", work, "-e", f"{work}/nginx-error.log", "-c", config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        fail("nginx did not start; see " + os.path.join(work, "nginx-error.log"))

    def url(self, route, size_name):
        return f"http://127.0.0.1:{self.port}/{route}/{size_name}/"

    def log_offset(self):
        return os.path.getsize(self.log) if os.path.exists(self.log) else 0

    def request_start(self, offset, suffix):
        """When the first request logged after `offset` whose path ends in `suffix` began."""
        for _ in range(200):
            with open(self.log) as f:
                f.seek(offset)
                for line in f:
                    end, duration, status, _, uri = line.split()
                    if uri.endswith(suffix):
                        if status != "200":
                            fail(f"nginx answered {status} for {uri}")
                        return float(end) - float(duration)
            time.sleep(0.01)  # nginx writes its log line just after the last byte
        fail(f"no request for {suffix} in nginx's log")

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Screen:
    """Xvfb with openbox, and an X connection that watches top-level windows being mapped."""

    # On a loaded machine the server and the window manager take their time: waited for, within reason.
    START_TIMEOUT = 60

    def __init__(self, log_folder):
        for _ in range(3):  # a display number that another server just gave up can fail once
            if self.start_server(os.path.join(log_folder, "Xvfb.log")):
                break
        else:
            fail(f"Xvfb did not start within {self.START_TIMEOUT} s; see " + os.path.join(log_folder, "Xvfb.log"))
        env = dict(os.environ, DISPLAY=self.name)
        self.window_manager = subprocess.Popen(["openbox"], env=env, stderr=subprocess.DEVNULL)
        self.root = self.x.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        if not self.wait_for_window_manager():
            fail(f"openbox did not take over the screen within {self.START_TIMEOUT} s")

    def start_server(self, log):
        """Starts Xvfb and connects to it; False when it ends or is not ready in time."""
        deadline = time.time() + self.START_TIMEOUT
        read_end, write_end = os.pipe()
        with open(log, "a") as errors:
            self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
                                            "-screen", "0", "1024x768x24"], pass_fds=[write_end], stderr=errors)
        os.close(write_end)
        number = b""
        # Xvfb writes its display number once it listens, and closes the pipe if it ends first.
        while not number.endswith(b"\n") and time.time() < deadline:
            if select.select([read_end], [], [], max(0.0, deadline - time.time()))[0]:
                piece = os.read(read_end, 16)
                if not piece:
                    break
                number += piece
        os.close(read_end)
        self.name = f":{number.decode().strip()}"
        while number.endswith(b"\n") and time.time() < deadline and self.server.poll() is None:
            try:
                self.x = display.Display(self.name)
                return True
            except Exception:  # python-xlib raises several kinds while the server is not ready
                time.sleep(0.1)
        self.server.terminate()
        self.server.wait()
        return False

    def wait_for_window_manager(self):
        """True once openbox has claimed the screen, as its check window on the root shows."""
        check = self.x.intern_atom("_NET_SUPPORTING_WM_CHECK")
        deadline = time.time() + self.START_TIMEOUT
        while time.time() < deadline and self.window_manager.poll() is None:
            if self.root.get_full_property(check, X.AnyPropertyType) is not None:
                return True
            time.sleep(0.05)
        return False

    def find_window(self, title, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                                   env=dict(os.environ, DISPLAY=self.name), capture_output=True, text=True)
            if found.stdout.split():
                return int(found.stdout.split()[0])
            time.sleep(0.05)
        fail(f"no window titled {title!r}")

    def drain_events(self):
        while self.x.pending_events():
            self.x.next_event()

    def wait_for_event(self, kind, timeout):
        """The time at which the next event of `kind` arrived, or None after `timeout` seconds."""
        deadline = time.time() + timeout
        while True:
            while self.x.pending_events():
                if self.x.next_event().type == kind:
                    return time.time()
            left = deadline - time.time()
            if left <= 0:
                return None
            select.select([self.x.fileno()], [], [], left)

    def click(self, window, point):
        """Clicks `point` of the window's client area; the time the click left for the server."""
        spot = self.root.translate_coords(self.x.create_resource_object("window", window), *point)
        xtest.fake_input(self.x, X.MotionNotify, x=spot.x, y=spot.y)
        xtest.fake_input(self.x, X.ButtonPress, 1)
        xtest.fake_input(self.x, X.ButtonRelease, 1)
        self.x.sync()
        return time.time()

    def press_return(self):
        code = self.x.keysym_to_keycode(XK.XK_Return)
        xtest.fake_input(self.x, X.KeyPress, code)
        xtest.fake_input(self.x, X.KeyRelease, code)
        self.x.sync()

    def stop(self):
        self.x.close()
        self.window_manager.terminate()
        self.server.terminate()
        self.window_manager.wait()
        self.server.wait()


def complete(path, size):
    try:
        return os.stat(path).st_size == size
    except FileNotFoundError:
        return False


def wait_complete(path, size, deadline, alive=lambda: True):
    while not complete(path, size):
        if time.time() > deadline or not alive():
            fail(f"{path} did not arrive complete")
        time.sleep(0.002)
    return time.time()


def download_under_way(folder):
    """Whether a download writes into `folder`: a temporary file, or a resumable one's partial."""
    return any(name.endswith((".tmp", ".part")) for name in os.listdir(folder))


def fresh_folder(parent, name):
    folder = os.path.join(parent, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


class Player:
    """Runs the real updater in a fresh installation folder, clicks Update, waits for the
    executable to arrive and then ends the program."""

    def __init__(self, program, screen, nginx, extra_cpu=lambda: 0.0):
        # The program's path, or the command that starts it (a Windows build under Wine).
        self.command = program if isinstance(program, list) else [program]
        self.screen, self.nginx = screen, nginx
        self.extra_cpu = extra_cpu  # CPU spent for the program by a server of its own (wineserver)

    def update(self, route, size_name, parent, while_downloading=None):
        size = SIZES[size_name]
        folder = fresh_folder(parent, "installation")
        env = dict(os.environ, DISPLAY=self.screen.name, KICKVALE_UPDATE_URL=self.nginx.url(route, size_name),
                   no_proxy="127.0.0.1")
        pid = spawn([*self.command, "2.0"], cwd=folder, env=env)
        try:
            window = self.screen.find_window(MAIN_TITLE)
            time.sleep(0.3)  # let it settle: a click before the window takes input is lost
            offset = self.nginx.log_offset()
            cpu_before = tree_cpu_seconds(pid) + self.extra_cpu()
            self.click_update(window, folder, size)
            target = os.path.join(folder, "kickvale2.exe")
            if while_downloading:
                while_downloading(window, target, size)
            done = wait_complete(target, size, time.time() + 600, lambda: running(pid))
            cpu = tree_cpu_seconds(pid) + self.extra_cpu() - cpu_before
        finally:
            os.kill(pid, signal.SIGTERM)  # not reaped yet, so the pid is still ours
            _, _, peak_kib = reap(pid)
        return {"seconds": done - self.nginx.request_start(offset, "/kickvale2.exe"), "cpu": cpu, "rss": peak_kib}

    def click_update(self, window, folder, size):
        for _ in range(5):
            self.screen.click(window, UPDATE_BUTTON)
            deadline = time.time() + 2
            while time.time() < deadline:
                if download_under_way(folder) or complete(os.path.join(folder, "kickvale2.exe"), size):
                    return
                time.sleep(0.005)
        fail("the click on Update started nothing")


def curl_fetch(url, folder, flush):
    """curl -o into a fresh folder (then sync -d if `flush`); (time done, CPU seconds)."""
    folder = fresh_folder(folder, "curl")
    target = os.path.join(folder, "kickvale2.exe")
    status, cpu, _ = reap(spawn(["curl", "-s", "--noproxy", "127.0.0.1", "-o", target, url]))
    if status != 0:
        fail(f"curl failed for {url}")
    if flush:
        cpu += reap(spawn(["sync", "-d", target]))[1]
    return time.time(), cpu


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(here, "build"))
    parser.add_argument("--rounds", type=int, default=3, help="runs of each throughput figure")
    parser.add_argument("--busy", action="store_true", help="keep one CPU busy with another program throughout")
    args = parser.parse_args()
    program = os.path.join(args.build, "kickvale-updater")
    if not os.access(program, os.X_OK):
        fail(f"no updater at {program}; build it first")
    for tool in ("nginx", "Xvfb", "openbox", "xdotool", "curl"):
        if not shutil.which(tool):
            fail(f"{tool} is missing: scripts/deps installs all but curl (apt-get install curl)")

    disk = tempfile.mkdtemp(prefix="bench_player.", dir="/var/tmp")
    tmpfs = tempfile.mkdtemp(prefix="bench_player.", dir="/dev/shm")
    os.chmod(disk, 0o755)  # nginx's worker runs as an unprivileged user
    servers = []
    try:
        served = os.path.join(disk, "server")
        for name, size in SIZES.items():
            os.makedirs(os.path.join(served, name))
            with open(os.path.join(served, name, "kv_files.dat"), "wb") as f:
                f.write(b"1.0\r\nreadme.txt\r\n\r\n")  # older than the installed 2.0: only the executable is fetched
            write_random_file(os.path.join(served, name, "kickvale2.exe"), size)
        nginx = Nginx(disk, served)
        servers.append(nginx)
        screen = Screen(disk)
        servers.append(screen)
        player = Player(program, screen, nginx)
        print(f"disk folder: {disk} ({file_system_of(disk)}); tmpfs folder: {tmpfs} ({file_system_of(tmpfs)})")
        print(f"nginx on 127.0.0.1:{nginx.port}, X display {screen.name} with openbox; {os.cpu_count()} CPUs")
        if args.busy:
            servers.append(BusyCpu())
            print("one CPU kept busy by another program throughout")

        def curl(route, size_name, parent, flush):
            offset = nginx.log_offset()
            done, cpu = curl_fetch(nginx.url(route, size_name) + "kickvale2.exe", parent, flush)
            return {"seconds": done - nginx.request_start(offset, "/kickvale2.exe"), "cpu": cpu}

        def mbps(run, size_name):
            return SIZES[size_name] / run["seconds"] / 1e6

        print("\n== throughput, 256 MiB at full speed (MB/s; median of the rounds, each round in brackets) ==")
        for label, parent, flush in (("disk, flushed", disk, True), ("tmpfs", tmpfs, False)):
            ours, theirs = [], []
            for _ in range(args.rounds):
                ours.append(mbps(player.update("full", "s256", parent), "s256"))
                theirs.append(mbps(curl("full", "s256", parent, flush), "s256"))
            shutil.rmtree(os.path.join(parent, "installation"), ignore_errors=True)
            shutil.rmtree(os.path.join(parent, "curl"), ignore_errors=True)
            a, b = statistics.median(ours), statistics.median(theirs)
            curl_label = "curl -o + sync -d" if flush else "curl -o"
            print(f"{label:14} updater {a:7.1f} {[round(v, 1) for v in ours]}   "
                  f"{curl_label} {b:7.1f} {[round(v, 1) for v in theirs]}   ratio {a / b:.2f}")

        print("\n== CPU seconds when the link sets the pace (disk folder; updater from its click on Update) ==")
        for route, size_name in (("r1", "s6"), ("r20", "s100"), ("r100", "s256")):
            ours = player.update(route, size_name, disk)
            theirs = curl(route, size_name, disk, True)
            rate = RATES[route] / 1e6
            print(f"{rate:5.0f} MB/s, {SIZES[size_name] // MiB:4d} MiB: updater {ours['cpu']:5.2f} s "
                  f"({mbps(ours, size_name):6.1f} MB/s, peak RSS {ours['rss'] / 1024:.1f} MiB)   "
                  f"curl + sync -d {theirs['cpu']:5.2f} s ({mbps(theirs, size_name):6.1f} MB/s)   "
                  f"ratio {ours['cpu'] / max(theirs['cpu'], 1e-3):.1f}x")

        print("\n== Help while a full-speed download of 1 GiB runs into tmpfs (click to dialog mapped) ==")
        latencies = []

        def click_help_repeatedly(window, target, size):
            folder = os.path.dirname(target)
            while not download_under_way(folder):
                time.sleep(0.005)
            time.sleep(0.3)
            while len(latencies) < 8 and not complete(target, size):
                screen.drain_events()
                clicked = screen.click(window, HELP_BUTTON)
                mapped = screen.wait_for_event(X.MapNotify, 5)
                if mapped is None:
                    fail("Help opened no dialog within 5 s")
                latencies.append((mapped - clicked) * 1000)
                time.sleep(0.1)
                screen.press_return()
                if screen.wait_for_event(X.UnmapNotify, 5) is None:
                    fail("the Help dialog did not close on Return")
                time.sleep(0.3)

        run = player.update("full", "s1024", tmpfs, while_downloading=click_help_repeatedly)
        shutil.rmtree(os.path.join(tmpfs, "installation"), ignore_errors=True)
        print(f"{len(latencies)} clicks: median {statistics.median(latencies):.1f} ms, "
              f"max {max(latencies):.1f} ms; each {[round(v, 1) for v in latencies]}")
        print(f"the download meanwhile: {mbps(run, 's1024'):.1f} MB/s, peak RSS {run['rss'] / 1024:.1f} MiB")
    finally:
        for server in reversed(servers):
            server.stop()
        shutil.rmtree(disk, ignore_errors=True)
        shutil.rmtree(tmpfs, ignore_errors=True)


if __name__ == "__main__":
    main()
