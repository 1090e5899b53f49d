"""scripts/try-release on the demo's site, as a vendor runs it: the site that
update-publish.exe made, served by nginx, installed by update.exe under Wine
into a copy of the demo's installation of 1.4; and the signed HTTPS build
the vendor ships, served over TLS with a test CA."""
import os
import re
import shutil
import subprocess
import sys

import harness
from test_https_update import signed_site_of_15

sys.path.insert(0, os.path.join(harness.SOURCE_DIR, "scripts", "lib"))
import demo  # noqa: E402


def tree(folder):
    out = {}
    for base, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(base, name), "rb") as f:
                out[os.path.relpath(os.path.join(base, name), folder)] = f.read()
    return out


class TryRelease(harness.UpdaterTestCase):
    needs_update_host = True

    def test_the_demos_release_is_tried_on_a_copy_of_the_installation(self):
        site = demo.make_site(self.updater, harness.STANDIN_EXE, harness.PUBLISH_EXE)
        self.addCleanup(shutil.rmtree, site, True)
        installed = demo.make_installation(harness.STANDIN_EXE)
        self.addCleanup(shutil.rmtree, installed, True)
        site_before, installed_before = tree(site), tree(installed)
        done = subprocess.run([os.path.join(harness.SOURCE_DIR, "scripts", "try-release"), "--site", site,
                               "--installed", installed, "--version", "1.4", "--update-exe", harness.UPDATE_EXE,
                               "--answer-dialogs"], capture_output=True, text=True, timeout=600)
        out = done.stdout
        self.assertEqual(done.returncode, 0, out + done.stderr)
        for line in [f"update host: nginx on 127.0.0.1:{harness.UPDATE_PORT} serves {site}: newest '1.5', unsigned",
                     "status Suche nach neuer Version", "status Update erfolgreich",
                     "changed  quorbix.exe", "changed  quorbix.dll", "changed  readme.txt", "added    handbuch.txt",
                     "stayed   settings.ini (not in the release: files dropped from a release stay installed)",
                     "200 GET /qx/newest HTTP/1.1", "200 GET /qx/1.5/update.zip HTTP/1.1",
                     "result: the release was installed"]:
            self.assertIn(line, out)
        self.assertRegex(out, r"\n +\d+ dialog +caption=Bestätigen\|.*\|text=Ihre Version: 1\.4 / Aktuelle Version: 1\.5 / "
                              r"Updaten\?\n")
        shots = re.search(r"screenshots: (\S+) \((\d+) PNG files\)", out)
        self.assertIsNotNone(shots, out)
        self.assertGreater(int(shots.group(2)), 3)
        self.assertEqual(len([f for f in os.listdir(shots.group(1)) if f.endswith(".png")]), int(shots.group(2)))
        # try-release works on copies: the vendor's site and installation stay as they were.
        self.assertEqual(tree(site), site_before)
        self.assertEqual(tree(installed), installed_before)


    def test_the_signed_https_build_is_tried_over_tls_with_a_test_ca(self):
        if harness.HTTPS_UPDATE_PORT is None:
            self.skipTest("no update.exe for an HTTPS update host on loopback")
        site, _ = signed_site_of_15(self)
        installed = demo.make_installation(harness.STANDIN_EXE)
        self.addCleanup(shutil.rmtree, installed, True)
        done = subprocess.run([os.path.join(harness.SOURCE_DIR, "scripts", "try-release"), "--site", site,
                               "--installed", installed, "--version", "1.4", "--exe", harness.HTTPS_UPDATE_EXE,
                               "--ca", os.path.join(harness.TEST_PKI_DIR, "ca.pem"), "--answer-dialogs"],
                              capture_output=True, text=True, timeout=600)
        out = done.stdout
        self.assertEqual(done.returncode, 0, out + done.stderr)
        for line in [f"update host: nginx on 127.0.0.1:{harness.HTTPS_UPDATE_PORT} (HTTPS) serves {site}: "
                     "newest '1.5', signed", "trusted in the Wine prefix", "status Update erfolgreich",
                     "200 GET /qx/1.5/update.zip HTTP/1.1", "200 GET /qx/1.5/update.zip.sig HTTP/1.1",
                     "result: the release was installed"]:
            self.assertIn(line, out)

    def test_an_https_build_without_its_ca_is_refused(self):
        if harness.HTTPS_UPDATE_PORT is None:
            self.skipTest("no update.exe for an HTTPS update host on loopback")
        done = subprocess.run([os.path.join(harness.SOURCE_DIR, "scripts", "try-release"), "--site", self.updater.root,
                               "--installed", self.updater.install_dir, "--exe", harness.HTTPS_UPDATE_EXE],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("fetches over HTTPS: give the test CA with --ca", done.stderr)


if __name__ == "__main__":
    harness.main()
