"""The whole update under Wine: the real update.exe, a running host
application stand-in, and an update host on loopback (our scripted server, or
nginx), with the driver answering the dialogs."""
import os
import shutil
import subprocess
import tempfile
import time

import harness
from http_server import Connection, response
from nginx import Nginx

INSTALL_STATUSES = ["Lade neue Version", "Schließe Quorbix!", "Entpacke neue Version", "Starte Quorbix!",
                    "Update erfolgreich", "Schließe Anwendung (2)", "Schließe Anwendung (1)"]


def make_zip(files):
    """update.zip made by Info-ZIP zip from files (name -> bytes)."""
    with tempfile.TemporaryDirectory() as d:
        for name, content in files.items():
            path = os.path.join(d, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        subprocess.run(["zip", "-q", "-X", "-r", "update.zip"] + sorted(files), cwd=d, check=True)
        with open(os.path.join(d, "update.zip"), "rb") as f:
            return f.read()


def standin_bytes():
    with open(harness.STANDIN_EXE, "rb") as f:
        return f.read()


def version_15():
    return {"quorbix.exe": standin_bytes(), "readme.txt": b"Quorbix! 1.5\r\n", "bin/data.dll": b"data 1.5"}


def newest_then(archive_response, close=False):
    c = Connection().answer(response("200 OK", ["Content-Type: text/plain"], "1.5")).answer(archive_response)
    return c.close() if close else c


class UpdateTestCase(harness.UpdaterTestCase):
    needs_update_host = True

    def setUp(self):
        super().setUp()
        self.updater.install_host_application()
        self.updater.install({"readme.txt": "Quorbix! 1.4\r\n", "data.dll": "data 1.4", "settings.ini": "[mine]"})

    def assertSucceeded(self, result, host):
        self.assertEqual(result.exit_code, 0, result)
        self.assertStatusesInOrder(result, INSTALL_STATUSES)
        self.assertEqual([d["text"] for d in result.dialogs()],
                         ["Ihre Version: 1.4\n\rAktuelle Version: 1.5\n\rUpdaten?",
                          "Quorbix! muss geschlossen werden\n\rOK?"])
        durations = dict(result.status_durations())
        for text in INSTALL_STATUSES[1:]:
            self.assertGreater(durations[text], 800, f"{text}\n{result}")
        self.assertEqual(self.updater.read("readme.txt"), b"Quorbix! 1.5\r\n")
        self.assertEqual(self.updater.read("data.dll"), b"data 1.5")
        self.assertEqual(self.updater.read("settings.ini"), b"[mine]")
        self.assertFalse(self.updater.exists("bin"))
        self.assertFalse(self.updater.exists("update.zip"))
        # The old host application was ended, and a new one started with "dontupdate".
        host.wait(10)
        restarted = [r for r in self.updater.reports().values() if r["arg"] == ["dontupdate"]]
        self.assertEqual(len(restarted), 1, self.updater.reports())
        self.assertEqual(restarted[0]["cwd"].rstrip("\\").lower(),
                         harness.windows_path(self.updater.install_dir).lower())

    def assertFailedDownload(self, result, host):
        self.assertEqual(result.exit_code, 0, result)
        self.assertEqual(len(result.dialogs()), 2, result)
        message = result.dialogs()[1]
        self.assertEqual(message["text"], "unbekannter Fehler :(")
        self.assertEqual(message["caption"], "update")
        self.assertEqual(message["buttons"], "OK")
        self.assertEqual(message["icon"], "no")
        self.assertStatusesInOrder(result, ["Lade neue Version", "Schließe Anwendung (2)", "Schließe Anwendung (1)"])
        self.assertNotIn("Schließe Quorbix!", result.statuses())
        self.assertIsNone(host.poll(), "the host application was stopped")
        self.assertEqual(self.updater.read("readme.txt"), b"Quorbix! 1.4\r\n")


class Update(UpdateTestCase):
    def test_happy_path_against_our_server(self):
        host, _ = self.updater.start_host_application()
        archive = make_zip(version_15())
        half = len(archive) // 2
        head = f"HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: {len(archive)}\r\n\r\n"
        # The archive comes slowly enough for "Lade neue Version" to be seen.
        slow = (Connection().answer(response("200 OK", ["Content-Type: text/plain"], "1.5"))
                .expect().send(head.encode() + archive[:half]).stall(1500).send(archive[half:]))
        server = self.serve(slow)
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        self.assertGreater(dict(result.status_durations())["Lade neue Version"], 1400, result)
        self.assertEqual(server.request_lines(), ["GET /qx/newest HTTP/1.1", "GET /qx/1.5/update.zip HTTP/1.1"])
        # Every screen of the update is shot once painted: the status texts and both questions.
        shots = result.status_shots()
        for text in ["Suche nach neuer Version"] + INSTALL_STATUSES:
            self.assertIn(text, shots, result)
        self.assertEqual(len([e for e in result.of("shot") if e.text.endswith("-dialog.png")]), 2, result)

    def test_happy_path_against_nginx(self):
        host, _ = self.updater.start_host_application()
        root = tempfile.mkdtemp(prefix="qx-site-")
        os.makedirs(os.path.join(root, "qx", "1.5"))
        with open(os.path.join(root, "qx", "newest"), "w") as f:
            f.write("1.5")
        with open(os.path.join(root, "qx", "1.5", "update.zip"), "wb") as f:
            f.write(make_zip(version_15()))
        server = Nginx(root, harness.UPDATE_PORT)
        self.addCleanup(server.stop)
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        log = server.access_log()
        self.assertEqual([r[1:] for r in log], [("GET /qx/newest HTTP/1.1", 200), ("GET /qx/1.5/update.zip HTTP/1.1", 200)])

    def test_no_host_application_installed_still_succeeds(self):
        os.remove(os.path.join(self.updater.install_dir, "quorbix.exe"))
        files = version_15()
        del files["quorbix.exe"]
        self.serve(newest_then(response("200 OK", [], make_zip(files))))
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertEqual(result.exit_code, 0, result)
        self.assertStatusesInOrder(result, INSTALL_STATUSES)
        self.assertEqual(self.updater.read("readme.txt"), b"Quorbix! 1.5\r\n")

    def test_the_download_reconnects_after_the_host_closed_the_idle_connection(self):
        host, _ = self.updater.start_host_application()
        first = Connection().answer(response("200 OK", [], "1.5")).close()
        second = Connection().answer(response("200 OK", [], make_zip(version_15())))
        server = self.serve(first, second)
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        self.assertEqual(server.connections(), 2)

    def test_a_file_held_longer_than_the_commit_waits_leaves_every_file_the_old_one_running_again(self):
        host, _ = self.updater.start_host_application()
        shutil.copy(harness.STANDIN_EXE, os.path.join(self.updater.install_dir, "holder.exe"))
        holder, _ = self.updater.start_host_application("holder.exe", hold="data.dll")
        self.serve(newest_then(response("200 OK", [], make_zip(version_15()))))
        result = self.updater.run("1.4", answers=["OK", "OK", "OK"])
        self.assertEqual(result.exit_code, 0, result)
        self.assertStatusesInOrder(result, ["Lade neue Version", "Schließe Quorbix!", "Schließe Anwendung (2)"])
        self.assertEqual(result.dialogs()[2]["text"], "unbekannter Fehler :(", result)
        self.assertNotIn("Starte Quorbix!", result.statuses())
        # The commit waited for the file, then undid every move it had made.
        self.assertEqual(self.updater.read("data.dll"), b"data 1.4")
        self.assertEqual(self.updater.read("readme.txt"), b"Quorbix! 1.4\r\n")
        self.assertEqual(self.updater.read("quorbix.exe"), standin_bytes())
        self.assertIsNone(holder.poll())
        self.assertEqual(working_files(self.updater), [])
        # The old installation runs again, started as after an update.
        host.wait(10)
        restarted = [r for r in self.updater.reports().values() if r["arg"] == ["dontupdate"]]
        self.assertEqual(len(restarted), 1, self.updater.reports())

    def test_a_file_held_for_a_moment_is_waited_for(self):
        host, _ = self.updater.start_host_application()
        shutil.copy(harness.STANDIN_EXE, os.path.join(self.updater.install_dir, "holder.exe"))
        # Let go 1.5 s after the commit has begun (its journal appears).
        holder, _ = self.updater.start_host_application("holder.exe", hold="data.dll",
                                                        release_after="~qx-commit.journal", release_ms=1500)
        self.serve(newest_then(response("200 OK", [], make_zip(version_15()))))
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        self.assertIsNone(holder.poll())
        self.assertEqual(working_files(self.updater), [])


def working_files(updater):
    """The updater's temporary files, backups and journal left in the
    installation, those in its working folder by their paths there (an
    empty folder of ours as its name and "/")."""
    found = []
    for name in os.listdir(updater.install_dir):
        path = os.path.join(updater.install_dir, name)
        if not name.startswith("~qx"):
            continue
        if name != "~qx-work" or not os.path.isdir(path) or os.path.islink(path):
            found.append(name)
            continue
        inside = [os.path.relpath(os.path.join(d, f), updater.install_dir) for d, _, fs in os.walk(path) for f in fs]
        found.extend(inside or [name + "/"])
    return sorted(found)


def publish_site(test, site, *args, native=False):
    """update-publish of version 1.5's files (flat, as a release holds them)
    into site: by the Linux build when native (it alone writes LZMA and
    signs), else by update-publish.exe under Wine. The finished process."""
    release = tempfile.mkdtemp(prefix="qx-release-")
    test.addCleanup(shutil.rmtree, release, True)
    files = version_15()
    files["data.dll"] = files.pop("bin/data.dll")
    for name, content in files.items():
        with open(os.path.join(release, name), "wb") as f:
            f.write(content)
    args = ["--version", "1.5", *args]
    if native:
        if not os.path.exists(harness.NATIVE_PUBLISH):
            test.skipTest("the native build's update-publish is not built")
        return subprocess.run([harness.NATIVE_PUBLISH, *args, "--release", release, "--site", site],
                              capture_output=True, text=True)
    return subprocess.run(["wine", harness.PUBLISH_EXE, *args, "--release", harness.windows_path(release),
                           "--site", harness.windows_path(site)], env=test.updater.env,
                          capture_output=True, text=True, errors="replace")


class PublishedUpdate(UpdateTestCase):
    """A site made by update-publish, served by nginx: update.exe installs it."""

    def publish(self, method):
        site = tempfile.mkdtemp(prefix="qx-site-")
        self.addCleanup(shutil.rmtree, site, True)
        # The Windows build has no LZMA encoder; the Linux build publishes.
        result = publish_site(self, site, "--method", method, native=method == "lzma")
        self.assertEqual(result.returncode, 0, result)
        self.assertIn(f"method:       {method}", result.stdout)
        return site

    def check_update_from(self, site):
        host, _ = self.updater.start_host_application()
        server = Nginx(site, harness.UPDATE_PORT)
        self.addCleanup(server.stop)
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        self.assertEqual([r[1:] for r in server.access_log()],
                         [("GET /qx/newest HTTP/1.1", 200), ("GET /qx/1.5/update.zip HTTP/1.1", 200)])

    def test_deflated_by_the_windows_build(self):
        self.check_update_from(self.publish("deflate"))

    def test_lzma_by_the_linux_build(self):
        self.check_update_from(self.publish("lzma"))


class FailedDownload(UpdateTestCase):
    def test_error_status_for_the_archive(self):
        host, _ = self.updater.start_host_application()
        self.serve(newest_then(response("404 Not Found", [], "<html>fehlt</html>")))
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertFailedDownload(result, host)
        self.assertEqual(self.updater.read("update.zip"), b"")

    def test_a_body_that_is_no_zip_archive(self):
        host, _ = self.updater.start_host_application()
        self.serve(newest_then(response("200 OK", ["Content-Type: text/html"], "<html>Wartung</html>")))
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertFailedDownload(result, host)

    def test_a_body_shorter_than_announced(self):
        host, _ = self.updater.start_host_application()
        archive = make_zip(version_15())
        head = f"HTTP/1.1 200 OK\r\nContent-Length: {len(archive) + 1000}\r\n\r\n".encode()
        self.serve(newest_then(head + archive, close=True))
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertFailedDownload(result, host)
        # No part of an archive stays behind.
        self.assertEqual(self.updater.read("update.zip"), b"")

    def test_an_archive_file_that_cannot_be_created(self):
        host, _ = self.updater.start_host_application()
        self.updater.install({"update.zip": b"old"})
        path = os.path.join(self.updater.install_dir, "update.zip")
        subprocess.run(["chattr", "+i", path], check=True)
        self.addCleanup(subprocess.run, ["chattr", "-i", path])
        self.serve(newest_then(response("200 OK", [], make_zip(version_15()))))
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertFailedDownload(result, host)
        self.assertEqual(self.updater.read("update.zip"), b"old")

    def test_cancel_at_the_closing_confirmation_keeps_the_archive(self):
        host, _ = self.updater.start_host_application()
        archive = make_zip(version_15())
        self.serve(newest_then(response("200 OK", [], archive)))
        result = self.updater.run("1.4", answers=["OK", "Abbrechen"])
        self.assertEqual(result.exit_code, 0, result)
        self.assertEqual(len(result.dialogs()), 2)
        self.assertStatusesInOrder(result, ["Lade neue Version", "Schließe Anwendung (2)"])
        self.assertNotIn("Schließe Quorbix!", result.statuses())
        self.assertIsNone(host.poll())
        self.assertEqual(self.updater.read("update.zip"), archive)
        # The files staged while the question stood are gone.
        self.assertEqual(working_files(self.updater), [])


if __name__ == "__main__":
    harness.main()
