"""The update host behind a cache, as a vendor runs it: nginx with
docs/hosting/nginx-site.conf as the origin, Varnish with its built-in VCL or
squid as an accelerator in front of it, on the update location's port, and
sites copied to the origin by update-publish push. A 404 asked for through
the cache before a version is pushed never outlives the push; clients that
poll through the cache while a push runs never see qx/newest name a version
whose archive or signature is not there; verify --url checks the site
through the cache over TLS."""
import os
import re
import shutil
import subprocess
import tempfile
import threading
import unittest
import urllib.error
import urllib.request

import harness
from nginx import Nginx
from squid import Squid, free_port
from test_https_update import pki
from test_update import UpdateTestCase, publish_site, standin_bytes
from varnish import Varnish

SIGNING_KEY = os.path.join(harness.SIGNING_KEY_DIR, "private.pem")
PUBLIC_KEY = os.path.join(harness.SIGNING_KEY_DIR, "public.pem")


def fetch(port, path):
    """(status, body, headers) of a GET through the cache on 127.0.0.1:port."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=30) as r:
            return r.status, r.read(), r.headers
    except urllib.error.HTTPError as e:
        return e.code, e.read(), e.headers


class Hosting:
    """A local site, the origin folder push copies it to, nginx serving that
    folder, and a cache in front of it on `port`."""

    def __init__(self, test, cache, port):
        if not os.path.exists(harness.NATIVE_PUBLISH):
            test.skipTest("the native build's update-publish is not built")
        self.test = test
        self.dir = tempfile.mkdtemp(prefix="qx-hosting-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.site = os.path.join(self.dir, "site")
        self.origin = os.path.join(self.dir, "origin")
        os.makedirs(self.site)
        os.makedirs(self.origin)
        self.port = port
        origin_port = free_port()
        self.nginx = Nginx(self.origin, origin_port)
        test.addCleanup(self.nginx.stop)
        self.cache = Varnish(port, origin_port) if cache == "varnish" else Squid(accelerate=origin_port, port=port)
        test.addCleanup(self.cache.stop)

    def publish(self, version):
        release = os.path.join(self.dir, "release-" + version)
        os.makedirs(release)
        files = {"quorbix.exe": standin_bytes(), "readme.txt": f"Quorbix! {version}\r\n".encode(),
                 "data.dll": f"data {version}".encode()}
        for name, content in files.items():
            with open(os.path.join(release, name), "wb") as f:
                f.write(content)
        done = subprocess.run([harness.NATIVE_PUBLISH, "--version", version, "--release", release, "--site",
                               self.site, "--signing-key", SIGNING_KEY], capture_output=True, text=True)
        self.test.assertEqual(done.returncode, 0, done.stderr)

    def push(self):
        done = subprocess.run([harness.NATIVE_PUBLISH, "push", "--site", self.site, "--to", self.origin],
                              capture_output=True, text=True, timeout=300)
        self.test.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        # nginx's workers run as another user; they read what push copied.
        subprocess.run(["chmod", "-R", "a+rX", self.origin], check=True)
        return done


class CachedUpdate(UpdateTestCase):
    update_exe = harness.SIGNED_UPDATE_EXE

    def check_a_404_before_the_push_is_not_kept(self, cache):
        hosting = Hosting(self, cache, harness.UPDATE_PORT)
        hosting.publish("1.4")
        hosting.push()
        # A link check, or a curious user, asks for the next version early;
        # twice, so that a cache that keeps the answer would answer the second.
        for path in ("/qx/1.5/update.zip", "/qx/1.5/update.zip.sig") * 2:
            status, _, headers = fetch(hosting.port, path)
            self.assertEqual(status, 404, path)
            self.assertEqual(headers["Cache-Control"], "no-store", path)
        self.assertEqual(fetch(hosting.port, "/qx/newest")[1], b"1.4")
        hosting.publish("1.5")
        hosting.push()
        host, _ = self.updater.start_host_application()
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        requests = [r[1] for r in hosting.nginx.access_log() if r[2] == 200]
        self.assertIn("GET /qx/1.5/update.zip.sig HTTP/1.1", requests)

    def test_through_varnish_the_update_installs_at_once_after_the_push(self):
        self.check_a_404_before_the_push_is_not_kept("varnish")

    def test_through_squid_the_update_installs_at_once_after_the_push(self):
        self.check_a_404_before_the_push_is_not_kept("squid")


class Watch:
    """inotifywait on a folder: each file that takes its final name there,
    in order."""

    def __init__(self, folder):
        self.process = subprocess.Popen(["inotifywait", "-m", "-r", "-e", "moved_to", "-e", "close_write",
                                         "--format", "%e %w%f", folder], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.folder = folder
        for line in self.process.stderr:
            if "Watches established" in line:
                break

    def stop(self):
        self.process.terminate()
        out, _ = self.process.communicate()
        names = []
        for line in out.splitlines():
            event, _, path = line.partition(" ")
            name = os.path.relpath(path, self.folder)
            # rsync's temporary names are hidden; the rename is what clients see.
            if not os.path.basename(name).startswith(".") and name not in names:
                names.append(name)
        return names


class Poller(threading.Thread):
    """A client that polls through the cache as update.exe does: qx/newest,
    then that version's archive and signature; every poll is kept."""

    def __init__(self, port, stop):
        super().__init__(daemon=True)
        self.port, self.stop, self.polls = port, stop, []

    def run(self):
        while not self.stop.is_set():
            status, newest, _ = fetch(self.port, "/qx/newest")
            version = newest.decode()
            archive = fetch(self.port, f"/qx/{version}/update.zip")[0]
            signature = fetch(self.port, f"/qx/{version}/update.zip.sig")[0]
            self.polls.append((status, version, archive, signature))


class PushWhilePolling(unittest.TestCase):
    def check(self, cache):
        hosting = Hosting(self, cache, free_port())
        hosting.publish("14")
        hosting.push()
        hosting.publish("15")
        hosting.publish("16")
        # A recursive watch adds a folder only after it appears, so a file rsync
        # renames into a folder it has just made can land unseen: the version
        # folders exist, empty, before the watch (no client can fetch a folder).
        for version in ("15", "16"):
            os.makedirs(os.path.join(hosting.origin, "qx", version))
        watch = Watch(hosting.origin)
        stop = threading.Event()
        pollers = [Poller(hosting.port, stop) for _ in range(3)]
        for p in pollers:
            p.start()
        try:
            pushed = hosting.push()
            # Until every client has seen the new version a few times.
            while min(sum(1 for poll in p.polls if poll[1] == "16") for p in pollers) < 3:
                stop.wait(0.05)
        finally:
            stop.set()
            for p in pollers:
                p.join()
            arrived = watch.stop()
        polls = [poll for p in pollers for poll in p.polls]
        self.assertEqual([poll for poll in polls if poll[0] != 200 or poll[2:] != (200, 200)], [], pushed.stdout)
        self.assertEqual({poll[1] for poll in polls}, {"14", "16"})
        self.assertEqual(arrived, ["qx/15/update.zip", "qx/15/update.zip.sig", "qx/16/update.zip",
                                   "qx/16/update.zip.sig", "qx/newest"])

    def test_through_varnish_no_poll_meets_a_missing_file(self):
        self.check("varnish")

    def test_through_squid_no_poll_meets_a_missing_file(self):
        self.check("squid")


class VerifyThroughTheCache(unittest.TestCase):
    """update-publish verify --url over TLS (nginx in front of Varnish, the
    test CA given with --ca) as update.exe would fetch the site."""

    def setUp(self):
        if not os.path.exists(harness.NATIVE_PUBLISH):
            self.skipTest("the native build's update-publish is not built")
        usage = subprocess.run([harness.NATIVE_PUBLISH, "--help"], capture_output=True, text=True).stdout
        if "--url" not in usage:
            self.skipTest("this update-publish has no verify --url")

    def verify(self, tamper):
        hosting = Hosting(self, "varnish", free_port())
        hosting.publish("15")
        hosting.push()
        if tamper:
            signature = os.path.join(hosting.origin, "qx", "15", "update.zip.sig")
            with open(signature, "rb") as f:
                data = bytearray(f.read())
            data[-1] ^= 1
            with open(signature, "wb") as f:
                f.write(bytes(data))
        tls_port = free_port()
        front = Nginx(None, tls_port, proxy_to=hosting.port,
                      tls={"certificate": pki("localhost.pem"), "key": pki("localhost.key")})
        self.addCleanup(front.stop)
        return subprocess.run([harness.NATIVE_PUBLISH, "verify", "--url", f"https://localhost:{tls_port}/qx/",
                               "--ca", pki("ca.pem"), "--public-key", PUBLIC_KEY], capture_output=True, text=True,
                              timeout=300)

    def test_the_site_as_pushed_passes(self):
        done = self.verify(tamper=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotRegex(done.stdout, r"(?m)^\s*problem:")

    def test_a_tampered_signature_at_the_origin_is_a_problem(self):
        done = self.verify(tamper=True)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertRegex(done.stdout + done.stderr, r"(?m)^\s*problem:")


class PushOnWindows(harness.UpdaterTestCase):
    def test_the_windows_build_says_push_runs_on_linux(self):
        site = tempfile.mkdtemp(prefix="qx-site-")
        self.addCleanup(shutil.rmtree, site, True)
        self.assertEqual(publish_site(self, site).returncode, 0)
        before = sorted(os.listdir(os.path.join(site, "qx")))
        done = subprocess.run(["wine", harness.PUBLISH_EXE, "push", "--site", harness.windows_path(site), "--to",
                               harness.windows_path(self.updater.root)], env=self.updater.env, capture_output=True,
                              text=True, errors="replace")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("push runs rsync and is part of the Linux build of update-publish only", done.stderr)
        self.assertIn("nothing was copied; the destination is as it was", done.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(site, "qx"))), before)


if __name__ == "__main__":
    harness.main()
