#!/usr/bin/env python3
"""The demonstration behind scripts/demo: a sample installation of Quorbix!
1.4 with its host application running, a site of 1.5 made by update-publish,
and scripts/try-release serving it (nginx on loopback) to update.exe 1.4
under Wine, which does the whole update."""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(ROOT, "build", "demo")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

VERSION_14 = {
    "readme.txt": b"Quorbix! 1.4\r\n",
    "quorbix.dll": b"Bibliothek 1.4\r\n",
    "settings.ini": b"[Benutzer]\r\nName=Erika\r\n",
}
VERSION_15 = {
    "readme.txt": b"Quorbix! 1.5\r\nNeu: schnellere Suche.\r\n",
    "quorbix.dll": b"Bibliothek 1.5\r\n",
    # In a subfolder, as a vendor might leave it; update-publish refuses it there.
    "hilfe/handbuch.txt": b"Handbuch zu Quorbix! 1.5\r\n",
}


def free_port():
    return subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "lib", "free_port.py")], check=True,
                          capture_output=True, text=True).stdout.strip()


def build(location):
    print(f"building update.exe for the update location {location} ...", flush=True)
    subprocess.run(["cmake", "--preset", "windows", "-B", BUILD, f"-DUPDATE_LOCATION={location}"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", str(os.cpu_count() or 2), "--target", "update", "qx_driver",
                    "host_standin", "update-publish"], check=True, stdout=subprocess.DEVNULL)


def publish(updater, release, site, publish_exe):
    """update-publish.exe under Wine, as a vendor on Windows runs it; prints what it says."""
    import harness
    command = ["update-publish", "--version", "1.5", "--release", release, "--site", site]
    print("$ " + " ".join(command))
    result = subprocess.run(["wine", publish_exe] + command[1:4] +
                            [harness.windows_path(release), "--site", harness.windows_path(site)],
                            env=updater.env, capture_output=True, text=True, errors="replace")
    for line in (result.stderr + result.stdout).splitlines():
        print("  " + line)
    return result.returncode


def make_site(updater, standin, publish_exe=os.path.join(BUILD, "update-publish.exe")):
    """The update host's folder, made by update-publish.exe (under Wine, in
    updater's prefix) from the release of 1.5: first as the vendor left it,
    with a subfolder, which it refuses; then flat."""
    site = tempfile.mkdtemp(prefix="qx-demo-site-")
    with tempfile.TemporaryDirectory() as release:
        # The new host application: the stand-in with a version mark behind its image.
        shutil.copy(standin, os.path.join(release, "quorbix.exe"))
        with open(os.path.join(release, "quorbix.exe"), "ab") as f:
            f.write(b"\0Quorbix! 1.5")
        for name, content in VERSION_15.items():
            os.makedirs(os.path.dirname(os.path.join(release, name)), exist_ok=True)
            with open(os.path.join(release, name), "wb") as f:
                f.write(content)
        if publish(updater, release, site, publish_exe) != 1 or os.listdir(site):
            raise RuntimeError("update-publish did not refuse the release with a subfolder")
        # The updater writes entries flat: the manual moves up beside the other files.
        shutil.move(os.path.join(release, "hilfe", "handbuch.txt"), os.path.join(release, "handbuch.txt"))
        os.rmdir(os.path.join(release, "hilfe"))
        if publish(updater, release, site, publish_exe) != 0:
            raise RuntimeError("update-publish did not publish the flat release")
    return site


def make_installation(standin):
    """Quorbix! 1.4 as installed: its files and the host application stand-in."""
    folder = tempfile.mkdtemp(prefix="qx-demo-installed-")
    shutil.copy(standin, os.path.join(folder, "quorbix.exe"))
    for name, content in VERSION_14.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
    return folder


def main():
    port = free_port()
    location = f"http://127.0.0.1:{port}/qx/"
    build(location)
    os.environ["QX_BINARY_DIR"] = BUILD
    os.environ["QX_UPDATE_LOCATION"] = location
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import harness  # noqa: E402  (the environment above decides which build it uses)
    import try_release  # noqa: E402

    # Decided before Xvfb may set DISPLAY for the publishing below.
    answer = not os.environ.get("DISPLAY")
    site = installed = None
    try:
        publisher = harness.Updater("demo-publish")
        try:
            site = make_site(publisher, harness.STANDIN_EXE)
        finally:
            publisher.close()
        installed = make_installation(harness.STANDIN_EXE)
        print(f"$ scripts/try-release --site {site} --installed {installed} --version 1.4")
        # The archive comes slowly enough for "Lade neue Version" to be seen.
        succeeded = try_release.run(site, installed, "1.4", os.path.join(BUILD, "update.exe"), port,
                                    answer=answer, start_host=True, rate="128k", name="demo")
        return 0 if succeeded else 1
    finally:
        for folder in (site, installed):
            if folder is not None:
                shutil.rmtree(folder, ignore_errors=True)
        harness.Display.stop()


if __name__ == "__main__":
    sys.exit(main())
