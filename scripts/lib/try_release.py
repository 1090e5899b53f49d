#!/usr/bin/env python3
"""scripts/try-release: the site's newest release, served by nginx on
127.0.0.1, installed by the real update.exe under Wine into a copy of an
installation; prints the timeline, the screenshots and what changed."""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(ROOT, "build", "try-release")
E2E = os.path.join(ROOT, "tests", "e2e")
FREE_PORT = os.path.join(ROOT, "scripts", "lib", "free_port.py")


def free_port(wanted=None):
    if wanted and subprocess.run([sys.executable, FREE_PORT, "--check", str(wanted)]).returncode == 0:
        return int(wanted)
    return int(subprocess.run([sys.executable, FREE_PORT], check=True, capture_output=True, text=True).stdout)


def loopback_location(exe):
    """(scheme, port) of the update location built into update.exe, when it
    is http://127.0.0.1:PORT/qx/ or https://localhost:PORT/qx/ (the name a
    test certificate is made for); None otherwise. The location is a wide
    string."""
    with open(exe, "rb") as f:
        data = f.read()
    for start in (0, 1):
        text = data[start:].decode("utf-16-le", errors="replace")
        found = re.search(r"(http)://127\.0\.0\.1:(\d+)/qx/|(https)://(?:localhost|127\.0\.0\.1):(\d+)/qx/", text)
        if found:
            return (found.group(1), int(found.group(2))) if found.group(1) else (found.group(3), int(found.group(4)))
    return None


def build(build_dir, port, public_key=None, targets=("update", "qx_driver", "host_standin")):
    """update.exe (and the e2e driver that watches it) for the update host on
    127.0.0.1:port, signed when public_key is given."""
    location = f"http://127.0.0.1:{port}/qx/"
    print(f"building update.exe for {location} in {build_dir} ...", flush=True)
    configure = ["cmake", "--preset", "windows", "-B", build_dir, f"-DUPDATE_LOCATION={location}"]
    if public_key:
        configure.append(f"-DUPDATE_SIGNING_KEY={os.path.abspath(public_key)}")
    done = subprocess.run(configure, capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stdout + done.stderr)
        raise SystemExit("configuring the build failed")
    for line in done.stdout.splitlines():
        if line.startswith(("-- update location:", "-- signing key:")):
            print("  " + line[3:])
    subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2), "--target", *targets], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "update.exe")


def served_copy(site):
    """What update.exe asks for: qx/newest and the folder it names, copied so
    that nginx (whose workers run as another user) may read them while the
    vendor's site keeps its own permissions."""
    copy = tempfile.mkdtemp(prefix="qx-try-site-")
    newest_path = os.path.join(site, "qx", "newest")
    os.makedirs(os.path.join(copy, "qx"))
    newest = None
    if os.path.isfile(newest_path):
        shutil.copy(newest_path, os.path.join(copy, "qx", "newest"))
        with open(newest_path, "rb") as f:
            newest = f.read().decode("latin-1")
        folder = os.path.join(site, "qx", newest)
        if "/" not in newest and newest not in ("", ".", "..") and os.path.isdir(folder):
            shutil.copytree(folder, os.path.join(copy, "qx", newest),
                            ignore=shutil.ignore_patterns("*.partial*"))
    return copy, newest


def snapshot(folder):
    out = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                out[name] = hashlib.sha256(f.read()).hexdigest()
    return out


def archive_names(archive):
    try:
        with zipfile.ZipFile(archive) as z:
            return {os.path.basename(n.replace("\\", "/")).lower() for n in z.namelist()}
    except (OSError, zipfile.BadZipFile):
        return set()


def print_changes(before, after, in_archive):
    print("files of the installation:")
    for name in sorted(set(before) | set(after), key=str.lower):
        if name not in after:
            print(f"  removed  {name}")
        elif name not in before:
            print(f"  added    {name}")
        elif before[name] != after[name]:
            print(f"  changed  {name}")
        elif name.lower() in in_archive:
            print(f"  stayed   {name} (the release holds it unchanged)")
        elif name.lower() != "update.exe":
            print(f"  stayed   {name} (not in the release: files dropped from a release stay installed)")


def print_timeline(result):
    print("timeline (ms since start):")
    for event in result.events:
        if event.kind in ("status", "dialog", "press", "exit"):
            # The countdown sets its last text as the window closes; it is never painted.
            unseen = "  (set as the window closes, never painted)" if event.text.endswith("(0)") else ""
            text = re.sub(r"\n\r?|\r\n?", " / ", event.text)
            print(f"  {event.ms:6d} {event.kind:6s} {text}{unseen}")


def run(site, installed, version, update_exe, port, answer=None, start_host=False, rate=None, name="try-release",
        tls=None):
    """Serves the site's newest release on 127.0.0.1:port and runs update_exe
    `version` in a copy of `installed`; prints what happened. With `answer`
    (or without a display of the user's) the driver presses OK in each dialog.
    `start_host`: the installation's quorbix.exe, our stand-in, runs first.
    `tls`: serve HTTPS with tls["certificate"] and tls["key"], and trust the
    CA tls["ca"] in the Wine prefix of the run (never on this machine).
    True when update.exe reported "Update erfolgreich"."""
    import harness
    from nginx import Nginx

    if answer is None:
        answer = not os.environ.get("DISPLAY")
    copy, newest = served_copy(site)
    server = None
    updater = None
    try:
        server = Nginx(copy, port, rate=rate, tls=tls)
        archive = os.path.join(copy, "qx", newest or "-", "update.zip")
        signed = os.path.exists(archive + ".sig")
        print(f"update host: nginx on 127.0.0.1:{port}{' (HTTPS)' if tls else ''} serves {os.path.abspath(site)}: "
              f"newest {newest!r}" + ("" if os.path.exists(archive) else ", but it has no archive")
              + (", signed" if signed else ", unsigned"))
        updater = harness.Updater(name, update_exe=update_exe)
        if tls:
            added = updater.wine([harness.ADD_ROOT_CERTIFICATE_EXE, harness.windows_path(tls["ca"])])
            if added.returncode != 0:
                raise SystemExit(f"{tls['ca']} could not be added to the Wine prefix's root store")
            print(f"test CA: {os.path.abspath(tls['ca'])}, trusted in the Wine prefix {updater.prefix} only")
        shutil.copytree(installed, updater.install_dir, dirs_exist_ok=True, symlinks=False)
        shutil.copy(update_exe, os.path.join(updater.install_dir, "update.exe"))
        print(f"installation: a copy of {os.path.abspath(installed)} in {updater.install_dir}")
        if start_host:
            os.makedirs(updater.reports_dir, exist_ok=True)
            host, report = updater.start_host_application()
            print(f"host application running (Windows process {report.get('pid')})")
        before = snapshot(updater.install_dir)
        shown = os.environ.get("DISPLAY") or "Xvfb"
        print(f"update.exe {version} runs on the display {shown}; " +
              ("the driver answers OK in each dialog" if answer else "answer its dialogs") + " ...", flush=True)
        result = updater.run(version, answers=["OK", "OK"] if answer else [], timeout=120 if answer else 600)
        print_timeline(result)
        print(f"exit code: {result.exit_code}")
        print_changes(before, snapshot(updater.install_dir), archive_names(archive))
        if start_host:
            restarted = [r for r in updater.reports().values() if r["arg"] == ["dontupdate"]]
            if restarted:
                print(f"host application ended and started again with \"dontupdate\" "
                      f"(Windows process {restarted[0].get('pid')}, in {restarted[0].get('cwd')})")
            else:
                print("host application was not started again")
        print("requests the update host served:")
        for _, request, status in server.access_log():
            print(f"  {status} {request}")
        print(f"screenshots: {updater.shots_dir} ({len(result.shots)} PNG files)")
        for shot in result.shots:
            print("  " + os.path.basename(shot))
        succeeded = "Update erfolgreich" in result.statuses()
        print("result: " + ("the release was installed" if succeeded else
                            "the release was NOT installed; see the timeline and the screenshots"))
        return succeeded
    finally:
        if updater is not None:
            updater.close()
        if server is not None:
            server.stop()
        shutil.rmtree(copy, ignore_errors=True)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="scripts/try-release", description=__doc__)
    parser.add_argument("--site", required=True, help="the folder update-publish wrote (it holds qx/)")
    parser.add_argument("--installed", required=True, help="an installation of the version users have now")
    parser.add_argument("--version", default="1.4", help="the version that installation is (default 1.4)")
    parser.add_argument("--public-key", help="build update.exe with this signing key (PEM), as signed builds check")
    parser.add_argument("--exe", "--update-exe", dest="update_exe",
                        help="take this update.exe; it must be built for http://127.0.0.1:PORT/qx/ or, with --ca, "
                             "https://localhost:PORT/qx/")
    parser.add_argument("--ca", help="the test CA (PEM) that issued the HTTPS certificate; it is trusted in the "
                                     "run's Wine prefix only")
    parser.add_argument("--certificate", help="the update host's certificate for localhost, issued by --ca "
                                              "(default: localhost.pem beside the CA, as make_test_pki.py writes it)")
    parser.add_argument("--key", help="its private key (default: localhost.key beside the CA)")
    parser.add_argument("--answer-dialogs", action="store_true",
                        help="let the driver press OK also when DISPLAY is set (as without a display)")
    args = parser.parse_args(argv)
    for folder in (args.site, args.installed):
        if not os.path.isdir(folder):
            parser.error(f"{folder} is no folder")

    tls = None
    if args.update_exe:
        update_exe = os.path.abspath(args.update_exe)
        location = loopback_location(update_exe)
        if location is None:
            parser.error(f"{args.update_exe} is not built for an update location http://127.0.0.1:PORT/qx/ "
                         "or https://localhost:PORT/qx/")
        scheme, port = location
        if scheme == "https":
            if not args.ca:
                parser.error(f"{args.update_exe} fetches over HTTPS: give the test CA with --ca")
            ca_dir = os.path.dirname(os.path.abspath(args.ca))
            tls = {"ca": os.path.abspath(args.ca),
                   "certificate": os.path.abspath(args.certificate or os.path.join(ca_dir, "localhost.pem")),
                   "key": os.path.abspath(args.key or os.path.join(ca_dir, "localhost.key"))}
            for f in (tls["certificate"], tls["key"]):
                if not os.path.isfile(f):
                    parser.error(f"{f} is missing: give the host's certificate and key (--certificate, --key)")
        if subprocess.run([sys.executable, FREE_PORT, "--check", str(port)]).returncode != 0:
            raise SystemExit(f"port {port} on 127.0.0.1, which {args.update_exe} asks, is taken")
        binary_dir = os.environ.get("QX_BINARY_DIR", os.path.dirname(update_exe))
        helpers = ["e2e/qx_driver.exe"] + (["tests/support/tls/qx_add_root_certificate.exe"] if tls else [])
        if not all(os.path.exists(os.path.join(binary_dir, h)) for h in helpers):
            binary_dir = BUILD
            build(BUILD, free_port(), targets=("qx_driver", "qx_add_root_certificate"))
    else:
        # The same port as last time where it is free, so that the build is reused.
        port_file = os.path.join(BUILD + ("-signed" if args.public_key else ""), "try-release-port")
        try:
            with open(port_file) as f:
                port = free_port(f.read().strip())
        except OSError:
            port = free_port()
        binary_dir = os.path.dirname(port_file)
        update_exe = build(binary_dir, port, args.public_key)
        with open(port_file, "w") as f:
            f.write(str(port))
    os.environ["QX_BINARY_DIR"] = binary_dir
    sys.path.insert(0, E2E)
    import harness
    try:
        return 0 if run(args.site, args.installed, args.version, update_exe, port,
                        answer=True if args.answer_dialogs else None, tls=tls) else 1
    finally:
        harness.Display.stop()


if __name__ == "__main__":
    sys.exit(main())
