"""The installation folder cannot be turned against the user, under Wine on
the real update.exe: links and hard links planted under the updater's own
file names (the lock, the journal, its backups and staged files,
update.zip), staged files rewritten while the closing question stands, and
entry names that Windows reads without their trailing dots and blanks. In
every case no file outside the folder is touched, no user file is lost, and
the installation is wholly the old one or wholly the new one."""
import os
import tempfile

import harness
from http_server import response
from nginx import Nginx
from test_signed_update import sign
from test_update import UpdateTestCase, make_zip, newest_then, version_15, working_files

UPDATE_QUESTION = "Ihre Version: 1.4\n\rAktuelle Version: 1.5\n\rUpdaten?"
CLOSING_QUESTION = "Quorbix! muss geschlossen werden\n\rOK?"
OLD = {"readme.txt": b"Quorbix! 1.4\r\n", "data.dll": b"data 1.4"}
NEW = {"readme.txt": b"Quorbix! 1.5\r\n", "data.dll": b"data 1.5"}


def journal(records):
    """A commit journal as the updater writes it: (target, backup, staged, had_target)."""
    fields = ["quorbix-update-journal 1"]
    for target, backup, staged, had_target in records:
        fields += [target, backup, staged, "1" if had_target else "0"]
    fields.append("end")
    return b"".join(f.encode("utf-8") + b"\0" for f in fields)


class HostileFolder(UpdateTestCase):
    def setUp(self):
        super().setUp()
        # The user's files beside the installation, which nothing may touch.
        self.outside = os.path.join(self.updater.root, "outside")
        os.makedirs(self.outside)
        self.user_files = {"brief.doc": b"Sehr geehrte Damen und Herren", "notizen.txt": b"Einkaufen",
                           "quorbix.ini": b"[user]"}
        for name, content in self.user_files.items():
            with open(os.path.join(self.outside, name), "wb") as f:
                f.write(content)

    def outside_path(self, name):
        return os.path.join(self.outside, name)

    def link(self, name, target):
        os.symlink(target, os.path.join(self.updater.install_dir, name))

    def assertUserFilesUntouched(self):
        self.assertEqual(sorted(os.listdir(self.outside)), sorted(self.user_files))
        for name, content in self.user_files.items():
            with open(self.outside_path(name), "rb") as f:
                self.assertEqual(f.read(), content, name)

    def assertWholeInstallation(self):
        """Wholly the old or wholly the new one; returns which."""
        found = {name: self.updater.read(name) for name in OLD}
        self.assertIn(found, (OLD, NEW))
        return "new" if found == NEW else "old"

    def assertFailedBeforeAnythingChanged(self, result, host):
        self.assertFailedDownload(result, host)
        self.assertEqual(self.assertWholeInstallation(), "old")

    def check_lock_linked_to(self, target):
        self.link("~qx-update.lock", self.outside_path(target))
        host, _ = self.updater.start_host_application()
        self.serve(newest_then(response("200 OK", [], make_zip(version_15()))))
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertUserFilesUntouched()
        self.assertFailedBeforeAnythingChanged(result, host)
        self.assertTrue(os.path.islink(os.path.join(self.updater.install_dir, "~qx-update.lock")))

    def test_a_lock_linked_to_a_user_file_leaves_it_and_the_update_fails_at_once(self):
        self.check_lock_linked_to("brief.doc")

    def test_a_lock_linked_to_nowhere_creates_nothing_and_the_update_fails_at_once(self):
        self.check_lock_linked_to("none.txt")

    def test_an_update_zip_that_is_a_link_is_never_written_through(self):
        self.link("update.zip", self.outside_path("brief.doc"))
        host, _ = self.updater.start_host_application()
        self.serve(newest_then(response("200 OK", [], make_zip(version_15()))))
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertUserFilesUntouched()
        self.assertFailedBeforeAnythingChanged(result, host)
        self.assertTrue(os.path.islink(os.path.join(self.updater.install_dir, "update.zip")))

    def test_an_update_zip_that_is_a_hard_link_is_made_new_and_the_update_installs(self):
        os.link(self.outside_path("brief.doc"), os.path.join(self.updater.install_dir, "update.zip"))
        host, _ = self.updater.start_host_application()
        self.serve(newest_then(response("200 OK", [], make_zip(version_15()))))
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        self.assertUserFilesUntouched()
        self.assertEqual(working_files(self.updater), [])

    def check_journal_planted(self, plant):
        """Whatever the journal does, nothing outside changes and the
        installation is one whole."""
        plant()
        host, _ = self.updater.start_host_application()
        self.serve(newest_then(response("200 OK", [], make_zip(version_15()))))
        result = self.updater.run("1.4", answers=["OK", "OK", "OK"])
        self.assertEqual(result.exit_code, 0, result)
        self.assertEqual(result.dialogs()[0]["text"], UPDATE_QUESTION, result)
        self.assertUserFilesUntouched()
        self.assertWholeInstallation()

    def test_a_journal_that_is_a_link_touches_nothing_outside(self):
        self.check_journal_planted(lambda: self.link("~qx-commit.journal", self.outside_path("brief.doc")))

    def test_a_journal_of_links_touches_nothing_outside(self):
        # Its backup, a staged file and a new target are links to user files.
        backup, staged = "~qx0123456789abcdef.bak", "~qx0123456789abcdef.tmp"

        def plant():
            self.updater.install({"~qx-commit.journal": journal([
                ("readme.txt", backup, "~qxfedcba9876543210.tmp", True),
                ("notizen.txt", "~qxfedcba9876543210.bak", "~qx00000000000000aa.tmp", False),
                ("neu.txt", "~qx00000000000000bb.bak", staged, False)])})
            self.link(backup, self.outside_path("quorbix.ini"))
            self.link(staged, self.outside_path("brief.doc"))
            self.link("notizen.txt", self.outside_path("notizen.txt"))
        self.check_journal_planted(plant)

    def test_entries_named_as_windows_drops_trailing_dots_and_blanks_are_passed_over_like_their_names(self):
        updater_bytes = self.updater.read("update.exe")
        files = version_15()
        files.update({"UPDATE.EXE.": b"not the updater", "bin/update.exe  ": b"not the updater either",
                      "~qx-commit.journal.": b"not a journal", "~QX-UPDATE.LOCK ": b"not a lock",
                      "~QX-CO~1.JOU": b"not a journal by its short name",
                      "hilfe.txt. .": b"Hilfe 1.5"})
        host, _ = self.updater.start_host_application()
        self.serve(newest_then(response("200 OK", [], make_zip(files))))
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        self.assertEqual(self.updater.read("update.exe"), updater_bytes)
        self.assertEqual(self.updater.read("hilfe.txt"), b"Hilfe 1.5")
        self.assertEqual(sorted(os.listdir(self.updater.install_dir)),
                         ["data.dll", "hilfe.txt", "quorbix.exe", "readme.txt", "settings.ini", "update.exe"])


class StagedBytes(UpdateTestCase):
    """The signed build: what it verified is what it installs, even when the
    staged files are rewritten while the closing question stands."""
    update_exe = harness.SIGNED_UPDATE_EXE

    def setUp(self):
        super().setUp()
        self.site = tempfile.mkdtemp(prefix="qx-site-")
        os.makedirs(os.path.join(self.site, "qx", "1.5"))
        with open(os.path.join(self.site, "qx", "newest"), "w") as f:
            f.write("1.5")
        archive = make_zip(version_15())
        with open(os.path.join(self.site, "qx", "1.5", "update.zip"), "wb") as f:
            f.write(archive)
        with open(os.path.join(self.site, "qx", "1.5", "update.zip.sig"), "wb") as f:
            f.write(sign("1.5", archive))
        self.server = Nginx(self.site, harness.UPDATE_PORT)
        self.addCleanup(self.server.stop)

    def staged_files(self):
        return [os.path.join(self.updater.install_dir, f) for f in working_files(self.updater) if f.endswith(".tmp")]

    def check_staged_files_rewritten(self, rewrite):
        rewritten = []

        def rewrite_all():
            for path in self.staged_files():
                rewrite(path)
                rewritten.append(path)
        self.updater.start_host_application()
        result = self.updater.run("1.4", answers=["OK", "OK", "OK"], hold_dialog=(2, rewrite_all))
        self.assertEqual(len(rewritten), 3, result)
        self.assertEqual([d["text"] for d in result.dialogs()],
                         [UPDATE_QUESTION, CLOSING_QUESTION, "unbekannter Fehler :("], result)
        self.assertStatusesInOrder(result, ["Lade neue Version", "Schließe Quorbix!", "Entpacke neue Version",
                                            "Schließe Anwendung (2)", "Schließe Anwendung (1)"])
        # Wholly the old installation, and nothing of the rewritten bytes.
        self.assertEqual({n: self.updater.read(n) for n in OLD}, OLD)
        for name in os.listdir(self.updater.install_dir):
            self.assertNotIn(b"NOT SIGNED", self.updater.read(name), name)
        self.assertEqual(working_files(self.updater), [])

    def test_staged_files_rewritten_in_place_while_the_closing_question_stands_are_never_installed(self):
        def rewrite(path):
            with open(path, "r+b") as f:
                f.write(b"NOT SIGNED BY THE VENDOR")
        self.check_staged_files_rewritten(rewrite)

    def test_staged_files_replaced_while_the_closing_question_stands_are_never_installed(self):
        def rewrite(path):
            with open(path + ".x", "wb") as f:
                f.write(b"NOT SIGNED BY THE VENDOR")
            os.rename(path + ".x", path)
        self.check_staged_files_rewritten(rewrite)

    def test_staged_files_left_alone_are_installed(self):
        host, _ = self.updater.start_host_application()
        result = self.updater.run("1.4", answers=["OK", "OK"], hold_dialog=(2, lambda: None))
        self.assertSucceeded(result, host)
        self.assertEqual(working_files(self.updater), [])


if __name__ == "__main__":
    harness.main()
