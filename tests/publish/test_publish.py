"""update-publish, run as the vendor runs it: every refusal leaves the site
untouched, and every method gives an archive that independent unzippers read
as the release (the command itself has read it back with our own reader)."""
import hashlib
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

PUBLISH = None
# Set for update-publish.exe: the command that runs it under Wine, in a prefix of its own.
WINE_RUN = None


def command(*args):
    """update-publish with args, natively or under Wine."""
    return [WINE_RUN, PUBLISH, *args] if WINE_RUN else [PUBLISH, *args]


def host_path(path):
    """A path as update-publish takes it: under Wine through drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\") if WINE_RUN else path


class Link:
    """A symbolic link in a release folder, to `target`."""
    def __init__(self, target):
        self.target = target


def write_files(folder, files):
    for name, content in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(content, Link):
            os.symlink(content.target, path)
            continue
        with open(path, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode())


def tree(folder):
    """Every file below folder with its bytes, and every folder."""
    out = {}
    for base, dirs, files in os.walk(folder):
        for d in dirs:
            out[os.path.relpath(os.path.join(base, d), folder) + "/"] = None
        for f in files:
            with open(os.path.join(base, f), "rb") as fh:
                out[os.path.relpath(os.path.join(base, f), folder)] = fh.read()
    return out


def extra_fields(extra):
    """The blocks of an extra field: {header ID: data}."""
    fields, at = {}, 0
    while at + 4 <= len(extra):
        ident, size = struct.unpack_from("<HH", extra, at)
        fields[ident] = extra[at + 4:at + 4 + size]
        at += 4 + size
    return fields


def recorded_hashes(archive):
    """Each entry's SHA-256 from the field 0x5851 of its central directory
    header, and of its local header."""
    with open(archive, "rb") as f:
        data = f.read()
    central, local = {}, {}
    with zipfile.ZipFile(archive) as z:
        for i in z.infolist():
            central[i.filename] = extra_fields(i.extra).get(0x5851)
            name_size, extra_size = struct.unpack_from("<HH", data, i.header_offset + 26)
            at = i.header_offset + 30 + name_size
            local[i.filename] = extra_fields(data[at:at + extra_size]).get(0x5851)
    return central, local


def central_directory(archive):
    """The bytes from the first central header to the end record, and the comment."""
    with open(archive, "rb") as f:
        data = f.read()
    end = data.rindex(b"PK\x05\x06")
    size, offset, comment_size = struct.unpack_from("<IIH", data, end + 12)
    return data[offset:end], data[end + 22:end + 22 + comment_size]


GOOD = {"quorbix.exe": os.urandom(200_000), "readme.txt": "Quorbix! 1.5\r\n" * 3000, "leer.dat": b"",
        "Übersicht.txt": "Umlaute im Namen\r\n"}


class PublishCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qx-publish-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.release = os.path.join(self.dir, "release")
        self.site = os.path.join(self.dir, "site")
        os.makedirs(self.release)
        os.makedirs(self.site)

    def publish(self, version, *extra, timeout=120):
        return subprocess.run(command("--version", version, "--release", host_path(self.release), "--site",
                                      host_path(self.site), *extra), capture_output=True, text=True, timeout=timeout)


class Refusals(PublishCase):
    SIGNED_SITE = {"qx/newest": "14", "qx/14/update.zip": b"PK old", "qx/14/update.zip.sig": b"0E..."}
    # (what, release files, version, site's qx/newest or None, text the refusal must hold)
    CASES = [
        ("subfolder", {"readme.txt": "a", "hilfe/handbuch.txt": "b"}, "15", None, '"hilfe": a subfolder'),
        ("case-only duplicates", {"Readme.txt": "a", "README.TXT": "b"}, "15", None,
         '"README.TXT", "Readme.txt": names equal when letter case is ignored'),
        ("case-only duplicates beyond ASCII", {"Über.txt": "a", "über.txt": "b"}, "15", None,
         "names equal when letter case is ignored"),
        ("case-only duplicates beyond Latin-1", {"\u00ff.txt": "a", "\u0178.txt": "b"}, "15", None,
         "names equal when letter case is ignored"),
        ("device name", {"CON": "a"}, "15", None, '"CON": the name is reserved by Windows for a device'),
        ("device name with extension", {"nul.txt": "a"}, "15", None, '"nul.txt": the name is reserved'),
        ("numbered device", {"COM1.dll": "a", "lpt9": "b"}, "15", None, '"COM1.dll": the name is reserved'),
        ("character Windows forbids", {"a<b>.txt": "a"}, "15", None, "a character that Windows does not allow"),
        ("trailing dot", {"readme.": "a"}, "15", None, '"readme.": the name ends in a dot'),
        ("the archive's own name", {"update.zip": "a"}, "15", None, '"update.zip": the name is the name of the archive'),
        ("the updater itself", {"Update.EXE": "a"}, "15", None, '"Update.EXE": the name is the updater\'s own file'),
        ("version with a blank", {"a.txt": "a"}, "1 5", None, "400 Bad Request"),
        ("version with a tab", {"a.txt": "a"}, "1\t5", None, "control character"),
        ("version beyond ASCII", {"a.txt": "a"}, "1½", None, "beyond ASCII"),
        ("dotted version", {"a.txt": "a"}, "1.2.3", None, "more than one decimal separator"),
        ("version that is no number", {"a.txt": "a"}, "1.5a", None, "no decimal number as the updater reads it"),
        ("1.10 after 1.9", {"a.txt": "a"}, "1.10", "1.9", 'version "1.10" (read as the number 1.1) is not higher '
                                                          'than the site\'s current version "1.9"'),
        ("same version written otherwise", {"a.txt": "a"}, "1.50", "1.5", "is not higher"),
        ("empty release", {}, "15", None, "holds no files"),
        ("unsigned into a signed site", {"a.txt": "a"}, "15", SIGNED_SITE,
         "the site holds signatures (qx/14/update.zip.sig): every update.exe built with a signing key would refuse "
         "this unsigned version"),
        ("file link", {"a.txt": "a", "secret.txt": Link("/etc/passwd")}, "15", None,
         '"secret.txt": a symbolic link (to /etc/passwd)'),
        ("folder link", {"a.txt": "a", "hilfe": Link("/etc")}, "15", None, '"hilfe": a symbolic link (to /etc)'),
    ]

    def test_each_refusal_names_its_cause_and_writes_nothing(self):
        for what, files, version, newest, message in self.CASES:
            with self.subTest(what):
                shutil.rmtree(self.release)
                shutil.rmtree(self.site)
                os.makedirs(self.release)
                os.makedirs(self.site)
                write_files(self.release, files)
                if isinstance(newest, dict):
                    write_files(self.site, newest)
                elif newest is not None:
                    write_files(self.site, {"qx/newest": newest, f"qx/{newest}/update.zip": b"PK old"})
                before = tree(self.site)
                result = self.publish(version)
                self.assertEqual(result.returncode, 1, result)
                self.assertIn("refused; nothing was written to the site", result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(tree(self.site), before)
                self.assertEqual(result.stdout, "")

    def test_a_release_folder_inside_the_site_is_refused(self):
        # The folder the next version would be published to, and one beside it.
        for inside in ("qx/15", "drafts"):
            with self.subTest(inside):
                release = os.path.join(self.site, inside)
                write_files(release, {"a.txt": "a"})
                before = tree(self.site)
                result = subprocess.run([PUBLISH, "--version", "15", "--release", release, "--site", self.site],
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 1, result)
                self.assertIn(f"the release folder {release} lies inside the site folder {self.site}", result.stderr)
                self.assertEqual(tree(self.site), before)
                shutil.rmtree(os.path.join(self.site, inside.split("/")[0]))

    def test_every_offending_file_is_named_at_once(self):
        write_files(self.release, {"hilfe/a.txt": "a", "aux.txt": "b", "update.exe": "c", "ok.txt": "d"})
        result = self.publish("1 5")
        self.assertEqual(result.returncode, 1)
        for text in ['"hilfe"', '"aux.txt"', '"update.exe"', "400 Bad Request"]:
            self.assertIn(text, result.stderr)
        self.assertEqual(tree(self.site), {})

    def test_force_publishes_a_lower_version_and_says_what_clients_do(self):
        write_files(self.release, {"a.txt": "a"})
        write_files(self.site, {"qx/newest": "1.9"})
        result = self.publish("1.10", "--force")
        self.assertEqual(result.returncode, 0, result)
        self.assertIn('clients with "1.9" installed will say "Keine neue Version"', result.stderr)
        with open(os.path.join(self.site, "qx", "newest")) as f:
            self.assertEqual(f.read(), "1.10")

    def test_help_names_every_command_and_what_this_build_can(self):
        result = subprocess.run([PUBLISH, "--help"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result)
        for text in ["update-publish verify --site DIR", "update-publish list --site DIR", "--dry-run",
                     "update-publish verify --url URL [--ca PEM] [--public-key PUBLIC.pem]",
                     "update-publish newest --version TEXT --site DIR",
                     "--allow-unsigned", "This build: LZMA available; signing and signature checks with OpenSSL"]:
            self.assertIn(text, result.stdout)

    def test_wrong_usage(self):
        for args in ([], ["--version", "15"], ["--version", "15", "--release", "r", "--site", "s", "--method", "bz"],
                     ["--version", "15", "--release", "r", "--site", "s", "--signing-key"], ["verify"],
                     ["verify", "--site"], ["list", "--site", "s", "--public-key", "k"], ["verify", "--url"],
                     ["verify", "--url", "http://127.0.0.1:9/qx/", "--site", "s"], ["newest", "--site", "s"],
                     ["newest", "--version", "15"]):
            with self.subTest(args):
                result = subprocess.run([PUBLISH, *args], capture_output=True, text=True)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage: update-publish", result.stderr)


class Archives(PublishCase):
    def setUp(self):
        super().setUp()
        write_files(self.release, GOOD)
        os.chmod(os.path.join(self.release, "readme.txt"), 0o444)
        # 2024-03-05 14:22:10 local time
        stamp = time.mktime((2024, 3, 5, 14, 22, 10, 0, 0, -1))
        os.utime(os.path.join(self.release, "quorbix.exe"), (stamp, stamp))

    def check_archive(self, archive, method):
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(sorted(z.namelist()), sorted(GOOD))
            for name, content in GOOD.items():
                self.assertEqual(z.read(name), content if isinstance(content, bytes) else content.encode(), name)
            info = {i.filename: i for i in z.infolist()}
            self.assertEqual({i.compress_type for i in info.values()},
                             {{"stored": 0, "deflate": 8, "lzma": 14}[method]})
            self.assertEqual(info["quorbix.exe"].date_time, (2024, 3, 5, 14, 22, 10))
            self.assertEqual(info["readme.txt"].external_attr & 1, 1)
            self.assertEqual(info["quorbix.exe"].external_attr & 1, 0)
            self.assertEqual(z.comment, b"", "only a signed archive carries a comment")
        # Every file's SHA-256 in the central directory, repeated in the local
        # header (so that Info-ZIP reads the UTF-8 name alike in both).
        central, local = recorded_hashes(archive)
        self.assertEqual(central, {name: hashlib.sha256(content if isinstance(content, bytes) else content.encode())
                                   .digest() for name, content in GOOD.items()})
        self.assertEqual(local, central)
        seven = subprocess.run(["7z", "t", archive], capture_output=True, text=True, errors="replace")
        self.assertEqual(seven.returncode, 0, seven.stdout + seven.stderr)
        self.assertIn("Everything is Ok", seven.stdout)
        unzip = subprocess.run(["unzip", "-t", archive], capture_output=True, text=True, errors="replace")
        if method == "lzma":
            # Info-ZIP unzip 6.0 has no LZMA decoder; it must see the method, not damage.
            self.assertIn(f"{len(GOOD)} files skipped because of unsupported compression", unzip.stdout)
            self.assertNotIn("bad CRC", unzip.stdout)
        else:
            self.assertEqual(unzip.returncode, 0, unzip.stdout)
            self.assertIn("No errors detected", unzip.stdout)

    def test_each_method_gives_a_site_of_two_files_that_every_unzipper_reads(self):
        for method in ("deflate", "stored", "lzma"):
            with self.subTest(method):
                shutil.rmtree(self.site)
                os.makedirs(self.site)
                result = self.publish("1.5", "--method", method)
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(sorted(tree(self.site)), ["qx/", "qx/1.5/", "qx/1.5/update.zip", "qx/newest"])
                with open(os.path.join(self.site, "qx", "newest"), "rb") as f:
                    self.assertEqual(f.read(), b"1.5")
                archive = os.path.join(self.site, "qx", "1.5", "update.zip")
                self.check_archive(archive, method)
                for line in ["files:        4", f"method:       {method}",
                             f"archive size: {os.path.getsize(archive):,} bytes", "/qx/newest",
                             "/qx/1.5/update.zip"]:
                    self.assertIn(line, result.stdout)
                self.assertIn('holds the decimal separator "."', result.stderr)

    def test_the_default_is_deflate_and_a_version_without_separator_warns_nothing(self):
        result = self.publish("15")
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stderr, "")
        self.check_archive(os.path.join(self.site, "qx", "15", "update.zip"), "deflate")

    def test_a_higher_version_joins_the_older_ones(self):
        self.assertEqual(self.publish("14").returncode, 0)
        self.assertEqual(self.publish("15").returncode, 0)
        self.assertEqual(sorted(tree(self.site)), ["qx/", "qx/14/", "qx/14/update.zip", "qx/15/", "qx/15/update.zip",
                                                   "qx/newest"])
        with open(os.path.join(self.site, "qx", "newest")) as f:
            self.assertEqual(f.read(), "15")


    def test_the_next_publish_removes_what_a_killed_one_left(self):
        self.assertEqual(self.publish("14").returncode, 0)
        leftovers = ["qx/14/update-0123456789abcdef.partial.zip", "qx/14/update-fedcba9876543210.partial.zip.sig",
                     "qx/.newest-00000000000000aa.partial"]
        write_files(self.site, {name: b"half" for name in leftovers + ["qx/14/notes.partial.txt"]})
        result = self.publish("15")
        self.assertEqual(result.returncode, 0, result)
        for name in leftovers:
            self.assertIn(f"removed {os.path.join(self.site, name)}, left by a publish that was interrupted",
                          result.stderr)
        self.assertEqual(sorted(tree(self.site)), ["qx/", "qx/14/", "qx/14/notes.partial.txt", "qx/14/update.zip",
                                                   "qx/15/", "qx/15/update.zip", "qx/newest"])

    def test_a_dry_run_checks_and_builds_but_writes_nothing(self):
        self.assertEqual(self.publish("14").returncode, 0)
        before = tree(self.site)
        result = self.publish("15", "--dry-run", "--method", "lzma")
        self.assertEqual(result.returncode, 0, result)
        self.assertIn("dry run: version 15 would be published; nothing was written to the site", result.stdout)
        self.assertIn("method:       lzma", result.stdout)
        self.assertEqual(tree(self.site), before)
        refused = self.publish("14", "--dry-run")
        self.assertEqual(refused.returncode, 1, refused)
        self.assertIn("is not higher than the site's current version", refused.stderr)
        self.assertEqual(tree(self.site), before)


def openssl(*args, **kwargs):
    return subprocess.run(["openssl", *args], check=True, capture_output=True, **kwargs)


class Signing(PublishCase):
    """--signing-key: update.zip.sig beside the archive, over the version text,
    one zero byte and the archive, as the updater checks it."""

    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="qx-publish-keys-")
        run = lambda *args: openssl(*args, cwd=cls.keys)
        run("ecparam", "-name", "prime256v1", "-genkey", "-out", "with-parameters.pem")
        run("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "key-only.pem")
        run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "pkcs8.pem")
        run("ec", "-in", "key-only.pem", "-pubout", "-out", "public.pem")
        run("ec", "-in", "key-only.pem", "-aes128", "-passout", "pass:geheim", "-out", "encrypted.pem")
        run("ecparam", "-name", "secp384r1", "-genkey", "-out", "p384.pem")
        run("genpkey", "-algorithm", "ed25519", "-out", "ed25519.pem")
        with open(os.path.join(cls.keys, "garbage.pem"), "wb") as f:
            f.write(b"-----BEGIN EC PRIVATE KEY-----\nnonsense\n-----END EC PRIVATE KEY-----\n" + os.urandom(64))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, True)

    def key(self, name):
        return os.path.join(self.keys, name)

    def check_signature(self, key, version, archive, signature):
        """The signature against openssl's check and against the updater's own."""
        public = os.path.join(self.dir, "public.pem")
        openssl("pkey", "-in", key, "-pubout", "-out", public)
        message = os.path.join(self.dir, "message")
        with open(message, "wb") as f, open(archive, "rb") as a:
            f.write(version.encode() + b"\0" + a.read())
        verified = subprocess.run(["openssl", "dgst", "-sha256", "-verify", public, "-signature", signature, message],
                                  capture_output=True, text=True)
        self.assertEqual(verified.stdout.strip(), "Verified OK", verified)
        point = openssl("pkey", "-in", key, "-pubout", "-outform", "DER").stdout[-64:].hex()
        ours = lambda v: subprocess.run([os.environ["QX_CHECK_SIGNATURE"], point, v, archive, signature],
                                        capture_output=True, text=True)
        self.assertEqual(ours(version).returncode, 0, ours(version))
        # The version is part of the message: the same archive as another version fails.
        self.assertEqual(ours(version + "0").returncode, 1)
        # The directory signature in the comment, over the version text, the
        # words and the central directory.
        directory, comment = central_directory(archive)
        self.assertEqual(comment[:8], b"QXDIRSIG")
        with open(message, "wb") as f:
            f.write(version.encode() + b"\0central directory\0" + directory)
        directory_signature = os.path.join(self.dir, "directory.sig")
        with open(directory_signature, "wb") as f:
            f.write(comment[8:])
        verified = subprocess.run(["openssl", "dgst", "-sha256", "-verify", public, "-signature", directory_signature,
                                   message], capture_output=True, text=True)
        self.assertEqual(verified.stdout.strip(), "Verified OK", verified)

    def test_each_key_form_signs_a_site_of_three_files(self):
        write_files(self.release, GOOD)
        for form in ("with-parameters.pem", "key-only.pem", "pkcs8.pem"):
            with self.subTest(form):
                shutil.rmtree(self.site)
                os.makedirs(self.site)
                result = self.publish("15", "--signing-key", self.key(form))
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(sorted(tree(self.site)), ["qx/", "qx/15/", "qx/15/update.zip", "qx/15/update.zip.sig",
                                                           "qx/newest"])
                self.assertIn("signature:    /qx/15/update.zip.sig", result.stdout)
                folder = os.path.join(self.site, "qx", "15")
                self.check_signature(self.key(form), "15", os.path.join(folder, "update.zip"),
                                     os.path.join(folder, "update.zip.sig"))

    def test_the_signature_reaches_the_disk_and_its_place_before_newest(self):
        write_files(self.release, {"a.txt": "a"})
        log = os.path.join(self.dir, "strace.log")
        traced = subprocess.run(["strace", "-f", "-y", "-o", log, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                                 PUBLISH, "--version", "15", "--release", self.release, "--site", self.site,
                                 "--signing-key", self.key("key-only.pem")], capture_output=True, text=True,
                                # LeakSanitizer cannot run under ptrace.
                                env={**os.environ, "ASAN_OPTIONS": "detect_leaks=0"})
        self.assertEqual(traced.returncode, 0, traced)
        folder = os.path.join(os.path.realpath(self.site), "qx", "15")
        steps = []  # ("sync", path) and ("move", to-path), in order
        with open(log) as f:
            for line in f:
                synced = re.search(r"f(?:data)?sync\(\d+<([^>]*)>\) = 0", line)
                moved = re.search(r'rename(?:at2?)?\(.*"([^"]*)", "([^"]*)"', line)
                if synced:
                    steps.append(("sync", synced.group(1)))
                elif moved:
                    steps.append(("move", moved.group(1), moved.group(2)))
        moves = [step for step in steps if step[0] == "move"]
        signature_move = next(m for m in moves if m[2] == os.path.join(folder, "update.zip.sig"))
        self.assertRegex(os.path.basename(signature_move[1]), r"^update-[0-9a-f]{16}\.partial\.zip\.sig$")
        at = steps.index
        self.assertLess(at(("sync", signature_move[1])), at(signature_move))
        newest_move = next(m for m in moves if m[2].endswith("/qx/newest"))
        archive_move = next(m for m in moves if m[2] == os.path.join(folder, "update.zip"))
        # Both names in place and the folder synced before qx/newest names the version.
        self.assertLess(at(archive_move), at(newest_move))
        self.assertLess(at(signature_move), at(("sync", folder)))
        self.assertLess(at(("sync", folder)), at(newest_move))

    def test_a_move_into_place_that_fails_leaves_the_site_as_it_was(self):
        # (what, the site's file the system will not let be replaced, version, arguments)
        signing = ("--signing-key", self.key("key-only.pem"))
        cases = [
            ("qx/newest, after a new version folder", "qx/newest", "16", signing),
            ("qx/newest, after a new version folder, unsigned", "qx/newest", "16", ("--allow-unsigned",)),
        ]
        for what, stuck, version, arguments in cases:
            with self.subTest(what):
                shutil.rmtree(self.site)
                shutil.rmtree(self.release)
                os.makedirs(self.site)
                write_files(self.release, {"a.txt": "alt"})
                self.assertEqual(self.publish("15", *signing).returncode, 0)
                write_files(self.release, {"a.txt": "neu"})
                before = tree(self.site)
                path = os.path.join(self.site, stuck)
                # An immutable file stands for one the system will not replace (the tests may run as root).
                if subprocess.run(["chattr", "+i", path], capture_output=True).returncode != 0:
                    self.skipTest("chattr +i is not available here")
                try:
                    result = self.publish(version, *arguments)
                finally:
                    subprocess.run(["chattr", "-i", path], check=True)
                self.assertEqual(result.returncode, 1, result)
                self.assertIn(f"cannot move into place {path}", result.stderr)
                self.assertTrue(result.stderr.endswith("; the site is as it was\n"), result.stderr)
                self.assertEqual(tree(self.site), before)

    def test_a_key_file_that_is_no_p256_private_key_is_refused(self):
        # (what, key file, text the refusal must hold besides the file's name)
        cases = [
            ("public key", "public.pem", "holds a public key"),
            ("another curve", "p384.pem", "holds an EC private key on the curve secp384r1, not on P-256"),
            ("another algorithm", "ed25519.pem", "holds a private key of ED25519"),
            ("encrypted key", "encrypted.pem", "is encrypted with a passphrase"),
            ("garbage", "garbage.pem", "holds no private key in PEM"),
            ("no such file", "missing.pem", "does not exist"),
        ]
        write_files(self.release, {"a.txt": "a"})
        write_files(self.site, {"qx/newest": "14", "qx/14/update.zip": b"PK old"})
        before = tree(self.site)
        for what, name, message in cases:
            with self.subTest(what):
                result = self.publish("15", "--signing-key", self.key(name))
                self.assertEqual(result.returncode, 1, result)
                self.assertIn("refused; nothing was written to the site", result.stderr)
                self.assertIn(f"the signing key {self.key(name)} {message}", result.stderr)
                self.assertEqual(tree(self.site), before)
                self.assertEqual(result.stdout, "")


class SiteChecks(PublishCase):
    """verify and list read a site as clients meet it, and change nothing."""

    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="qx-verify-keys-")
        for name in ("vendor", "other"):
            openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", f"{name}.pem", cwd=cls.keys)
            openssl("ec", "-in", f"{name}.pem", "-pubout", "-out", f"{name}.pub.pem", cwd=cls.keys)
        der = openssl("pkey", "-pubin", "-in", os.path.join(cls.keys, "vendor.pub.pem"), "-outform", "DER").stdout
        cls.fingerprint = hashlib.sha256(der).hexdigest()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, True)

    def verify(self, key="vendor"):
        before = tree(self.site)
        args = ["--public-key", os.path.join(self.keys, f"{key}.pub.pem")] if key else []
        result = subprocess.run([PUBLISH, "verify", "--site", self.site, *args], capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(tree(self.site), before, "verify changed the site")
        return result

    def signed_site(self, method="stored"):
        shutil.rmtree(self.site)
        os.makedirs(self.site)
        result = self.publish("15", "--method", method, "--signing-key", os.path.join(self.keys, "vendor.pem"))
        self.assertEqual(result.returncode, 0, result)
        return os.path.join(self.site, "qx", "15")

    def test_verify_names_each_problem_a_client_would_meet(self):
        write_files(self.release, GOOD)

        def damage_entry(folder):
            archive = os.path.join(folder, "update.zip")
            with open(archive, "r+b") as f:
                data = f.read()
                at = data.index(GOOD["quorbix.exe"][:64]) + 1000
                f.seek(at)
                f.write(bytes([data[at] ^ 0xFF]))

        def write(path, content):
            return lambda folder: write_files(folder, {path: content})

        def entry_with_folder(folder):
            with zipfile.ZipFile(os.path.join(folder, "update.zip"), "w") as z:
                z.writestr("readme.txt", "a")
                z.writestr("hilfe/handbuch.txt", "b")

        def change_hash(folder):
            # A byte of quorbix.exe's recorded SHA-256, in the central directory.
            archive = os.path.join(folder, "update.zip")
            directory, _ = central_directory(archive)
            with open(archive, "r+b") as f:
                data = f.read()
                at = data.index(directory) + directory.index(b"quorbix.exe") + len("quorbix.exe") + 4
                self.assertEqual(data[at - 4:at], struct.pack("<HH", 0x5851, 32))
                f.seek(at)
                f.write(bytes([data[at] ^ 0x01]))

        def archive_of_zipfile(folder):
            with zipfile.ZipFile(os.path.join(folder, "update.zip"), "w") as z:
                for name, content in GOOD.items():
                    z.writestr(name, content)

        def without_comment(folder):
            archive = os.path.join(folder, "update.zip")
            with open(archive, "rb") as f:
                data = f.read()
            end = data.rindex(b"PK\x05\x06")
            with open(archive, "wb") as f:
                f.write(data[:end + 20] + b"\0\0")

        # (what, change to the signed site's qx/15, key, problems found, line verify must print)
        cases = [
            ("good site", None, "vendor", 0,
             f"signature: qx/15/update.zip.sig verifies with the key SHA-256 {self.fingerprint}"),
            # Without the key: the damage breaks the signature too.
            ("damaged entry", damage_entry, None, 1,
             'problem:   entry "quorbix.exe": the updater cannot unpack it (its CRC-32 does not match the decoded '
             'data) and passes it over'),
            ("recorded hashes and the directory signature", None, "vendor", 0,
             "ranges:    every file carries a recorded SHA-256 (4 match their decoded data) and the directory is "
             "signed: clients fetch only the files that changed\n"
             f"directory: the directory signature of qx/15/update.zip verifies with the key SHA-256 {self.fingerprint}"),
            # Another key fails both signatures.
            ("wrong key", None, "other", 2, "problem:   qx/15/update.zip.sig does not verify with the key SHA-256"),
            ("wrong key for the directory", None, "other", 2,
             "problem:   the directory signature of qx/15/update.zip does not verify with the key SHA-256"),
            # Without the key the changed archive breaks no signature that is checked.
            ("recorded hash that is not the data's", change_hash, None, 1,
             'problem:   entry "quorbix.exe": its recorded SHA-256 is not that of its data'),
            ("changed directory", change_hash, "vendor", 3,
             "problem:   the directory signature of qx/15/update.zip does not verify with the key SHA-256 "
             f"{self.fingerprint}: the signature does not match"),
            # Archives without them are still good: clients download them whole.
            ("archive without recorded hashes", archive_of_zipfile, None, 0,
             "ranges:    no recorded hashes: clients download qx/15/update.zip whole"),
            ("archive without a directory signature", without_comment, "vendor", 1,
             "directory: qx/15/update.zip carries no directory signature: builds with a signing key download it "
             "whole"),
            # The updater's faults, in the command's words.
            ("archive that is no ZIP", write("update.zip", "<html>nicht gefunden</html>"), None, 1,
             'problem:   the updater cannot open qx/15/update.zip (no ZIP archive: its name does not end in ".zip" '
             'or it holds no end of central directory record): clients show "unbekannter Fehler :("'),
            ("signature that is no DER", write("update.zip.sig", "not a signature"), "vendor", 1,
             f"problem:   qx/15/update.zip.sig does not verify with the key SHA-256 {self.fingerprint}: the "
             "updater's check refuses it: the signature is no strict DER signature of P-256; builds with this key "
             'show "unbekannter Fehler :("'),
            ("missing archive", lambda folder: os.remove(os.path.join(folder, "update.zip")), "vendor", 1,
             "problem:   qx/15/update.zip is missing: clients are offered 15"),
            ("missing signature", lambda folder: os.remove(os.path.join(folder, "update.zip.sig")), "vendor", 1,
             f"problem:   qx/15/update.zip.sig is missing: every update.exe built with the key SHA-256 "
             f"{self.fingerprint} refuses 15"),
            ("dotted version text", write("../newest", "1.2.3"), "vendor", 1,
             'problem:   qx/newest "1.2.3": it holds more than one decimal separator'),
            ("version text with a line end", write("../newest", "15\n"), "vendor", 1,
             'problem:   qx/newest "15\n": it holds a control character'),
            ("entry in a folder", entry_with_folder, None, 1,
             'problem:   entry "hilfe/handbuch.txt": the updater drops its folder and writes it as "handbuch.txt"'),
        ]
        for what, change, key, problems, line in cases:
            with self.subTest(what):
                folder = self.signed_site()
                if change:
                    change(folder)
                result = self.verify(key)
                self.assertEqual(result.returncode, 0 if problems == 0 else 1, result.stdout + result.stderr)
                self.assertIn(line, result.stdout)
                self.assertIn({0: "verify: no problems found", 1: "verify: 1 problem found"}.get(
                    problems, f"verify: {problems} problems found"), result.stdout)

    def test_list_shows_every_version_and_the_newest(self):
        write_files(self.release, {"a.txt": "a" * 5000})
        key = os.path.join(self.keys, "vendor.pem")
        self.assertEqual(self.publish("14", "--method", "stored", "--signing-key", key).returncode, 0)
        self.assertEqual(self.publish("15", "--method", "lzma", "--allow-unsigned").returncode, 0)
        write_files(self.site, {"qx/15/update-0123456789abcdef.partial.zip": b"half"})
        # An older version whose archive another tool made.
        os.makedirs(os.path.join(self.site, "qx", "13"))
        with zipfile.ZipFile(os.path.join(self.site, "qx", "13", "update.zip"), "w") as z:
            z.writestr("a.txt", "a")
        before = tree(self.site)
        result = subprocess.run([PUBLISH, "list", "--site", self.site], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(tree(self.site), before)
        lines = result.stdout.splitlines()
        self.assertRegex(lines[0], r"^version +archive bytes +method +signature +ranges$")
        self.assertRegex(lines[1], r"^13 +[\d,]+  stored +unsigned +no recorded hashes: downloaded whole$")
        self.assertRegex(lines[2], r"^14 +[\d,]+  stored +signed +recorded hashes, directory signed$")
        self.assertRegex(lines[3], r"^15 +[\d,]+  lzma +unsigned +recorded hashes   <- newest$")
        self.assertIn("left by an interrupted publish: " +
                      os.path.join(self.site, "qx/15/update-0123456789abcdef.partial.zip"), result.stdout)
        # The unsigned newest in a signed site is what verify reports even without a key.
        checked = self.verify(key=None)
        self.assertEqual(checked.returncode, 1)
        self.assertIn("15 is unsigned, but the site holds signatures (qx/14/update.zip.sig)", checked.stdout)


class PublishedVersions(PublishCase):
    """A version once on the site never changes; newest points back at one.
    Natively and with update-publish.exe under Wine."""

    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="qx-newest-keys-")
        openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "vendor.pem", cwd=cls.keys)
        openssl("ec", "-in", "vendor.pem", "-pubout", "-out", "vendor.pub.pem", cwd=cls.keys)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, True)

    def signed(self, version, content):
        write_files(self.release, {"a.txt": content})
        result = self.publish(version, "--signing-key", self.key("vendor.pem"))
        self.assertEqual(result.returncode, 0, result)

    def key(self, name):
        return host_path(os.path.join(self.keys, name))

    def newest(self, version, *extra):
        return subprocess.run(command("newest", "--version", version, "--site", host_path(self.site), *extra),
                              capture_output=True, text=True, timeout=120)

    def newest_traced(self, version, *extra):
        """newest natively under strace: qx/newest is written as a publish
        writes it, synced under a temporary name, renamed, the folder synced."""
        log = os.path.join(self.dir, "strace.log")
        result = subprocess.run(["strace", "-f", "-y", "-o", log, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                                 PUBLISH, "newest", "--version", version, "--site", self.site, *extra],
                                capture_output=True, text=True, env={**os.environ, "ASAN_OPTIONS": "detect_leaks=0"})
        self.assertEqual(result.returncode, 0, result)
        qx = os.path.join(os.path.realpath(self.site), "qx")
        with open(log) as f:
            calls = f.read()
        synced = re.search(r"fsync\(\d+<(" + re.escape(qx) + r"/\.newest-[0-9a-f]{16}\.partial)>\) = 0", calls)
        self.assertIsNotNone(synced, calls)
        moved = calls.index(f'"{synced.group(1)}", ', synced.end())
        self.assertIn(f'"{qx}/newest"', calls[moved:moved + 300])
        self.assertRegex(calls[moved:], r"fsync\(\d+<" + re.escape(qx) + r">\) = 0")
        return result

    def newest_text(self):
        with open(os.path.join(self.site, "qx", "newest")) as f:
            return f.read()

    def test_a_second_publish_of_a_version_is_refused_and_the_site_stays_byte_identical(self):
        self.signed("15", "alt")
        write_files(self.release, {"a.txt": "neu"})
        before = tree(self.site)
        key = ("--signing-key", self.key("vendor.pem"))
        for arguments in ((), ("--force",), ("--force", *key), ("--force", "--allow-unsigned"), ("--dry-run",)):
            with self.subTest(arguments):
                result = self.publish("15", *arguments)
                self.assertEqual(result.returncode, 1, result)
                self.assertIn("qx/15 already exists on the site: a published version never changes", result.stderr)
                self.assertIn("publish the release as a new, higher version", result.stderr)
                self.assertEqual(tree(self.site), before)

    def test_force_still_publishes_a_lower_new_version(self):
        self.signed("15", "alt")
        write_files(self.release, {"a.txt": "neu"})
        result = self.publish("14", "--force", "--signing-key", self.key("vendor.pem"))
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(self.newest_text(), "14")

    def test_a_folder_with_only_what_a_killed_first_publish_left_is_taken_over(self):
        write_files(self.site, {"qx/15/update-0123456789abcdef.partial.zip": b"half"})
        self.signed("15", "a")
        self.assertEqual(sorted(tree(self.site)), ["qx/", "qx/15/", "qx/15/update.zip", "qx/15/update.zip.sig",
                                                   "qx/newest"])

    def test_newest_points_back_at_an_older_version(self):
        self.signed("14", "vierzehn")
        self.signed("15", "kaputt")
        before = {k: v for k, v in tree(self.site).items() if k != "qx/newest"}
        if WINE_RUN:
            result = self.newest("14", "--public-key", self.key("vendor.pub.pem"))
            self.assertEqual(result.returncode, 0, result)
        else:
            result = self.newest_traced("14", "--public-key", self.key("vendor.pub.pem"))
        self.assertIn('qx/newest now names 14 (it named "15")', result.stdout)
        self.assertIn("installations of 15 keep it", result.stdout)
        self.assertEqual(self.newest_text(), "14")
        self.assertEqual({k: v for k, v in tree(self.site).items() if k != "qx/newest"}, before)
        verified = subprocess.run(command("verify", "--site", host_path(self.site)), capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified)
        again = self.newest("14")
        self.assertEqual(again.returncode, 0, again)
        self.assertIn("qx/newest already names 14; nothing was changed", again.stdout)

    def test_newest_refuses_a_version_that_is_not_there_or_does_not_verify(self):
        def damage(path):
            # Four bytes into the first entry's data, behind its local header.
            with open(os.path.join(self.site, path), "r+b") as f:
                name_size, extra_size = struct.unpack_from("<HH", f.read(30), 26)
                f.seek(30 + name_size + extra_size + 4)
                f.write(b"\xff\xff\xff\xff")

        public = ("--public-key", self.key("vendor.pub.pem"))
        # (what, change to the site, version, arguments, text of the refusal)
        cases = [
            ("not on the site", None, "13", (), "holds no version folder qx/13"),
            ("not a version text", None, "1.2.3", (), "holds no version folder qx/1.2.3"),
            ("archive missing", lambda: os.remove(os.path.join(self.site, "qx/14/update.zip")), "14", public,
             "qx/14/update.zip is missing"),
            ("archive damaged", lambda: damage("qx/14/update.zip"), "14", (), "does not pass verify's checks"),
            ("signature missing", lambda: os.remove(os.path.join(self.site, "qx/14/update.zip.sig")), "14", public,
             "qx/14/update.zip.sig is missing"),
            ("signature of another archive", lambda: shutil.copy(os.path.join(self.site, "qx/15/update.zip.sig"),
                                                                 os.path.join(self.site, "qx/14/update.zip.sig")),
             "14", public, "qx/14/update.zip.sig does not verify"),
        ]
        for what, change, version, arguments, message in cases:
            with self.subTest(what):
                shutil.rmtree(self.site)
                os.makedirs(self.site)
                self.signed("14", "vierzehn")
                self.signed("15", "fünfzehn")
                if change:
                    change()
                before = tree(self.site)
                result = self.newest(version, *arguments)
                self.assertEqual(result.returncode, 1, result)
                self.assertIn("refused; qx/newest was not changed", result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(tree(self.site), before)


def run_bounded(args, file_limit=None, env=None, timeout=300):
    """Runs args; its exit code, output and peak memory (KiB). file_limit
    bounds every file it writes (RLIMIT_FSIZE). The timeout only ends a hang."""
    import resource

    def limit():
        if file_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))

    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(args, stdout=out, stderr=err, preexec_fn=limit, env=env)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise AssertionError(f"{args} did not end")
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        out.seek(0)
        err.seek(0)
        return process.returncode, out.read().decode(), err.read().decode(), peak


class BoundedReads(PublishCase):
    """What a site holds is read no further than the updater reads it, and
    only where it is a regular file."""

    def site_with(self, newest_maker):
        write_files(self.release, {"a.txt": "a"})
        self.assertEqual(self.publish("14").returncode, 0)
        newest = os.path.join(self.site, "qx", "newest")
        os.remove(newest)
        newest_maker(newest)

    def commands(self):
        """(name, arguments, exit code)."""
        return [("publish --dry-run", [PUBLISH, "--version", "15", "--release", self.release, "--site", self.site,
                                       "--dry-run"], 0),
                ("verify", [PUBLISH, "verify", "--site", self.site], 1),
                ("list", [PUBLISH, "list", "--site", self.site], None)]

    def test_a_huge_newest_is_read_no_further_than_4_kib(self):
        def sparse(path):
            with open(path, "wb") as f:
                f.write(b"14")
                f.truncate(512 << 20)
        self.site_with(sparse)
        # (command, text it prints); list shows the newest as unreadable
        texts = {"publish --dry-run": "longer than 4096 bytes", "verify": "longer than 4096 bytes",
                 "list": "qx/newest: missing or unreadable"}
        for name, args, code in self.commands():
            with self.subTest(name):
                got, out, err, _ = run_bounded(args)
                if code is not None:
                    self.assertEqual(got, code, out + err)
                self.assertIn(texts[name], out + err)
        # The whole run, children included, never held the file's size.
        self.assertLess(run_bounded([PUBLISH, "verify", "--site", self.site])[3], 256 << 10)

    def test_a_fifo_device_or_link_is_named_and_never_waited_on(self):
        # (kind, how it is made, words naming it)
        kinds = [("FIFO", os.mkfifo, "a FIFO"),
                 ("device", lambda p: os.mknod(p, 0o600 | stat.S_IFCHR, os.makedev(1, 5)), "a device"),
                 ("link", lambda p: os.symlink("/dev/zero", p), "a symbolic link")]
        for kind, make, words in kinds:
            for name, args, code in self.commands():
                with self.subTest(kind=kind, command=name):
                    shutil.rmtree(self.site)
                    os.makedirs(self.site)
                    try:
                        self.site_with(make)
                    except PermissionError:
                        self.skipTest("no device nodes here")
                    got, out, err, _ = run_bounded(args, timeout=120)
                    self.assertEqual(got, code if code is not None else 1, out + err)
                    self.assertIn("qx/newest", out + err)
                    self.assertIn(words, out + err)
                    if name != "publish --dry-run":
                        self.assertRegex(out, r"(?m)^ *problem: +qx/newest is " + words)

    def test_a_link_for_the_archive_or_signature_is_a_problem(self):
        write_files(self.release, {"a.txt": "a"})
        self.assertEqual(self.publish("14").returncode, 0)
        archive = os.path.join(self.site, "qx", "14", "update.zip")
        os.rename(archive, os.path.join(self.dir, "elsewhere.zip"))
        os.symlink(os.path.join(self.dir, "elsewhere.zip"), archive)
        os.mkfifo(archive + ".sig")
        for args in ([PUBLISH, "verify", "--site", self.site], [PUBLISH, "list", "--site", self.site]):
            with self.subTest(args[1]):
                got, out, err, _ = run_bounded(args, timeout=120)
                self.assertEqual(got, 1, out + err)
                self.assertIn("qx/14/update.zip is a symbolic link, not a regular file", out)
                self.assertIn("qx/14/update.zip.sig is a FIFO, not a regular file", out)

    def test_a_deflate_bomb_is_named_and_nothing_large_is_written(self):
        # (what, entries as (name, MiB of zeros), the problem verify names, files counted as decoded)
        cases = [
            ("one entry of 3 GiB", [("bombe.dat", 3072), ("readme.txt", 0)],
             r'problem: +entry "bombe.dat": unpacks to 3,221,225,472 bytes from [\d,]+ \(more than 200 to 1\)',
             "1 of 2 files decode"),
            ("16 entries of 192 MiB", [(f"teil{i}.dat", 192) for i in range(16)],
             r"problem: +qx/14/update.zip: its files unpack to 3,221,225,472 bytes from [\d,]+ \(more than 200 to 1\)",
             "0 of 16 files decode"),
        ]
        write_files(self.release, {"a.txt": "a"})
        self.assertEqual(self.publish("14").returncode, 0)
        archive = os.path.join(self.site, "qx", "14", "update.zip")
        chunk = bytes(64 << 20)
        for what, entries, problem, decoded in cases:
            with self.subTest(what):
                os.remove(archive)
                # Zeros in about a thousandth of their size: the most deflate can shrink.
                with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
                    for name, mib in entries:
                        with z.open(name, "w", force_zip64=True) as f:
                            for _ in range(mib // 64):
                                f.write(chunk)
                            f.write(bytes((mib % 64) << 20))
                self.assertLess(os.path.getsize(archive), 4 << 20)
                scratch = os.path.join(self.dir, "tmp")
                os.makedirs(scratch, exist_ok=True)
                # No file may grow past 64 MiB: a write beyond ends the command.
                got, out, err, _ = run_bounded([PUBLISH, "verify", "--site", self.site], file_limit=64 << 20,
                                               env={**os.environ, "TMPDIR": scratch})
                self.assertEqual(got, 1, out + err)
                self.assertRegex(out, problem)
                self.assertIn("verify: 1 problem found", out)
                self.assertIn(decoded, out)
                self.assertEqual(os.listdir(scratch), [])


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LiveSite(PublishCase):
    """verify --url: a site served by nginx on loopback, fetched with the
    updater's own client, over plain HTTP and over TLS with the test CA."""

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
        cls.pki = os.environ["QX_TEST_PKI_DIR"]
        cls.keys = tempfile.mkdtemp(prefix="qx-live-keys-")
        openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "vendor.pem", cwd=cls.keys)
        openssl("ec", "-in", "vendor.pem", "-pubout", "-out", "vendor.pub.pem", cwd=cls.keys)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, True)

    def serve(self, tls):
        from nginx import Nginx
        port = free_port()
        settings = {"certificate": os.path.join(self.pki, "localhost.pem"),
                    "key": os.path.join(self.pki, "localhost.key")} if tls else None
        server = Nginx(self.site, port, tls=settings)
        self.addCleanup(server.stop)
        return f"{'https' if tls else 'http'}://localhost:{port}/qx/"

    def verify_url(self, url, *extra, proxy=None):
        # The system's store alone, without the test CA: only --ca adds it.
        env = {k: v for k, v in os.environ.items() if k not in ("SSL_CERT_FILE", "SSL_CERT_DIR", "http_proxy",
                                                                 "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                                                 "no_proxy", "NO_PROXY")}
        if proxy:
            env.update(http_proxy=proxy, https_proxy=proxy)
        return subprocess.run(command("verify", "--url", url, *extra), capture_output=True, text=True,
                              timeout=300, env=env)

    def test_a_good_site_passes_and_each_fault_is_a_problem_line(self):
        write_files(self.release, GOOD)
        self.assertEqual(self.publish("15", "--signing-key", host_path(os.path.join(self.keys, "vendor.pem"))).returncode,
                         0)
        public = ("--public-key", host_path(os.path.join(self.keys, "vendor.pub.pem")))

        def tamper():
            path = os.path.join(self.site, "qx/15/update.zip.sig")
            with open(path, "rb") as f:
                der = bytearray(f.read())
            der[-3] ^= 0x01
            with open(path, "wb") as f:
                f.write(der)

        def aside(name):
            return lambda: os.rename(os.path.join(self.site, name), os.path.join(self.dir, os.path.basename(name)))

        # (what, change to the served site, exit code, text verify prints)
        cases = [
            ("good site", None, 0, "signature: qx/15/update.zip.sig verifies with the key SHA-256"),
            ("signature tampered with", tamper, 1, "problem:   qx/15/update.zip.sig does not verify with the key"),
            ("archive missing", aside("qx/15/update.zip"), 1,
             'problem:   qx/15/update.zip: HTTP/1.1 404 Not Found: qx/newest names 15, so every client fails'),
            ("signature missing", aside("qx/15/update.zip.sig"), 1,
             "problem:   qx/15/update.zip.sig: HTTP/1.1 404 Not Found: every update.exe built with a signing key "
             "refuses 15"),
            ("newest missing", aside("qx/newest"), 1, "problem:   qx/newest: HTTP/1.1 404 Not Found"),
            ("signature longer than any", lambda: write_files(self.site, {"qx/15/update.zip.sig": b"0" * 2000}), 1,
             "problem:   qx/15/update.zip.sig is longer than 1024 bytes: builds with a signing key refuse it"),
            ("archive that is no ZIP", lambda: write_files(self.site, {"qx/15/update.zip": b"<html>weg</html>"}), 1,
             "problem:   the updater cannot open qx/15/update.zip"),
        ]
        for tls in (False, True):
            url = self.serve(tls)
            ca = ("--ca", host_path(os.path.join(self.pki, "ca.pem"))) if tls else ()
            for what, change, code, text in cases:
                with self.subTest(what, tls=tls):
                    before = tree(self.site)
                    if change:
                        change()
                    try:
                        result = self.verify_url(url, *ca, *public)
                    finally:
                        shutil.rmtree(self.site)
                        write_files(self.site, {k: v for k, v in before.items() if v is not None})
                    self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                    self.assertIn(text, result.stdout)
                    # What scripts in front of a cache look for: a line that starts "problem:", or none.
                    self.assertEqual(re.search(r"(?m)^problem:", result.stdout) is not None, code == 1, result.stdout)
                    if code == 0:
                        self.assertRegex(result.stdout, r"answer: +qx/newest: HTTP/1.1 200 OK, 2 bytes; Age: -; "
                                                        r"Cache-Control: no-cache; ETag: -; Last-Modified: \w+, ")
                        self.assertIn("verify: no problems found", result.stdout)
                        self.assertIn("entries:   4 of 4 files decode", result.stdout)
                        self.assertIn("ranges:    every file carries a recorded SHA-256 (4 match their decoded data) "
                                      "and the directory is signed", result.stdout)
                        self.assertIn("directory: the directory signature of qx/15/update.zip verifies with the "
                                      "key SHA-256", result.stdout)
            if tls:
                # Without --ca the test CA is trusted nowhere: the check fails as clients would.
                untrusted = self.verify_url(url, *public)
                self.assertEqual(untrusted.returncode, 1, untrusted.stdout)
                self.assertIn('problem:   qx/newest cannot be fetched: "Das Zertifikat des Update-Servers ist nicht '
                              'gültig."', untrusted.stdout)

    def test_through_the_proxy_the_environment_names(self):
        if WINE_RUN:
            self.skipTest("update-publish.exe takes the proxy from Windows' settings, not from the environment")
        from squid import Squid
        write_files(self.release, {"a.txt": "a"})
        self.assertEqual(self.publish("15").returncode, 0)
        for tls in (False, True):
            with self.subTest(tls=tls):
                url = self.serve(tls)
                port = int(url.split(":")[2].split("/")[0])
                proxy = Squid([port])
                self.addCleanup(proxy.stop)
                ca = ("--ca", os.path.join(self.pki, "ca.pem")) if tls else ()
                result = self.verify_url(url, *ca, proxy=f"http://127.0.0.1:{proxy.port}")
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                expected = 1 if tls else 3
                # squid logs a tunnel once it closes, as the command ends: wait for the lines.
                deadline = time.time() + 20
                while len(proxy.access_log()) < expected and time.time() < deadline:
                    time.sleep(0.05)
                requests = [(method, target) for method, target, _ in proxy.access_log()]
                if tls:
                    # One tunnel, kept open for the three requests.
                    self.assertEqual(requests, [("CONNECT", f"localhost:{port}")])
                else:
                    self.assertEqual(requests, [("GET", url + "newest"), ("GET", url + "15/update.zip"),
                                                ("GET", url + "15/update.zip.sig")])
                proxy.stop()


class Zip64(PublishCase):
    """A file past 4 GiB: Zip64 sizes in its local and central headers."""

    def test_a_file_past_4_gib(self):
        big = os.path.join(self.release, "daten.bin")
        with open(big, "wb") as f:
            f.write(b"Anfang")
            f.truncate((4 << 30) + 4096)  # sparse: zeros that cost no disk until unpacked
            f.seek(-4, os.SEEK_END)
            f.write(b"Ende")
        write_files(self.release, {"klein.txt": "klein"})
        # Compressing 4 GiB, reading it back and flushing the unpacked copy to
        # disk take minutes on a loaded machine; ctest's own limit is higher.
        result = self.publish("15", timeout=840)
        self.assertEqual(result.returncode, 0, result)
        archive = os.path.join(self.site, "qx", "15", "update.zip")
        with zipfile.ZipFile(archive) as z:
            info = {i.filename: i for i in z.infolist()}
            self.assertEqual(info["daten.bin"].file_size, (4 << 30) + 4096)
            self.assertEqual(z.read("klein.txt"), b"klein")
            with z.open("daten.bin") as f:
                self.assertEqual(f.read(6), b"Anfang")
        seven = subprocess.run(["7z", "t", archive], capture_output=True, text=True, errors="replace")
        self.assertIn("Everything is Ok", seven.stdout)


if __name__ == "__main__":
    PUBLISH = os.path.abspath(sys.argv.pop(1))
    if PUBLISH.endswith(".exe"):
        WINE_RUN = os.environ["QX_WINE_RUN"]
    unittest.main(verbosity=2)
