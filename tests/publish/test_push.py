"""update-publish push, run as the vendor runs it, to real destinations on
127.0.0.1: a local folder and a host over ssh (both through rsync), and
rclone's WebDAV and SFTP servers (through rclone). The destination ends
byte-identical to the site, each version's archive arrives before its
signature and qx/newest last, nothing there is replaced or removed, and a
push cut off before qx/newest leaves it as it was."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from remote_hosts import RcloneServer, Sshd

PUBLISH = None
IMMUTABLE = "public, max-age=31536000, immutable"


def tree(folder):
    out = {}
    for base, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(base, name), "rb") as f:
                out[os.path.relpath(os.path.join(base, name), folder)] = f.read()
    return out


class Destination:
    """One kind of destination: the folder it writes into, what --to names,
    the environment push needs for it."""

    def __init__(self, kind, folder):
        self.kind, self.folder, self.server = kind, folder, None
        self.env = {}
        if kind == "local folder":
            self.to = folder
        elif kind == "ssh":
            self.server = Sshd()
            self.to = self.server.destination(folder)
            self.env = self.server.env
        else:
            self.server = RcloneServer(kind.split()[1], folder)
            self.to = self.server.destination("")
            # A refusal is final: no retries that only make the test slow.
            self.env = dict(self.server.env, RCLONE_RETRIES="1", RCLONE_LOW_LEVEL_RETRIES="1")

    def uploads(self):
        """(request line, Cache-Control) of each PUT rclone sent, from its header dump."""
        if not self.server or not hasattr(self.server, "client_log") or not os.path.exists(self.server.client_log):
            return []
        with open(self.server.client_log, errors="replace") as f:
            text = f.read()
        found = []
        for block in text.split("HTTP REQUEST")[1:]:
            request = re.search(r"DEBUG : (PUT \S+)", block)
            if request:
                caching = re.search(r"^Cache-Control: (.*?)\r?$", block, re.M)
                found.append((request.group(1), caching.group(1) if caching else None))
        return found

    def stop(self):
        if self.server:
            self.server.stop()


KINDS = ["local folder", "ssh", "rclone webdav", "rclone sftp"]


class PushCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qx-push-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.site = os.path.join(self.dir, "site")
        os.makedirs(self.site)
        self.key = os.path.join(self.dir, "signing.pem")
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", self.key],
                       check=True)

    def publish(self, version):
        release = os.path.join(self.dir, "release-" + version)
        os.makedirs(release)
        with open(os.path.join(release, "readme.txt"), "w") as f:
            f.write(f"Quorbix! {version}\r\n" * 500)
        with open(os.path.join(release, "quorbix.exe"), "wb") as f:
            f.write(os.urandom(300_000))
        done = subprocess.run([PUBLISH, "--version", version, "--release", release, "--site", self.site,
                               "--signing-key", self.key], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)

    def destination(self, kind):
        folder = os.path.join(self.dir, "dest-" + kind.replace(" ", "-"))
        os.makedirs(folder)
        d = Destination(kind, folder)
        self.addCleanup(d.stop)
        return d

    def push(self, d, *extra, path=None):
        env = dict(os.environ, **d.env)
        if path is not None:
            env["PATH"] = path
        return subprocess.run([PUBLISH, "push", "--site", self.site, "--to", d.to, *extra], capture_output=True,
                              text=True, env=env, timeout=300)

    def newest_there(self, d):
        with open(os.path.join(d.folder, "qx", "newest")) as f:
            return f.read()


class Push(PushCase):
    def test_each_destination_ends_byte_identical_in_the_safe_order(self):
        self.publish("14")
        self.publish("15")
        # A publish's leftover stays home.
        with open(os.path.join(self.site, "qx", "15", "update-0123456789abcdef.partial.zip"), "wb") as f:
            f.write(b"half")
        expected = {k: v for k, v in tree(self.site).items() if ".partial" not in k}
        for kind in KINDS:
            with self.subTest(kind):
                d = self.destination(kind)
                done = self.push(d)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(tree(d.folder), expected)
                steps = [line.split(":")[0].strip() for line in done.stdout.splitlines() if "copying" in line]
                self.assertEqual(steps, ["qx/14/update.zip", "qx/14/update.zip.sig", "qx/15/update.zip",
                                         "qx/15/update.zip.sig", "qx/newest"])
                self.assertIn('qx/newest: set to "15" last', done.stdout)
                self.assertIn("pushed: 5 files copied, 0 already there", done.stdout)
                if kind == "rclone webdav":
                    # WebDAV keeps no hash: each file is read back.
                    self.assertIn("checked whole there: the same bytes, read back (rclone check --download)",
                                  done.stdout)
                elif kind == "rclone sftp":
                    self.assertIn("checked whole there: the same size and hash (rclone check)", done.stdout)
                else:
                    self.assertIn("checked whole there: same size and checksum (rsync --checksum)", done.stdout)
                if kind == "rclone webdav":
                    # The headers an object store keeps with each object.
                    puts = d.uploads()
                    self.assertEqual([c for r, c in puts if "/qx/newest" in r], ["no-cache"], puts)
                    self.assertEqual({c for r, c in puts if "/qx/1" in r}, {IMMUTABLE}, puts)

                # Again: everything is there; nothing is copied, nothing changes.
                again = self.push(d)
                self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
                self.assertIn("pushed: 0 files copied, 4 already there", again.stdout)
                self.assertIn('qx/newest: already names "15"', again.stdout)
                self.assertEqual(tree(d.folder), expected)

    def test_a_push_cut_off_before_newest_leaves_newest_as_it_was(self):
        self.publish("14")
        for kind in KINDS:
            with self.subTest(kind):
                d = self.destination(kind)
                self.assertEqual(self.push(d).returncode, 0)
                previous = self.newest_there(d)
                version = f"{15 + KINDS.index(kind)}"
                self.publish(version)
                # The archive arrived in an earlier push; the version folder
                # then refuses every new name: the signature cannot arrive.
                folder = os.path.join(d.folder, "qx", version)
                os.makedirs(folder)
                shutil.copy(os.path.join(self.site, "qx", version, "update.zip"), folder)
                before = tree(d.folder)
                subprocess.run(["chattr", "+i", folder], check=True)
                try:
                    done = self.push(d)
                finally:
                    subprocess.run(["chattr", "-i", folder], check=True)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn(f"qx/{version}/update.zip: already there", done.stdout)
                self.assertIn(f"qx/{version}/update.zip.sig (its step failed", done.stderr)
                self.assertIn(f'qx/newest was not touched: it still names "{previous}"', done.stderr)
                self.assertEqual(self.newest_there(d), previous)
                self.assertEqual(tree(d.folder), before)
                # The cause gone, the next push completes it.
                done = self.push(d)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(self.newest_there(d), version)

    def test_other_bytes_under_a_version_files_name_refuse_the_push(self):
        self.publish("15")
        d = self.destination("local folder")
        os.makedirs(os.path.join(d.folder, "qx", "15"))
        with open(os.path.join(d.folder, "qx", "15", "update.zip"), "wb") as f:
            f.write(b"PK another archive")
        before = tree(d.folder)
        done = self.push(d)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("refused; nothing was copied", done.stderr)
        self.assertIn("qx/15/update.zip: the destination holds other bytes under this name", done.stderr)
        self.assertIn("a published version never changes", done.stderr)
        self.assertEqual(tree(d.folder), before)

    def test_a_dry_run_says_what_it_would_copy_and_copies_nothing(self):
        self.publish("15")
        d = self.destination("local folder")
        with open(os.path.join(d.folder, "keep.txt"), "w") as f:
            f.write("the destination's own")
        done = self.push(d, "--dry-run")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn(f"qx/15/update.zip: would be copied", done.stdout)
        self.assertIn('qx/newest: would be set to "15" last (Cache-Control: no-cache)', done.stdout)
        self.assertEqual(tree(d.folder), {"keep.txt": b"the destination's own"})

    def test_what_push_refuses_before_it_copies(self):
        self.publish("15")
        d = self.destination("local folder")
        empty = os.path.join(self.dir, "empty-path")
        os.makedirs(empty)
        with self.subTest("no rsync"):
            done = self.push(d, path=empty)
            self.assertEqual(done.returncode, 1, done.stderr)
            self.assertIn("rsync is not installed (not found on PATH); install the Debian package rsync", done.stderr)
            self.assertIn("nothing was copied; the destination is as it was", done.stderr)
        with self.subTest("a destination whose newest version the site does not hold"):
            there = {"qx/newest": b"16", "qx/16/update.zip": b"PK 16"}
            for name, content in there.items():
                os.makedirs(os.path.dirname(os.path.join(d.folder, name)), exist_ok=True)
                with open(os.path.join(d.folder, name), "wb") as f:
                    f.write(content)
            done = self.push(d)
            self.assertEqual(done.returncode, 1, done.stderr)
            self.assertIn('the destination\'s qx/newest names "16", a version this site does not hold', done.stderr)
            self.assertEqual(tree(d.folder), there)
            shutil.rmtree(os.path.join(d.folder, "qx"))
        with self.subTest("a site that verify finds problems in"):
            os.remove(os.path.join(self.site, "qx", "15", "update.zip"))
            done = self.push(d)
            self.assertEqual(done.returncode, 1, done.stderr)
            self.assertIn("update-publish verify finds problems in the site", done.stderr)
            self.assertIn("problem:", done.stderr)
        with self.subTest("wrong arguments"):
            done = subprocess.run([PUBLISH, "push", "--site", self.site], capture_output=True, text=True)
            self.assertEqual(done.returncode, 2)
            self.assertIn("usage: update-publish push --site DIR --to DEST [--dry-run]", done.stderr)
        self.assertEqual(tree(d.folder), {})


if __name__ == "__main__":
    PUBLISH = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
