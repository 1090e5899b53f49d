"""Quorbix!'s downtime during an update under Wine: the real update.exe in
Xvfb, driven as the e2e tests drive it (tests/e2e/harness.py and the driver),
over an installation that holds the release's files in their old version.

Downtime is host end -> host start: the moment the running stand-in
quorbix.exe leaves the process list to the moment the restarted one is in
it again. Commit and staging come from the driver's timeline, which sees
each status text when it is set: the commit runs from "Entpacke neue
Version" to "Starte Quorbix!", less the 1000 ms pause; staging from "Lade
neue Version" to the closing confirmation (with the download from loopback).

  bench/downtime/run-bench [CASES...]      deflate ppmd small (default: all)
"""
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import harness  # noqa: E402
import http.server  # noqa: E402

SMALL_FILES = int(os.environ.get("SMALL_FILES", "20000"))


def release_files(case, work):
    """(files folder, archive path) of a release: about 200 MiB of mixed
    files (~100) for deflate and PPMd, or SMALL_FILES files of 200 bytes."""
    files = os.path.join(work, "files-" + case)
    os.makedirs(files)
    if case == "small":
        for i in range(SMALL_FILES):
            with open(os.path.join(files, f"f{i:05d}.txt"), "wb") as f:
                f.write((f"file {i} version 1.5 " * 10).encode())
    else:
        sources = subprocess.run("find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +500k -size -8M | sort | head -120",
                                 shell=True, capture_output=True, text=True).stdout.split()
        total = 0
        for n, src in enumerate(sources):
            if total > 180 << 20 or n >= 96:
                break
            with open(src, "rb") as f:
                data = f.read()
            with open(os.path.join(files, f"{n:03d}-{os.path.basename(src)}"), "wb") as f:
                f.write(data)
            total += len(data)
        for i in range(4):
            with open(os.path.join(files, f"random-{i}.bin"), "wb") as f:
                f.write(os.urandom(5 << 20))
    archive = os.path.join(work, case + ".zip")
    names = sorted(os.listdir(files))
    if case == "ppmd":
        subprocess.run(["7z", "a", "-tzip", "-mm=PPMd", "-mmt=1", "-bd", archive] + names, cwd=files, check=True,
                       stdout=subprocess.DEVNULL)
    else:
        with tempfile.NamedTemporaryFile("w", delete=False) as lst:
            lst.write("\n".join(names) + "\n")
        subprocess.run(f"zip -q -X '{archive}' -@ < '{lst.name}'", shell=True, cwd=files, check=True)
        os.remove(lst.name)
    return files, archive, names


def host_running(prefix):
    """Whether a quorbix.exe runs in the Wine prefix `prefix` (the run's
    own): a process whose program is quorbix.exe, by the name it was
    started under, with that WINEPREFIX."""
    mark = b"WINEPREFIX=" + prefix.encode() + b"\0"
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                program = f.read().split(b"\0")[0].replace(b"\\", b"/").rsplit(b"/", 1)[-1].lower()
            if program != b"quorbix.exe":
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if mark in f.read() + b"\0":
                    return True
        except OSError:
            continue
    return False


class UpdateHost:
    """The update host on the update location's port: the newest version
    text and the release's archive, served whole at the speed the updater
    reads (the scripted test server gives up on a reader that pauses)."""

    def __init__(self, port, archive):
        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                body = b"1.5" if self.path == "/qx/newest" else archive if self.path == "/qx/1.5/update.zip" else None
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def stop(self):
        self._server.shutdown()
        self._server.server_close()


def run_case(case, work):
    files, archive, names = release_files(case, work)
    with open(archive, "rb") as f:
        body = f.read()
    # BENCH_UPDATE_EXE: another build's update.exe (made for the same port), to compare.
    updater = harness.Updater("bench-downtime-" + case, update_exe=os.environ.get("BENCH_UPDATE_EXE", harness.UPDATE_EXE))
    try:
        updater.install_host_application()
        # The installed version: every file of the release, older bytes.
        for name in names:
            with open(os.path.join(updater.install_dir, name), "wb") as f:
                f.write(b"version 1.4 of " + name.encode())
        server = UpdateHost(harness.UPDATE_PORT, body)
        try:
            host, _ = updater.start_host_application()
            ended = {}
            done = threading.Event()

            def watch_process_list():
                # Host end: no quorbix.exe of this installation in the
                # process list any more; host start: one there again.
                while not done.is_set():
                    running = host_running(updater.prefix)
                    now = time.monotonic()
                    if not running and "t" not in ended:
                        ended["t"] = now
                    if running and "t" in ended:
                        ended["s"] = now
                        return
                    time.sleep(0.002)

            threads = [threading.Thread(target=watch_process_list, daemon=True)]
            for t in threads:
                t.start()
            result = updater.run("1.4", answers=("OK", "OK"), timeout=3600)
            threads[0].join(30)
            done.set()
        finally:
            server.stop()
        statuses = {e.text: e.ms for e in result.of("status")}
        dialogs = [e.ms for e in result.of("dialog")]
        # The driver sees a status text when it is set: the commit runs
        # between "Entpacke neue Version" and the pump and pause before
        # "Starte Quorbix!".
        commit = statuses.get("Starte Quorbix!", 0) - statuses.get("Entpacke neue Version", 0) - 1000
        staging = (dialogs[1] if len(dialogs) > 1 else 0) - statuses.get("Lade neue Version", 0)
        down = (ended["s"] - ended["t"]) if ended.get("s") and ended.get("t") else None
        ok = all(open(os.path.join(updater.install_dir, n), "rb").read() == open(os.path.join(files, n), "rb").read()
                 for n in names[:50] + names[-50:])
        if down is None or not ok:
            sys.stderr.write(f"{case}: the update did not complete ({len(body)} bytes served):\n{result}\n")
        return len(names), down, commit, staging, ok
    finally:
        updater.close()


def main():
    cases = sys.argv[1:] or ["deflate", "ppmd", "small"]
    load = open("/proc/loadavg").read().split()[:3]
    rows = []
    with tempfile.TemporaryDirectory(dir=os.environ.get("WORK", "/tmp")) as work:
        for case in cases:
            count, down, commit, staging, ok = run_case(case, work)
            rows.append((case, count, down, commit, staging, ok))
            shown = "-" if down is None else f"{down:.3f}"
            print(f"{case}: {count} files, downtime {shown} s, commit {commit} ms, staging+download {staging} ms,"
                  f" installed {'ok' if ok else 'WRONG'}", flush=True)
    print(f"\nload before: {' '.join(load)}; after: {' '.join(open('/proc/loadavg').read().split()[:3])}")
    print("| release | files | downtime (s) | commit (ms) | download + staging (ms) |")
    print("|---|---|---|---|---|")
    for case, count, down, commit, staging, ok in rows:
        shown = "failed" if down is None or not ok else f"{down:.3f}"
        print(f"| {case} | {count} | {shown} | {commit} | {staging} |")
    harness.Display.stop()


if __name__ == "__main__":
    main()
