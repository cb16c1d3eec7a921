#!/usr/bin/python3
"""Measures the Windows build under Wine beside the Linux build, in the same run, and prints:
  - the size of each Windows program as shipped (stripped, from the zip's folder when it is there);
  - start-up: from starting the program to its window being mapped on a private X server (Xvfb
    with openbox), for the Linux program and for kickvale-updater.exe under Wine in the build's warmed
    prefix (median of the rounds);
  - throughput of a 256 MiB download from nginx on 127.0.0.1 into a disk folder, as the player meets
    it: from the start of the request as nginx logs it to the file standing complete, both builds;
  - CPU per 100 MiB of both builds when nginx paces the download to 20 MB/s (under Wine, with the
    CPU of wineserver, which serves the program's calls into Windows).
With --busy, another program keeps one CPU busy throughout.

Usage: bench/bench_wine.py [--linux-build DIR] [--windows-build DIR] [--rounds N] [--busy]
"""
import argparse
import os
import shutil
import signal
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_player as bp  # noqa: E402  the X server, nginx and the clicking player

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def startup_seconds(command, screen, parent):
    """From spawning the program to its main window being visible; the program is then ended."""
    folder = bp.fresh_folder(parent, "installation")
    env = dict(os.environ, DISPLAY=screen.name, KICKVALE_UPDATE_URL="http://127.0.0.1:9/")
    started = time.time()
    pid = bp.spawn([*command, "2.0"], cwd=folder, env=env)
    try:
        screen.find_window(bp.MAIN_TITLE, timeout=120)
        return time.time() - started
    finally:
        os.kill(pid, signal.SIGTERM)
        bp.reap(pid)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--linux-build", default=os.path.join(HERE, "build"))
    parser.add_argument("--windows-build", default=os.path.join(HERE, "build-windows"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--busy", action="store_true", help="keep one CPU busy with another program throughout")
    args = parser.parse_args()
    linux = os.path.join(args.linux_build, "kickvale-updater")
    windows = os.path.join(args.windows_build, "kickvale-updater.exe")
    prefix = os.path.join(args.windows_build, "wine-prefix")
    for path in (linux, windows, prefix):
        if not os.path.exists(path):
            bp.fail(f"{path} is missing: run scripts/test and scripts/windows first")
    os.environ["WINEPREFIX"] = prefix
    wine = [os.path.join(HERE, "windows", "wine-run"), windows]

    print("== Windows programs as shipped (stripped) ==")
    shipped = [os.path.join(args.windows_build, "kickvale-updater-1.1-win64"), args.windows_build]
    for name in ("kickvale-updater.exe", "kv-update.exe", "kv-publish.exe"):
        path = next((os.path.join(d, name) for d in shipped if os.path.exists(os.path.join(d, name))), None)
        if path:
            print(f"{name:22} {os.path.getsize(path) / 1e6:6.1f} MB  ({path})")

    disk = tempfile.mkdtemp(prefix="bench_wine.", dir="/var/tmp")
    os.chmod(disk, 0o755)  # nginx's worker runs as an unprivileged user
    servers = []
    try:
        served = os.path.join(disk, "server", "s256")
        os.makedirs(served)
        with open(os.path.join(served, "kv_files.dat"), "wb") as f:
            f.write(b"1.0\r\nreadme.txt\r\n\r\n")  # older than the installed 2.0: only the executable is fetched
        bp.write_random_file(os.path.join(served, "kickvale2.exe"), bp.SIZES["s256"])
        nginx = bp.Nginx(disk, os.path.dirname(served))
        servers.append(nginx)
        screen = bp.Screen(disk)
        servers.append(screen)
        print(f"\nnginx on 127.0.0.1:{nginx.port}, X display {screen.name} with openbox; {os.cpu_count()} CPUs; "
              f"disk folder {disk} ({bp.file_system_of(disk)})")
        if args.busy:
            servers.append(bp.BusyCpu())
            print("one CPU kept busy by another program throughout")

        print("\n== start-up to the window mapped (s; median, each round in brackets) ==")
        for label, command in (("Linux", [linux]), ("Wine", wine)):
            runs = [startup_seconds(command, screen, disk) for _ in range(args.rounds)]
            print(f"{label:6} {statistics.median(runs):6.2f} {[round(v, 2) for v in runs]}")

        # Under Wine, the program's calls into Windows are partly served by wineserver: its CPU counts.
        players = {"Linux": bp.Player([linux], screen, nginx),
                   "Wine": bp.Player(wine, screen, nginx, extra_cpu=lambda: bp.cpu_of_named("wineserver"))}
        print("\n== throughput, 256 MiB from nginx into a disk folder (MB/s; median, each round in brackets) ==")
        rates = {}
        for label, player in players.items():
            runs = [bp.SIZES["s256"] / player.update("full", "s256", disk)["seconds"] / 1e6
                    for _ in range(args.rounds)]
            rates[label] = statistics.median(runs)
            print(f"{label:6} {rates[label]:7.1f} {[round(v, 1) for v in runs]}")
        print(f"Wine / Linux: {rates['Wine'] / rates['Linux']:.2f}")

        print("\n== CPU seconds per 100 MiB, 256 MiB paced to 20 MB/s by nginx (from the click on Update; "
              "Wine's with wineserver's) ==")
        cpu = {}
        for label, player in players.items():
            run = player.update("r20", "s256", disk)
            cpu[label] = run["cpu"] * 100 * bp.MiB / bp.SIZES["s256"]
            print(f"{label:6} {cpu[label]:6.2f} s ({bp.SIZES['s256'] / run['seconds'] / 1e6:5.1f} MB/s)")
        print(f"Wine / Linux: {cpu['Wine'] / max(cpu['Linux'], 1e-3):.1f}x")
    finally:
        for server in reversed(servers):
            server.stop()
        shutil.rmtree(disk, ignore_errors=True)


if __name__ == "__main__":
    main()
