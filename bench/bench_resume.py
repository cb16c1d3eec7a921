#!/usr/bin/python3
"""Measures what a lost connection and a killed program cost a player, and prints the figures.

The real program runs in its window on a private X server (Xvfb with openbox) and updates a fresh
installation from nginx on 127.0.0.1, paced to 20 MB/s (limit_rate), through a relay that counts
the bytes reaching the program and can cut one response. The update: 8 files of 32 MiB, then the
version file and the executable. Once for an unsigned folder (build/kickvale-updater) and once for
a signed one (build/keyed/kickvale-updater, the folder signed with the tests' key), in one run:
  - uncut: the update as it is;
  - cut once: the response of file 5 is cut at half of it; the program tries again (after 1 s);
  - killed: the program is killed (SIGKILL) at half of file 5 and started again.
Printed for each: the bytes that reached the program (heads included) and the time from the
click on Update to the executable in place ("Update completed"); for killed, both runs' bytes and
times added, the restart between them left out. Ratios are to the uncut update of the same run.

Usage: bench/bench_resume.py [--build DIR]
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_player as bp  # noqa: E402  the X server, nginx and process helpers

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FILES = 8
FILE_SIZE = 32 * bp.MiB
EXE_SIZE = bp.MiB
CUT_FILE = "file5.pak"
RETRY_WAIT = 1.0  # the program's first wait before a retry


class Relay:
    """A TCP relay to nginx that counts the bytes sent to the program, per request target too, and
    cuts the response to one target once after a number of body bytes."""

    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.total = 0
        self.body_by_target = {}
        self.connections = 0
        self.cut = None  # (target, body bytes)
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def reset(self, cut=None):
        with self.lock:
            self.total, self.body_by_target, self.connections, self.cut = 0, {}, 0, cut

    def body(self, target):
        with self.lock:
            return self.body_by_target.get(target, 0)

    def accept_loop(self):
        while True:
            client, _ = self.listener.accept()
            with self.lock:
                self.connections += 1
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def serve(self, client):
        upstream = socket.create_connection(("127.0.0.1", self.upstream_port))
        request = b""
        while b"\r\n" not in request:
            piece = client.recv(65536)
            if not piece:
                break
            request += piece
            upstream.sendall(piece)
        target = request.split(b" ")[1].decode() if request.count(b" ") >= 2 else "?"
        target = target.rsplit("/", 1)[-1]
        with self.lock:
            limit = None
            if self.cut and self.cut[0] == target:
                limit, self.cut = self.cut[1], None
        threading.Thread(target=self.forward_requests, args=(client, upstream), daemon=True).start()
        head, body = b"", 0
        try:
            while True:
                data = upstream.recv(262144)
                if not data:
                    break
                if b"\r\n\r\n" not in head:
                    head += data
                    end = head.find(b"\r\n\r\n")
                    payload = len(head) - end - 4 if end >= 0 else 0
                else:
                    payload = len(data)
                if limit is not None:
                    allowed = max(0, limit - body)
                    if payload > allowed:
                        data, payload = data[:len(data) - payload + allowed], allowed
                client.sendall(data)
                body += payload
                with self.lock:
                    self.total += len(data)
                    self.body_by_target[target] = self.body_by_target.get(target, 0) + payload
                if limit is not None and body >= limit:
                    break
        except OSError:
            pass
        finally:
            for s in (client, upstream):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()

    @staticmethod
    def forward_requests(client, upstream):
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                upstream.sendall(data)
        except OSError:
            pass


def publish(build, work, name, signed):
    """A release published with kv-publish into a server folder of its own; its path."""
    release = os.path.join(work, f"release-{name}")
    os.makedirs(os.path.join(release, "data"))
    for i in range(1, FILES + 1):
        bp.write_random_file(os.path.join(release, "data", f"file{i}.pak"), FILE_SIZE)
    with open(os.path.join(release, "data", "cver.txt"), "w") as f:
        f.write("1.0\r\n")
    bp.write_random_file(os.path.join(release, "kickvale2.exe"), EXE_SIZE)
    server = os.path.join(work, "server", name)
    kv_publish = os.path.join(build, "kv-publish")
    subprocess.run([kv_publish, "release", release, "--version", "1.0", "--server", server],
                   check=True, stdout=subprocess.DEVNULL)
    if signed:
        subprocess.run([kv_publish, "sign", server, "--secret-key",
                        os.path.join(HERE, "tests", "e2e", "test-publisher.key")],
                       check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    shutil.rmtree(release)
    return server


class Update:
    """The real program updating one installation folder: started, clicked, and waited for."""

    def __init__(self, program, screen, url, folder):
        self.program, self.screen, self.url, self.folder = program, screen, url, folder

    def run(self, relay, kill_at=None):
        """(seconds from the click to the executable in place, or to the kill). Kills the program
        once `kill_at` body bytes of the cut file have reached it."""
        env = dict(os.environ, DISPLAY=self.screen.name, KICKVALE_UPDATE_URL=self.url, no_proxy="127.0.0.1")
        pid = bp.spawn([self.program], cwd=self.folder, env=env)
        try:
            window = self.screen.find_window(bp.MAIN_TITLE, timeout=60)
            time.sleep(0.3)  # a click before the window takes input is lost
            clicked = self.click_update(window, relay)
            target = os.path.join(self.folder, "kickvale2.exe")
            deadline = time.time() + 600
            while True:
                if kill_at is not None and relay.body(CUT_FILE) >= kill_at:
                    os.kill(pid, signal.SIGKILL)
                    return time.time() - clicked
                if bp.complete(target, EXE_SIZE) and self.installed_version() == "1.0":
                    return time.time() - clicked
                if time.time() > deadline or not bp.running(pid):
                    bp.fail("the update did not complete")
                time.sleep(0.002)
        finally:
            if bp.running(pid):
                os.kill(pid, signal.SIGTERM)
            bp.reap(pid)

    def installed_version(self):
        try:
            with open(os.path.join(self.folder, "data", "cver.txt")) as f:
                return f.readline().strip()
        except OSError:
            return None

    def click_update(self, window, relay):
        for _ in range(5):
            clicked = self.screen.click(window, bp.UPDATE_BUTTON)
            deadline = time.time() + 2
            while time.time() < deadline:
                with relay.lock:
                    if relay.connections > 0:
                        return clicked
                time.sleep(0.005)
        bp.fail("the click on Update started nothing")


def fresh_installation(parent):
    folder = bp.fresh_folder(parent, "installation")
    os.makedirs(os.path.join(folder, "data"))
    with open(os.path.join(folder, "data", "cver.txt"), "w") as f:
        f.write("0.9\r\n")
    return folder


def measure(program, screen, relay, url, parent):
    """The three cases for one program and folder: {case: (bytes, seconds)}."""
    figures = {}
    for case in ("uncut", "cut once", "killed"):
        folder = fresh_installation(parent)
        update = Update(program, screen, url, folder)
        relay.reset(cut=(CUT_FILE, FILE_SIZE // 2) if case == "cut once" else None)
        if case == "killed":
            first = update.run(relay, kill_at=FILE_SIZE // 2)
            sent = relay.total
            relay.reset()
            second = update.run(relay)
            figures[case] = (sent + relay.total, first + second)
        else:
            seconds = update.run(relay)
            figures[case] = (relay.total, seconds)
        leftovers = [n for _, _, names in os.walk(folder) for n in names if n.startswith(".kv")]
        if leftovers:
            bp.fail(f"{case}: files left in the installation: {leftovers}")
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "build"))
    args = parser.parse_args()
    programs = {"unsigned": os.path.join(args.build, "kickvale-updater"),
                "signed": os.path.join(args.build, "keyed", "kickvale-updater")}
    for path in (*programs.values(), os.path.join(args.build, "kv-publish")):
        if not os.access(path, os.X_OK):
            bp.fail(f"no {path}; build it first (scripts/test builds everything)")
    for tool in ("nginx", "Xvfb", "openbox", "xdotool"):
        if not shutil.which(tool):
            bp.fail(f"{tool} is missing: scripts/test installs it")

    work = tempfile.mkdtemp(prefix="bench_resume.", dir="/var/tmp")
    os.chmod(work, 0o755)  # nginx's worker runs as an unprivileged user
    servers = []
    try:
        for name in programs:
            publish(args.build, work, name, signed=name == "signed")
        nginx = bp.Nginx(work, os.path.join(work, "server"))
        servers.append(nginx)
        screen = bp.Screen(work)
        servers.append(screen)
        relay = Relay(nginx.port)
        print(f"nginx on 127.0.0.1:{nginx.port} at 20 MB/s behind a counting relay; X display {screen.name}; "
              f"{os.cpu_count()} CPUs; disk folder {work} ({bp.file_system_of(work)})")
        print(f"update: {FILES} files of {FILE_SIZE // bp.MiB} MiB, the version file and a "
              f"{EXE_SIZE // bp.MiB} MiB executable; cut and kill at half of {CUT_FILE}")
        for name, program in programs.items():
            figures = measure(program, screen, relay, f"http://127.0.0.1:{relay.port}/r20/{name}/", work)
            base_bytes, base_seconds = figures["uncut"]
            print(f"\n== {name} folder ==")
            print(f"{'case':10} {'bytes':>13} {'x uncut':>8} {'seconds':>8} {'- uncut':>8}")
            for case, (sent, seconds) in figures.items():
                print(f"{case:10} {sent:13,} {sent / base_bytes:8.3f} {seconds:8.2f} {seconds - base_seconds:+8.2f}")
            cut_bytes, cut_seconds = figures["cut once"]
            print(f"goal, cut once: <= 1.02x the bytes ({'met' if cut_bytes <= 1.02 * base_bytes else 'MISSED'}), "
                  f"<= uncut + {RETRY_WAIT:.0f} s wait + 2 s "
                  f"({'met' if cut_seconds <= base_seconds + RETRY_WAIT + 2 else 'MISSED'})")
            killed_bytes = figures["killed"][0]
            print(f"killed and restarted: {killed_bytes / base_bytes:.3f}x the bytes"
                  + (f" (goal <= 1.02x: {'met' if killed_bytes <= 1.02 * base_bytes else 'MISSED'})"
                     if name == "signed" else ""))
    finally:
        for server in reversed(servers):
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
