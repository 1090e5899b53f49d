"""The updater updates itself, under Wine: installation 1.4 with update.exe A
(the signed build: plain HTTP on the update port, the tests' key A); release
1.5, signed with A, ships update.exe B (built for the HTTPS host on the next
port with a second key B). The update puts B in A's place, and from then on
the installation asks only the HTTPS host and takes only B's signatures. A
commit cut right after the updater's swap heals on the next run; an
update.exe that is no updater of ours is refused by update-publish and, in an
archive made without it, passed over by the client."""
import hashlib
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import harness
from nginx import Nginx
from test_https_update import pki, tls_of
from test_signed_update import PRIVATE_KEY, sign
from test_update import UpdateTestCase, make_zip, standin_bytes, working_files

MOVED_UPDATE_EXE = os.path.join(harness.BINARY_DIR, "e2e", "moved", "update.exe")
KEY_B = os.path.join(harness.BINARY_DIR, "e2e", "rotated-key", "private.pem")
SPREAD = [f"r{1000 + i}.dll" for i in range(300)]  # placed after the updater: time to cut


def read(path):
    with open(path, "rb") as f:
        return f.read()


def fingerprint(private_key):
    """SHA-256 of the public key in DER, as update-publish prints it."""
    der = subprocess.run(["openssl", "pkey", "-in", private_key, "-pubout", "-outform", "DER"], check=True,
                         capture_output=True).stdout
    return hashlib.sha256(der).hexdigest()


def release_files(version, updater=None, spread=False):
    files = {"quorbix.exe": standin_bytes(), "readme.txt": f"Quorbix! {version}\r\n".encode(),
             "data.dll": f"data {version}".encode()}
    if spread:
        files.update({name: f"{name} {version}".encode() for name in SPREAD})
    if updater is not None:
        files["update.exe"] = updater
    return files


def write_site(site, version, archive, signature):
    folder = os.path.join(site, "qx", version)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "update.zip"), "wb") as f:
        f.write(archive)
    with open(os.path.join(folder, "update.zip.sig"), "wb") as f:
        f.write(signature)
    with open(os.path.join(site, "qx", "newest"), "w") as f:
        f.write(version)


class SelfUpdate(UpdateTestCase):
    update_exe = harness.SIGNED_UPDATE_EXE

    def setUp(self):
        if harness.HTTPS_UPDATE_PORT is None or not os.path.exists(MOVED_UPDATE_EXE):
            self.skipTest("no update.exe for the HTTPS host with a second key")
        if not os.path.exists(harness.NATIVE_PUBLISH):
            self.skipTest("the native build's update-publish is not built")
        super().setUp()
        done = self.updater.wine([harness.ADD_ROOT_CERTIFICATE_EXE, harness.windows_path(pki("ca.pem"))])
        self.assertEqual(done.returncode, 0, "the test CA could not be added to the prefix's root store")
        self.updater_a = read(self.update_exe)
        self.updater_b = read(MOVED_UPDATE_EXE)

    def folder(self, prefix):
        d = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, d, True)
        return d

    def publish(self, site, version, files, *args):
        release = self.folder("qx-release-")
        for name, content in files.items():
            with open(os.path.join(release, name), "wb") as f:
                f.write(content)
        return subprocess.run([harness.NATIVE_PUBLISH, "--version", version, "--release", release, "--site", site,
                               *args], capture_output=True, text=True)

    def nginx(self, site, port, tls=None):
        server = Nginx(site, port, tls=tls)
        self.addCleanup(server.stop)
        return server

    def test_a_release_moves_the_installation_to_a_new_host_and_key(self):
        location_b = harness.HTTPS_UPDATE_LOCATION
        site = self.folder("qx-site-")
        published = self.publish(site, "1.5", release_files("1.5", self.updater_b), "--signing-key", PRIVATE_KEY)
        self.assertEqual(published.returncode, 0, published)
        said = f"update.exe for {location_b}, key SHA-256 {fingerprint(KEY_B)}"
        self.assertIn(f"  updater:      {said}\n", published.stdout)
        self.assertIn(f"clients of 1.5 on will ask {location_b} and accept only archives signed with the key "
                      f"SHA-256 {fingerprint(KEY_B)}", published.stderr)
        listed = subprocess.run([harness.NATIVE_PUBLISH, "list", "--site", site], capture_output=True, text=True)
        self.assertEqual(listed.returncode, 0, listed)
        self.assertIn(f"ships {said}\n", listed.stdout)
        verified = subprocess.run([harness.NATIVE_PUBLISH, "verify", "--site", site], capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified)
        self.assertIn(f'entry "update.exe" is {said}', verified.stdout)

        old_host = self.nginx(site, harness.UPDATE_PORT)
        host, _ = self.updater.start_host_application()
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        self.assertEqual(self.updater.read("update.exe"), self.updater_b)
        # At most A's image, which could not go while it ran.
        for name in working_files(self.updater):
            self.assertEqual(self.updater.read(name), self.updater_a, name)
        old_requests = len(old_host.access_log())

        # B asks the HTTPS host alone, and refuses a 1.6 signed with A.
        site_b = self.folder("qx-site-b-")
        archive = make_zip(release_files("1.6"))
        write_site(site_b, "1.6", archive, sign("1.6", archive))
        new_host = self.nginx(site_b, harness.HTTPS_UPDATE_PORT, tls=tls_of("localhost"))
        result = self.updater.run("1.5", answers=["OK", "OK"], tag="-key-a")
        self.assertEqual(result.exit_code, 0, result)
        self.assertEqual([d["text"] for d in result.dialogs()],
                         ["Ihre Version: 1.5\n\rAktuelle Version: 1.6\n\rUpdaten?", "unbekannter Fehler :("])
        self.assertEqual([r[1:] for r in new_host.access_log()], [("GET /qx/newest HTTP/1.1", 200),
                                                                  ("GET /qx/1.6/update.zip HTTP/1.1", 200),
                                                                  ("GET /qx/1.6/update.zip.sig HTTP/1.1", 200)])
        self.assertEqual(len(old_host.access_log()), old_requests, "the old host was asked")
        self.assertEqual(self.updater.read("readme.txt"), b"Quorbix! 1.5\r\n")
        # The next run removed what this one left: the old updater's image.
        self.assertEqual(working_files(self.updater), [])

        # ... and installs a 1.6 signed with B.
        with open(os.path.join(site_b, "qx", "1.6", "update.zip.sig"), "wb") as f:
            f.write(sign("1.6", archive, key=KEY_B))
        result = self.updater.run("1.5", answers=["OK", "OK"], tag="-key-b")
        self.assertEqual(result.exit_code, 0, result)
        self.assertIn("Update erfolgreich", result.statuses(), result)
        self.assertEqual(self.updater.read("readme.txt"), b"Quorbix! 1.6\r\n")
        self.assertEqual(self.updater.read("update.exe"), self.updater_b)
        self.assertEqual(len(old_host.access_log()), old_requests, "the old host was asked")
        self.assertEqual(working_files(self.updater), [])

    def test_an_update_exe_that_is_not_ours_is_refused_and_passed_over(self):
        site = self.folder("qx-site-")
        for name, content in [("update.exe", standin_bytes()), ("UPDATE.exe", b"MZ a text")]:
            with self.subTest(name):
                refused = self.publish(site, "1.5", release_files("1.5", content), "--signing-key", PRIVATE_KEY)
                self.assertEqual(refused.returncode, 1, refused)
                self.assertIn("the updater's own file name, but no updater of ours", refused.stderr)
                self.assertFalse(os.path.exists(os.path.join(site, "qx", "1.5")))
        # Made without update-publish, it reaches the client: passed over.
        files = release_files("1.5")
        files["Update.EXE"] = standin_bytes()
        archive = make_zip(files)
        write_site(site, "1.5", archive, sign("1.5", archive))
        verified = subprocess.run([harness.NATIVE_PUBLISH, "verify", "--site", site], capture_output=True, text=True)
        self.assertEqual(verified.returncode, 1, verified)
        self.assertIn('problem:   entry "Update.EXE": the updater\'s own file name, but no updater of ours',
                      verified.stdout)
        self.nginx(site, harness.UPDATE_PORT)
        host, _ = self.updater.start_host_application()
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        self.assertEqual(self.updater.read("update.exe"), self.updater_a)
        self.assertEqual(working_files(self.updater), [])

    def test_a_commit_cut_right_after_the_updaters_swap_heals_on_the_next_run(self):
        self.updater.install(release_files("1.4", spread=True))
        site = self.folder("qx-site-")
        archive = make_zip(release_files("1.5", self.updater_b, spread=True))
        write_site(site, "1.5", archive, sign("1.5", archive))
        self.nginx(site, harness.UPDATE_PORT)
        path = os.path.join(self.updater.install_dir, "update.exe")
        updater_a = os.stat(path).st_ino
        killed = []

        def kill_once_swapped():
            """SIGKILL once another file than A stands at update.exe."""
            deadline = time.time() + 120
            while time.time() < deadline:
                try:
                    swapped = os.stat(path).st_ino != updater_a
                except FileNotFoundError:
                    swapped = False
                if swapped:
                    pid = harness.update_exe_pid(self.updater.install_dir)
                    if pid is not None:
                        os.kill(pid, signal.SIGKILL)
                        killed.append(pid)
                    return
                time.sleep(0.002)

        killer = threading.Thread(target=kill_once_swapped)
        killer.start()
        self.updater.run("1.4", answers=["OK", "OK"], tag="-cut")
        killer.join()
        self.assertTrue(killed, "not cut")
        self.assertTrue(self.updater.exists("~qx-commit.journal"), "not cut in the commit")
        self.assertEqual(self.updater.read("update.exe"), self.updater_b)
        last = self.updater.exists("r1299.dll") and self.updater.read("r1299.dll")
        self.assertNotEqual(last, b"r1299.dll 1.5", "cut after the last move")

        # The next run is B's: it ends the commit, then asks its own host.
        site_b = self.folder("qx-site-b-")
        write_site(site_b, "1.5", b"", b"")
        new_host = self.nginx(site_b, harness.HTTPS_UPDATE_PORT, tls=tls_of("localhost"))
        result = self.updater.run("1.5", tag="-heal")
        self.assertEqual(result.exit_code, 0, result)
        self.assertIn("Keine neue Version (3)", result.statuses(), result)
        self.assertEqual([r[1:] for r in new_host.access_log()], [("GET /qx/newest HTTP/1.1", 200)])
        for name, content in release_files("1.5", self.updater_b, spread=True).items():
            self.assertEqual(self.updater.read(name), content, name)
        self.assertEqual(working_files(self.updater), [])


if __name__ == "__main__":
    harness.main()
