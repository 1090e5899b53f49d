"""An update lands whole or not at all, under Wine on the real update.exe:
one updater per installation folder, damaged entries found before Quorbix!
is stopped, a commit cut short undone by the next run, and the clean-up of
leftovers that never follows a link."""
import hashlib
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


def journal(records):
    """A commit's journal as the updater writes it: records of (target,
    backup, staged, had_target, staged_bytes)."""
    fields = ["quorbix-update-journal 2"]
    for target, backup, staged, had_target, staged_bytes in records:
        fields += [target, backup, staged, "1" if had_target else "0", str(len(staged_bytes)),
                   hashlib.sha256(staged_bytes).hexdigest(), "----"]
    fields.append("end")
    return b"".join(f.encode("utf-8") + b"\0" for f in fields)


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

    def test_killed_during_the_commit_the_next_run_finishes_it_before_anything_else(self):
        names = [f"f{1000 + i}.dll" for i in range(400)]
        self.updater.install({name: f"old {name}" for name in names})
        files = {name: f"new {name}".encode() for name in names}
        archive = make_zip(files)
        install = self.updater.install_dir

        def backups():
            return any(f.endswith(".bak") for _, _, found in os.walk(install) for f in found)

        def kill_at_first_backup():
            if wait_for(backups, 120):
                subprocess.run(["wineserver", "-k"], env=self.updater.env)
        killer = threading.Thread(target=kill_at_first_backup)
        killer.start()
        server = self.serve(newest_then(response("200 OK", [], archive)),
                            newest_then(response("404 Not Found", [], "")),
                            newest_then(response("200 OK", [], archive)))
        self.updater.run("1.4", answers=["OK", "OK"], tag="-killed")
        killer.join()
        self.assertTrue(os.path.exists(os.path.join(install, "~qx-commit.journal")), "not killed in the commit")
        # The next run finishes the commit before it asks the update host
        # (every staged file is at hand); its download fails here, so what
        # it leaves is what it finished.
        result = self.updater.run("1.4", answers=["OK", "OK"], tag="-finishes")
        self.assertEqual(result.dialogs()[1]["text"], "unbekannter Fehler :(", result)
        for name in names:
            self.assertEqual(self.updater.read(name), files[name], name)
        self.assertEqual(working_files(self.updater), [])
        # And the one after it updates as ever.
        result = self.updater.run("1.4", answers=["OK", "OK"], tag="-updates")
        self.assertStatusesInOrder(result, INSTALL_STATUSES)
        for name in names:
            self.assertEqual(self.updater.read(name), files[name], name)
        self.assertEqual(working_files(self.updater), [])
        self.assertEqual(len(server.request_lines()), 6)

    def test_a_release_of_many_files_replaces_every_one_through_the_working_folder(self):
        # 4,000 installed files: a commit whose every new name were looked up
        # in the installation folder would read it some 60 times a file.
        names = [f"f{i:05d}.txt" for i in range(4000)]
        self.updater.install({name: f"old {name}" for name in names})
        files = {name: f"new {name}".encode() for name in names}
        install = self.updater.install_dir
        seen = {"buckets": 0, "beside": set()}
        done = threading.Event()

        def watch_working_folder():
            # The staged files wait in buckets of the working folder, none
            # beside their targets.
            while not done.wait(0.2):
                try:
                    seen["buckets"] = max(seen["buckets"], len(os.listdir(os.path.join(install, "~qx-work"))))
                except OSError:
                    pass
                seen["beside"] |= {f for f in os.listdir(install) if f.endswith((".tmp", ".bak"))}
        watcher = threading.Thread(target=watch_working_folder)
        watcher.start()
        host, _ = self.updater.start_host_application()
        self.serve(newest_then(response("200 OK", [], make_zip(files))))
        result = self.updater.run("1.4", answers=["OK", "OK"], timeout=900)
        done.set()
        watcher.join()
        self.assertStatusesInOrder(result, INSTALL_STATUSES)
        host.wait(10)
        for name in names:
            self.assertEqual(self.updater.read(name), files[name], name)
        self.assertGreaterEqual(seen["buckets"], 4000 // 64, seen)
        self.assertEqual(seen["beside"], set())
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


    def clear_reports(self):
        """Forgets the stand-in reports of earlier runs in this test."""
        for name in os.listdir(self.updater.reports_dir):
            os.remove(os.path.join(self.updater.reports_dir, name))

    def outside_file(self, name, content):
        path = os.path.join(self.updater.root, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def assertUntouched(self, path, content):
        with open(path, "rb") as f:
            self.assertEqual(f.read(), content, path)

    def test_a_journal_naming_user_files_is_set_aside_and_the_update_goes_on(self):
        mine = {"brief.doc": b"Sehr geehrte Damen und Herren", "notizen.txt": b"Notizen", "quorbix.ini": b"[mine]"}
        self.updater.install(mine)
        # As if a commit had moved readme.txt aside and brief.doc and
        # notizen.txt were its working files.
        self.updater.install({"~qx-commit.journal": journal([
            ("quorbix.ini", "readme.txt", "brief.doc", True, b"x"),
            ("notizen.txt", "~qx0123456789abcdef.bak", "~qx0123456789abcdef.tmp", False, b"y")])})
        host, _ = self.updater.start_host_application()
        self.serve(newest_then(response("200 OK", [], make_zip(version_15()))))
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        for name, content in mine.items():
            self.assertEqual(self.updater.read(name), content, name)
        self.assertEqual(working_files(self.updater), [])

    def test_a_folder_named_like_the_journal_is_set_aside_and_the_update_goes_on(self):
        os.makedirs(os.path.join(self.updater.install_dir, "~qx-commit.journal"))
        self.updater.install({"~qx-commit.journal/inside.txt": "kept"})
        host, _ = self.updater.start_host_application()
        self.serve(newest_then(response("200 OK", [], make_zip(version_15()))))
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        # Left, or renamed to a backup name, which the clean-up of leftovers
        # passes over as a folder: what it holds stays.
        aside = working_files(self.updater)
        self.assertEqual(len(aside), 1, aside)
        self.assertRegex(aside[0], r"^~qx([0-9a-f]{16}\.bak|-commit\.journal)$")
        self.assertEqual(self.updater.read(os.path.join(aside[0], "inside.txt")), b"kept")

    def test_a_journal_or_its_names_linking_outside_touch_nothing_outside(self):
        install = self.updater.install_dir
        outside = {name: self.outside_file(name, f"outside {name}".encode())
                   for name in ("journal.txt", "staged.txt", "backup.txt", "backup2.txt")}
        os.symlink(outside["journal.txt"], os.path.join(install, "~qx-commit.journal"))
        host, _ = self.updater.start_host_application()
        archive = make_zip(version_15())
        self.serve(newest_then(response("200 OK", [], archive)), newest_then(response("200 OK", [], archive)),
                   newest_then(response("200 OK", [], archive)))
        result = self.updater.run("1.4", answers=["OK", "OK"], tag="-journal-link")
        self.assertSucceeded(result, host)
        self.assertTrue(os.path.islink(os.path.join(install, working_files(self.updater)[0])))

        # A journal of working names, two of them links to outside files: no
        # way forward (the staged bytes are not there), so back, where the
        # foreign readme.txt stays.
        os.remove(os.path.join(install, working_files(self.updater)[0]))
        os.symlink(outside["staged.txt"], os.path.join(install, "~qx1111111111111111.tmp"))
        os.symlink(outside["backup.txt"], os.path.join(install, "~qx1111111111111111.bak"))
        self.updater.install({"~qx-commit.journal": journal([
            ("readme.txt", "~qx1111111111111111.bak", "~qx1111111111111111.tmp", True, b"new readme")])})
        self.clear_reports()
        host, _ = self.updater.start_host_application()
        result = self.updater.run("1.4", answers=["OK", "OK"], tag="-back")
        self.assertSucceeded(result, host)

        # The same, forward: the staged file is there; its target's backup
        # is a link.
        os.symlink(outside["backup2.txt"], os.path.join(install, "~qx2222222222222222.bak"))
        self.updater.install({"~qx2222222222222222.tmp": b"new notes", "~qx-commit.journal": journal([
            ("notes.txt", "~qx2222222222222222.bak", "~qx2222222222222222.tmp", True, b"new notes")])})
        self.clear_reports()
        host, _ = self.updater.start_host_application()
        result = self.updater.run("1.4", answers=["OK", "OK"], tag="-forward")
        self.assertSucceeded(result, host)
        self.assertEqual(self.updater.read("notes.txt"), b"new notes")

        for name, path in outside.items():
            self.assertUntouched(path, f"outside {name}".encode())
        # The links are left as links, named as working files.
        for name in working_files(self.updater):
            self.assertTrue(os.path.islink(os.path.join(install, name)), name)


if __name__ == "__main__":
    harness.main()
