"""An update lands whole or not at all, under Wine on the real update.exe:
one updater per installation folder, damaged entries found before Quorbix!
is stopped, a commit cut short undone by the next run, and the clean-up of
leftovers that never follows a link."""
import os
import subprocess
import threading
import time

import harness
from http_server import Connection, response
from test_update import INSTALL_STATUSES, UpdateTestCase, make_zip, newest_then, standin_bytes, version_15, working_files


def wait_for(predicate, seconds=60):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.01)
    return False


def damaged(archive, entry_number):
    """The archive with a byte in the middle of the n-th entry's (from 0)
    compressed data changed."""
    data = bytearray(archive)
    header = -1
    for _ in range(entry_number + 1):
        header = data.index(b"PK\x03\x04", header + 1)
    size = int.from_bytes(data[header + 18:header + 22], "little")
    start = header + 30 + int.from_bytes(data[header + 26:header + 28], "little") + \
        int.from_bytes(data[header + 28:header + 30], "little")
    data[start + size // 2] ^= 0x55
    return bytes(data)


class StagedUpdate(UpdateTestCase):
    def test_a_second_updater_in_the_folder_fails_at_once_and_the_first_installs_all(self):
        host, _ = self.updater.start_host_application()
        archive = make_zip(version_15())
        head = f"HTTP/1.1 200 OK\r\nContent-Length: {len(archive)}\r\n\r\n".encode()
        # The first updater's archive comes slowly; the second asks meanwhile.
        first = (Connection().answer(response("200 OK", [], "1.5"))
                 .expect().send(head + archive[:100]).stall(15000).send(archive[100:]))
        second = Connection().answer(response("200 OK", [], "1.5"))
        server = self.serve(first, second)
        results = {}
        runner = threading.Thread(target=lambda: results.update(
            first=self.updater.run("1.4", answers=["OK", "OK"], tag="-first")))
        runner.start()
        lock = os.path.join(self.updater.install_dir, "~qx-update.lock")
        self.assertTrue(wait_for(lambda: os.path.exists(lock)), "the first updater took no lock")
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(self.updater.install_dir, "update.zip"))))
        second_result = self.updater.run("1.4", answers=["OK", "OK"], tag="-second")
        partial = self.updater.read("update.zip")
        runner.join()
        # The second one: the failure message and the countdown, nothing touched.
        self.assertEqual([d["text"] for d in second_result.dialogs()],
                         ["Ihre Version: 1.4\n\rAktuelle Version: 1.5\n\rUpdaten?", "unbekannter Fehler :("], second_result)
        self.assertStatusesInOrder(second_result, ["Lade neue Version", "Schließe Anwendung (2)",
                                                   "Schließe Anwendung (1)"])
        self.assertNotIn("Schließe Quorbix!", second_result.statuses())
        self.assertEqual(partial, archive[:100], "the second updater touched update.zip")
        # The first one installs every file.
        self.assertSucceeded(results["first"], host)
        self.assertEqual(server.request_lines(), ["GET /qx/newest HTTP/1.1", "GET /qx/1.5/update.zip HTTP/1.1",
                                                  "GET /qx/newest HTTP/1.1"])
        self.assertEqual(working_files(self.updater), [])

    def test_a_damaged_entry_fails_the_download_and_quorbix_keeps_running(self):
        host, _ = self.updater.start_host_application()
        files = version_15()
        files["readme.txt"] = b"Quorbix! 1.5\r\n" * 1000
        self.serve(newest_then(response("200 OK", [], damaged(make_zip(files), 2))))
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertFailedDownload(result, host)
        self.assertEqual(self.updater.read("data.dll"), b"data 1.4")
        self.assertEqual(self.updater.read("update.zip"), b"")
        self.assertEqual(working_files(self.updater), [])

    def test_killed_during_the_commit_the_next_run_restores_the_old_files_then_updates(self):
        names = [f"f{1000 + i}.dll" for i in range(400)]
        self.updater.install({name: f"old {name}" for name in names})
        files = {name: f"new {name}".encode() for name in names}
        archive = make_zip(files)
        install = self.updater.install_dir

        def kill_at_first_backup():
            if wait_for(lambda: any(f.endswith(".bak") for f in os.listdir(install)), 120):
                subprocess.run(["wineserver", "-k"], env=self.updater.env)
        killer = threading.Thread(target=kill_at_first_backup)
        killer.start()
        self.serve(newest_then(response("200 OK", [], archive)),
                   newest_then(response("404 Not Found", [], "")),
                   newest_then(response("200 OK", [], archive)))
        self.updater.run("1.4", answers=["OK", "OK"], tag="-killed")
        killer.join()
        self.assertTrue(os.path.exists(os.path.join(install, "~qx-commit.journal")), "not killed in the commit")
        # The next run restores the old installation before it downloads; its
        # download fails here, so what it leaves is what it restored.
        result = self.updater.run("1.4", answers=["OK", "OK"], tag="-restores")
        self.assertEqual(result.dialogs()[1]["text"], "unbekannter Fehler :(", result)
        for name in names:
            self.assertEqual(self.updater.read(name), f"old {name}".encode(), name)
        self.assertEqual(working_files(self.updater), [])
        # And the one after it updates normally.
        result = self.updater.run("1.4", answers=["OK", "OK"], tag="-updates")
        self.assertStatusesInOrder(result, INSTALL_STATUSES)
        for name in names:
            self.assertEqual(self.updater.read(name), files[name], name)
        self.assertEqual(working_files(self.updater), [])

    def test_the_clean_up_leaves_a_link_named_like_a_leftover_and_its_target(self):
        outside = os.path.join(self.updater.root, "precious.txt")
        with open(outside, "wb") as f:
            f.write(b"not the updater's")
        link = os.path.join(self.updater.install_dir, "~qx0123456789abcdef.tmp")
        os.symlink(outside, link)
        leftover = os.path.join(self.updater.install_dir, "~qxfedcba9876543210.bak")
        with open(leftover, "wb") as f:
            f.write(b"a killed run's backup")
        host, _ = self.updater.start_host_application()
        self.serve(newest_then(response("200 OK", [], make_zip(version_15()))))
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        with open(outside, "rb") as f:
            self.assertEqual(f.read(), b"not the updater's")
        self.assertTrue(os.path.islink(link))
        self.assertFalse(os.path.exists(leftover))


if __name__ == "__main__":
    harness.main()
