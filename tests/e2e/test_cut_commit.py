"""A commit cut short heals on the next run, under Wine on the real
update.exe: the user starts the new quorbix.exe the cut commit had placed,
it starts the updater, and whatever version the update host then offers,
the run ends with one whole installation and no working file left; and
kills at random points of download, staging, the question and the commit,
with Quorbix! running between the runs, always leave exactly the old or the
new installation."""
import os
import shutil
import random
import signal
import threading
import time

import harness
from http_server import Connection, ScriptedServer, response
from test_update import INSTALL_STATUSES, UpdateTestCase, make_zip, standin_bytes, working_files

SPREAD = [f"r{1000 + i}.dll" for i in range(300)]  # placed after quorbix.exe: time to cut


def quorbix_exe(version):
    """The stand-in with the version behind its image: runs as ever, and the
    versions are told apart by their bytes."""
    return standin_bytes() + f"QX {version} ".encode() * (int(float(version) * 10))


def version_files(version):
    files = {"quorbix.exe": quorbix_exe(version), "readme.txt": f"Quorbix! {version}\r\n".encode(),
             "data.dll": f"data {version}".encode()}
    files.update({name: f"{name} {version}".encode() for name in SPREAD})
    if version != "1.4":
        files["new.dll"] = f"new.dll {version}".encode()
    return files


def newest_then_archive(version, archive, stall_ms=0):
    head = f"HTTP/1.1 200 OK\r\nContent-Length: {len(archive)}\r\n\r\n".encode()
    half = len(archive) // 2
    return (Connection().answer(response("200 OK", [], version))
            .expect().send(head + archive[:half]).stall(stall_ms).send(archive[half:]))


def wait_for(predicate, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.002)
    return False


class CutCommit(UpdateTestCase):
    def setUp(self):
        super().setUp()
        self.updater.install(version_files("1.4"))
        self.install = self.updater.install_dir

    def installed(self):
        """The version whose files the installation wholly holds, or None."""
        for version in ("1.4", "1.5", "1.6"):
            files = version_files(version)
            others = {n for v in ("1.5", "1.6") for n in version_files(v)} - set(files)
            if all(self.updater.exists(n) and self.updater.read(n) == b for n, b in files.items()) and \
                    not any(self.updater.exists(n) for n in others):
                return version
        return None

    def kill_update_exe_when(self, predicate, seconds, delay=0.0):
        """In the background: once `predicate` holds (and `delay` seconds
        later), SIGKILL for this test's update.exe. The thread; its `killed`
        tells whether it came to that."""
        def run():
            if wait_for(predicate, seconds):
                time.sleep(delay)
                pid = harness.update_exe_pid(self.install)
                if pid is not None:
                    os.kill(pid, signal.SIGKILL)
                    killer.killed = True
        killer = threading.Thread(target=run)
        killer.killed = False
        killer.start()
        return killer

    def exe_version(self):
        """The version of the installed quorbix.exe, as it would tell the
        updater; "1.4" when there is none."""
        if self.updater.exists("quorbix.exe") and self.updater.read("quorbix.exe") == quorbix_exe("1.5"):
            return "1.5"
        return "1.4"

    def start_quorbix(self):
        """The user starts whichever quorbix.exe is installed; None when none is."""
        if not self.updater.exists("quorbix.exe"):
            return None
        host, _ = self.updater.start_host_application()
        return host

    def cut_after_quorbix_placed(self):
        """An update to 1.5 killed right after the new quorbix.exe took its place."""
        new_exe = quorbix_exe("1.5")
        path = os.path.join(self.install, "quorbix.exe")
        placed = lambda: os.path.exists(path) and os.path.getsize(path) == len(new_exe)
        killer = self.kill_update_exe_when(placed, 120)
        with ScriptedServer(harness.UPDATE_PORT, [newest_then_archive("1.5", make_zip(version_files("1.5")))]):
            self.updater.run("1.4", answers=["OK", "OK"], tag="-cut")
        killer.join()
        self.assertTrue(killer.killed)
        self.assertTrue(self.updater.exists("~qx-commit.journal"), "not cut in the commit")
        self.assertEqual(self.updater.read("quorbix.exe"), new_exe, "cut before quorbix.exe was placed")
        self.assertIsNone(self.installed(), "cut after the last move")

    def test_a_newer_version_offered_after_the_cut_installs_whole(self):
        self.cut_after_quorbix_placed()
        host = self.start_quorbix()
        with ScriptedServer(harness.UPDATE_PORT, [newest_then_archive("1.6", make_zip(version_files("1.6")))]) as s:
            result = self.updater.run("1.5", answers=["OK", "OK"])
        self.assertEqual(result.exit_code, 0, result)
        self.assertStatusesInOrder(result, INSTALL_STATUSES)
        self.assertEqual([d["text"] for d in result.dialogs()],
                         ["Ihre Version: 1.5\n\rAktuelle Version: 1.6\n\rUpdaten?",
                          "Quorbix! muss geschlossen werden\n\rOK?"])
        self.assertEqual(s.request_lines(), ["GET /qx/newest HTTP/1.1", "GET /qx/1.6/update.zip HTTP/1.1"])
        host.wait(10)
        self.assertEqual(self.installed(), "1.6")
        self.assertEqual(working_files(self.updater), [])

    def test_the_same_version_offered_after_the_cut_leaves_the_new_one_whole(self):
        self.cut_after_quorbix_placed()
        host = self.start_quorbix()
        with ScriptedServer(harness.UPDATE_PORT, [Connection().answer(response("200 OK", [], "1.5"))]) as s:
            result = self.updater.run("1.5")
        self.assertEqual(result.exit_code, 0, result)
        self.assertStatusesInOrder(result, ["Suche nach neuer Version", "Keine neue Version (3)",
                                            "Keine neue Version (2)", "Keine neue Version (1)"])
        self.assertNotIn("Lade neue Version", result.statuses())
        self.assertEqual(result.dialogs(), [])
        self.assertEqual(s.request_lines(), ["GET /qx/newest HTTP/1.1"])
        self.assertIsNone(host.poll(), "Quorbix! was stopped")
        self.assertEqual(self.installed(), "1.5")
        self.assertEqual(working_files(self.updater), [])

    def test_kills_at_random_points_leave_the_old_or_the_new_installation(self):
        seed = int(os.environ.get("QX_KILL_SEED", time.time()))
        rng = random.Random(seed)
        archive = make_zip(version_files("1.5"))
        zip_path = os.path.join(self.install, "update.zip")
        journal = os.path.join(self.install, "~qx-commit.journal")
        # Staged files wait in the working folder's buckets.
        staged = lambda: [f for _, _, found in os.walk(self.install) for f in found if f.endswith(".tmp")]
        points = {
            "download": (lambda: os.path.exists(zip_path) and os.path.getsize(zip_path) > 0, 0.4),
            "staging": (lambda: len(staged()) > 0, 0.3),
            "question": (lambda: len(staged()) == len(version_files("1.5")), 0.0),
            "commit": (lambda: os.path.exists(journal), 0.3),
        }
        seen = []
        for round_number in range(6):
            point = ["download", "staging", "question", "commit"][round_number % 4] if round_number < 4 \
                else rng.choice(list(points))
            predicate, spread = points[point]
            delay = rng.uniform(0, spread)
            trace = f"seed {seed}, round {round_number}: {point} + {delay:.3f} s"
            # Quorbix! runs (the installed one, if any) and starts the updater.
            hosts = [self.start_quorbix()]
            killer = self.kill_update_exe_when(predicate, 90, delay)
            with ScriptedServer(harness.UPDATE_PORT, [newest_then_archive("1.5", archive, stall_ms=800)]):
                self.updater.run(self.exe_version(), answers=["OK", "OK"], tag=f"-kill{round_number}")
            killer.join()
            seen.append((point, killer.killed))
            # The next run, started by whichever Quorbix! is there now, ends a
            # cut commit first; "Abbrechen" keeps it from updating.
            hosts.append(self.start_quorbix())
            with ScriptedServer(harness.UPDATE_PORT, [Connection().answer(response("200 OK", [], "1.5"))]):
                result = self.updater.run(self.exe_version(), answers=["Abbrechen"], tag=f"-heal{round_number}")
            self.assertEqual(result.exit_code, 0, f"{trace}\n{result}")
            self.assertIn(self.installed(), ("1.4", "1.5"), trace)
            # Nothing is left but the old quorbix.exe that the running
            # Quorbix! held when the commit was finished (renamed, never
            # overwritten); a later run's clean-up removes it.
            for name in working_files(self.updater):
                self.assertEqual(self.updater.read(name), quorbix_exe("1.4"), f"{trace}: {name}")
            # Back to the old installation for the next round.
            for host in hosts:
                if host is not None and host.poll() is None:
                    host.kill()
                    host.wait()
            self.updater.close()
            # Process ids begin anew with the next Wine server, and so do the
            # stand-ins' report names.
            for name in os.listdir(self.updater.reports_dir):
                os.remove(os.path.join(self.updater.reports_dir, name))
            for name in os.listdir(self.install):
                path = os.path.join(self.install, name)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                elif name != "update.exe":
                    os.remove(path)
            self.updater.install(version_files("1.4"))
            self.updater.install({"settings.ini": "[mine]"})
        self.assertGreaterEqual(sum(1 for _, killed in seen if killed), 4, f"seed {seed}: {seen}")


if __name__ == "__main__":
    harness.main()
