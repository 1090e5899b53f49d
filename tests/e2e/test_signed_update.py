"""Signed updates under Wine: update.exe built with the tests' vendor key,
against nginx serving a site signed with the openssl command alone, by the
very commands the README gives a vendor, or by update-publish --signing-key."""
import hashlib
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import harness
from nginx import Nginx
from test_update import UpdateTestCase, make_zip, publish_site, version_15

ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
PRIVATE_KEY = os.path.join(harness.SIGNING_KEY_DIR, "private.pem")


def readme_signing_commands():
    """The README's commands that sign a release with openssl, for version 1.5."""
    with open(os.path.join(harness.SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        found = re.search(r"```sh\n(version=1\.5\n.*?)```", f.read(), re.S)
    assert found, "the README shows no signing commands"
    return found.group(1)


def sign(version, archive, key=PRIVATE_KEY):
    """update.zip.sig as the README's commands make it, run as written (the
    check at their end included) with this version and key."""
    with tempfile.TemporaryDirectory() as d:
        release = os.path.join(d, "site", "qx", version)
        os.makedirs(release)
        with open(os.path.join(release, "update.zip"), "wb") as f:
            f.write(archive)
        shutil.copy(key, os.path.join(d, "quorbix-signing.pem"))
        subprocess.run(["openssl", "ec", "-in", key, "-pubout", "-out", os.path.join(d, "quorbix-signing.pub.pem")],
                       check=True, capture_output=True)
        commands = readme_signing_commands().replace("version=1.5\n", f"version={shlex.quote(version)}\n", 1)
        done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", commands], cwd=d, check=True,
                              capture_output=True, text=True)
        assert done.stdout.strip() == "Verified OK", done.stdout + done.stderr
        with open(os.path.join(release, "update.zip.sig"), "rb") as f:
            return f.read()


def der_integers(der):
    """r and s of a DER signature."""
    assert der[0] == 0x30 and der[1] == len(der) - 2
    numbers, at = [], 2
    for _ in range(2):
        assert der[at] == 0x02
        size = der[at + 1]
        numbers.append(int.from_bytes(der[at + 2:at + 2 + size], "big"))
        at += 2 + size
    return numbers


def der_signature(r, s):
    def integer(n):
        body = n.to_bytes(32, "big").lstrip(b"\0")
        if body[0] & 0x80:
            body = b"\0" + body
        return bytes([2, len(body)]) + body
    content = integer(r) + integer(s)
    return bytes([0x30, len(content)]) + content


def with_s(der, high):
    """The same signature with s above n/2 (high) or below it; ECDSA takes both."""
    r, s = der_integers(der)
    if (s > ORDER // 2) != high:
        s = ORDER - s
    return der_signature(r, s)


def other_key():
    d = tempfile.mkdtemp(prefix="qx-other-key-")
    key = os.path.join(d, "private.pem")
    subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key], check=True)
    return key


class SignedUpdate(UpdateTestCase):
    update_exe = harness.SIGNED_UPDATE_EXE

    def setUp(self):
        super().setUp()
        self.site = tempfile.mkdtemp(prefix="qx-site-")
        os.makedirs(os.path.join(self.site, "qx", "1.5"))
        with open(os.path.join(self.site, "qx", "newest"), "w") as f:
            f.write("1.5")
        self.server = Nginx(self.site, harness.UPDATE_PORT)
        self.addCleanup(self.server.stop)

    def publish(self, archive, signature):
        """qx/1.5/update.zip and, unless signature is None, its .sig."""
        folder = os.path.join(self.site, "qx", "1.5")
        with open(os.path.join(folder, "update.zip"), "wb") as f:
            f.write(archive)
        sig = os.path.join(folder, "update.zip.sig")
        if signature is None:
            if os.path.exists(sig):
                os.remove(sig)
        else:
            with open(sig, "wb") as f:
                f.write(signature)
            os.chmod(sig, 0o644)

    def requests_since(self, count):
        return [r[1:] for r in self.server.access_log()[count:]]

    def signed_release_updates(self, high_s):
        archive = make_zip(version_15())
        self.publish(archive, with_s(sign("1.5", archive), high_s))
        self.check_signed_update()

    def check_signed_update(self):
        """The site's release of 1.5 is installed, asked for with its signature."""
        host, _ = self.updater.start_host_application()
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        log = self.server.access_log()
        self.assertEqual([r[1:] for r in log], [("GET /qx/newest HTTP/1.1", 200),
                                                ("GET /qx/1.5/update.zip HTTP/1.1", 200),
                                                ("GET /qx/1.5/update.zip.sig HTTP/1.1", 200)])
        # All three on the one connection nginx keeps open.
        self.assertEqual(len({r[0] for r in log}), 1, log)

    def test_a_signed_release_updates(self):
        self.signed_release_updates(high_s=True)

    def test_a_signed_release_with_low_s_updates_too(self):
        self.signed_release_updates(high_s=False)

    def test_a_release_published_with_the_signing_key_updates(self):
        shutil.rmtree(os.path.join(self.site, "qx"))
        result = publish_site(self, self.site, "--signing-key", PRIVATE_KEY, native=True)
        self.assertEqual(result.returncode, 0, result)
        self.assertIn("signature:    /qx/1.5/update.zip.sig", result.stdout)
        self.check_signed_update()

    def test_update_publish_exe_signs_with_cng_and_the_signed_build_installs_it(self):
        """update-publish.exe under Wine signs with Windows' CNG, from a SEC1 and
        a PKCS#8 key file; openssl and the native build's own check accept the
        signature, and the signed update.exe installs the release."""
        keys = tempfile.mkdtemp(prefix="qx-cng-keys-")
        self.addCleanup(shutil.rmtree, keys, True)
        pkcs8 = os.path.join(keys, "pkcs8.pem")
        subprocess.run(["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", PRIVATE_KEY, "-out", pkcs8], check=True)
        public = os.path.join(harness.SIGNING_KEY_DIR, "public.pem")
        point = subprocess.run(["openssl", "pkey", "-pubin", "-in", public, "-outform", "DER"], check=True,
                               capture_output=True).stdout[-64:].hex()
        native_check = os.environ.get("QX_CHECK_SIGNATURE", os.path.join(
            harness.SOURCE_DIR, "build", "native", "tests", "publish", "qx_check_signature"))
        for form, key in (("SEC1", PRIVATE_KEY), ("PKCS#8", pkcs8)):
            with self.subTest(form):
                # The last form is published into the site nginx serves.
                shutil.rmtree(os.path.join(self.site, "qx"))
                result = publish_site(self, self.site, "--signing-key", harness.windows_path(key))
                self.assertEqual(result.returncode, 0, result)
                self.assertIn("signature:    /qx/1.5/update.zip.sig", result.stdout)
                folder = os.path.join(self.site, "qx", "1.5")
                archive, sig = os.path.join(folder, "update.zip"), os.path.join(folder, "update.zip.sig")
                message = os.path.join(keys, "message")
                with open(message, "wb") as f, open(archive, "rb") as a:
                    f.write(b"1.5\0" + a.read())
                verified = subprocess.run(["openssl", "dgst", "-sha256", "-verify", public, "-signature", sig, message],
                                          capture_output=True, text=True)
                self.assertEqual(verified.stdout.strip(), "Verified OK", verified)
                if os.path.exists(native_check):
                    ours = subprocess.run([native_check, point, "1.5", archive, sig], capture_output=True, text=True)
                    self.assertEqual(ours.returncode, 0, ours)
                else:
                    sys.stderr.write(f"{native_check} is not built; the native check is left out\n")
        self.check_signed_update()

    def test_update_publish_exe_never_changes_a_published_version_and_undoes_a_failed_publish(self):
        """update-publish.exe refuses 1.5 once more, --force or not, and leaves
        the site byte-identical; a publish of 1.6 whose qx/newest cannot be
        replaced, or whose folder cannot be made, takes back what it made; the
        site still installs 1.5."""
        def site_files():
            """Every file of the site with the SHA-256 of its bytes."""
            found = {}
            for base, _, files in os.walk(self.site):
                for name in files:
                    with open(os.path.join(base, name), "rb") as f:
                        found[os.path.relpath(os.path.join(base, name), self.site)] = hashlib.sha256(f.read()).hexdigest()
            return found

        shutil.rmtree(os.path.join(self.site, "qx"))
        key = ("--signing-key", harness.windows_path(PRIVATE_KEY))
        self.assertEqual(publish_site(self, self.site, *key).returncode, 0)
        before = site_files()
        for arguments in ((), ("--force",)):
            with self.subTest(republish=arguments):
                result = publish_site(self, self.site, *arguments, *key)
                self.assertEqual(result.returncode, 1, result)
                self.assertIn("qx/1.5 already exists on the site: a published version never changes", result.stderr)
                self.assertEqual(site_files(), before)
        for stuck, message in (("qx/newest", "cannot move into place"), ("qx", "cannot create the folder")):
            with self.subTest(stuck):
                path = os.path.join(self.site, stuck)
                # Wine as root writes through read-only files; an immutable one it cannot replace.
                subprocess.run(["chattr", "+i", path], check=True)
                try:
                    result = publish_site(self, self.site, "--version", "1.6", *key)
                finally:
                    subprocess.run(["chattr", "-i", path], check=True)
                self.assertEqual(result.returncode, 1, result)
                self.assertIn(message, result.stderr)
                self.assertIn("; the site is as it was", result.stderr)
                self.assertEqual(site_files(), before)
        self.check_signed_update()

    def test_an_archive_the_vendor_did_not_sign_for_this_version_is_not_installed(self):
        host, _ = self.updater.start_host_application()
        archive = make_zip(version_15())
        good = sign("1.5", archive)
        # One byte of a stored entry's data: the archive still opens, only its signature tells.
        noise = random.Random(15).randbytes(4000)
        changed = make_zip({"data.dll": noise})
        tampered = bytearray(changed)
        tampered[changed.index(noise) + 1000] ^= 0x01
        older = make_zip({"readme.txt": b"Quorbix! 1.3\r\n"})
        cases = [
            ("one byte of the archive changed", bytes(tampered), sign("1.5", changed), 200),
            ("no signature", archive, None, 404),
            ("another version's signed archive", older, sign("1.3", older), 200),
            ("another key's signature", archive, sign("1.5", archive, other_key()), 200),
            ("signature cut short", archive, good[:-1], 200),
            ("signature longer than 1 KiB", archive, good + b"\0" * (1025 - len(good)), 200),
            ("bytes after the signature", archive, good + b"\0", 200),
            ("empty signature", archive, b"", 200),
        ]
        for name, served, signature, sig_status in cases:
            with self.subTest(name):
                self.publish(served, signature)
                before = len(self.server.access_log())
                result = self.updater.run("1.4", answers=["OK", "OK"])
                self.assertFailedDownload(result, host)
                # No unchecked archive stays behind: update.zip is emptied.
                self.assertEqual(self.updater.read("update.zip"), b"")
                self.assertEqual(self.requests_since(before), [("GET /qx/newest HTTP/1.1", 200),
                                                               ("GET /qx/1.5/update.zip HTTP/1.1", 200),
                                                               ("GET /qx/1.5/update.zip.sig HTTP/1.1", sig_status)])
        self.assertEqual([r for r in self.updater.reports().values() if r["arg"] == ["dontupdate"]], [])


    def test_an_archive_rewritten_after_its_signature_arrived_is_never_installed(self):
        archive = make_zip(version_15())
        self.publish(archive, sign("1.5", archive))
        unsigned = version_15()
        unsigned["data.dll"] = b"nobody signed this"
        evil = os.path.join(self.updater.root, "unsigned.zip")
        with open(evil, "wb") as f:
            f.write(make_zip(unsigned))
        target = os.path.join(self.updater.install_dir, "update.zip")
        attempts = []

        def rewrite_once_the_signature_is_served():
            # A program of the same machine (a second updater fed by a hostile
            # host) writes another archive into update.zip, again and again.
            deadline = time.time() + 120
            while time.time() < deadline and not any("update.zip.sig" in r[1] for r in self.server.access_log()):
                time.sleep(0.01)
            for _ in range(3):
                attempts.append(self.updater.wine(["cmd", "/c", "copy", "/y", harness.windows_path(evil),
                                                   harness.windows_path(target)]).returncode)
        rewriter = threading.Thread(target=rewrite_once_the_signature_is_served)
        rewriter.start()
        host, _ = self.updater.start_host_application()
        result = self.updater.run("1.4", answers=["OK", "OK"])
        rewriter.join()
        self.assertEqual(len(attempts), 3, result)
        # What was checked is what is installed: the signed release, never the other one.
        self.assertSucceeded(result, host)
        self.assertEqual(self.updater.read("data.dll"), b"data 1.5")


if __name__ == "__main__":
    harness.main()
