"""Differential updates under Wine: update.exe built with the differential
download asks for the tail of update.zip, reads its central directory,
compares every entry with the installed file of its name and fetches only the
entries that differ, as byte ranges of that one archive. Against nginx with
the vendor's site block, and against a range host of our own that ignores
Range, answers 416, tampers with a range, changes the archive between two
requests, cuts transfers or claims a huge archive. Both the unsigned and the
signed differential updater; the archives are made by update-publish."""
import hashlib
import io
import os
import random
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import zipfile
import zlib

import harness
from nginx import Nginx
from test_https_update import pki, tls_of
from test_update import UpdateTestCase, standin_bytes

SIGNING_KEY = os.path.join(harness.SIGNING_KEY_DIR, "private.pem")
TAIL = 65536


def noise(seed, size):
    """Bytes no compressor shrinks, the same for the same seed."""
    return random.Random(seed).randbytes(size)


_CRC_TABLE = []
for _n in range(256):
    _c = _n
    for _ in range(8):
        _c = (_c >> 1) ^ 0xEDB88320 if _c & 1 else _c >> 1
    _CRC_TABLE.append(_c)
_CRC_TOP = {t >> 24: i for i, t in enumerate(_CRC_TABLE)}


def _crc_back(register, byte):
    """The CRC-32 register before `byte` took it to `register`."""
    index = _CRC_TOP[register >> 24]
    return (((register ^ _CRC_TABLE[index]) << 8) & 0xFFFFFFFF) | (index ^ byte)


def keep_crc(data, pos, crc):
    """data with its 4 bytes at pos chosen so that its CRC-32 is crc."""
    before = zlib.crc32(data[:pos]) ^ 0xFFFFFFFF
    register = crc ^ 0xFFFFFFFF
    for byte in reversed(data[pos + 4:]):
        register = _crc_back(register, byte)
    for _ in range(4):
        register = _crc_back(register, 0)
    return data[:pos] + (register ^ before).to_bytes(4, "little") + data[pos + 4:]


def release_15(lib4=45):
    """Version 1.5 as a release folder holds it: three large libraries that
    1.4 has too, one that changed (made from the seed lib4), and the small
    files the tests check."""
    files = {"quorbix.exe": standin_bytes(), "readme.txt": b"Quorbix! 1.5\r\n", "data.dll": b"data 1.5"}
    for n in range(1, 4):
        files[f"lib{n}.dat"] = noise(n, 200_000)
    files["lib4.dat"] = noise(lib4, 200_000)
    return files


def installed_14():
    """What 1.4 installed beside the files UpdateTestCase writes: the same
    lib1 to lib3 as 1.5, another lib4."""
    files = {f"lib{n}.dat": noise(n, 200_000) for n in range(1, 4)}
    files["lib4.dat"] = noise(44, 200_000)
    return files


def publish(test, files, signed):
    """update.zip (and, signed, update.zip.sig) of version 1.5 as the native
    update-publish writes them for `files`; the site folder."""
    if not os.path.exists(harness.NATIVE_PUBLISH):
        test.skipTest("the native build's update-publish is not built")
    work = tempfile.mkdtemp(prefix="qx-differential-")
    test.addCleanup(shutil.rmtree, work, True)
    release, site = os.path.join(work, "release"), os.path.join(work, "site")
    os.makedirs(release)
    os.makedirs(site)
    for name, content in files.items():
        with open(os.path.join(release, name), "wb") as f:
            f.write(content)
    args = ["--signing-key", SIGNING_KEY] if signed else []
    done = subprocess.run([harness.NATIVE_PUBLISH, "--version", "1.5", *args, "--release", release, "--site", site],
                          capture_output=True, text=True)
    test.assertEqual(done.returncode, 0, done.stderr)
    return site


def read_site(site, name="update.zip"):
    with open(os.path.join(site, "qx", "1.5", name), "rb") as f:
        return f.read()


def stretches(archive, names):
    """The bytes of the entries `names` in the archive: (first, last) from
    each local header to the next one or the central directory."""
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        infos = sorted(z.infolist(), key=lambda i: i.header_offset)
    end_record = archive.rindex(b"PK\x05\x06")
    directory = int.from_bytes(archive[end_record + 16:end_record + 20], "little")
    out = {}
    for n, info in enumerate(infos):
        end = infos[n + 1].header_offset if n + 1 < len(infos) else directory
        out[info.filename] = (info.header_offset, end - 1)
    return {name: out[name] for name in names}


class RangeHost:
    """An update host on the update location's port that serves "newest" and
    one version's update.zip (and .sig) with ranges as RFC 9110 gives them:
    a suffix or a first-last range, If-Range against its strong ETag, 206
    with Content-Range, 200 with the whole archive when the tag does not
    match. Its faults: `ignore_range` (always 200), `refuse_range` (416),
    `tamper(first, body)` changes a range's body, `switch_after` requests for
    the archive it serves `next_site`'s archive under a new tag (or, with
    `stale_tag`, under the old one, as a broken cache would), `cuts` range
    answers are cut after half their body, `claimed_length` is the length
    every answer names, `multipart` answers the ranges after the tail as
    multipart/byteranges holding more than was asked for. Every request is kept: (request line, headers)."""

    def __init__(self, test, site, port=None, tls=None, **faults):
        """`tls`: an ssl.SSLContext; the host then speaks HTTPS on `port`, and
        a cut answer ends without close_notify."""
        self.test = test
        self._tls = tls
        self.archive, self.signature = read_site(site), self._signature(site)
        self.tag = '"v1"'
        self.ignore_range = faults.get("ignore_range", False)
        self.refuse_range = faults.get("refuse_range", False)
        self.tamper = faults.get("tamper")
        self.next_site = faults.get("next_site")
        self.switch_after = faults.get("switch_after")
        self.stale_tag = faults.get("stale_tag", False)
        self.cuts = faults.get("cuts", 0)
        self.claimed_length = faults.get("claimed_length")
        self.multipart = faults.get("multipart", False)
        self.requests = []
        self.archive_requests = 0
        self._stop = threading.Event()
        self._listener = socket.socket()
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", port or harness.UPDATE_PORT))
        self._listener.listen(8)
        self._listener.settimeout(0.1)
        self._threads = []
        self._accepter = threading.Thread(target=self._accept, daemon=True)
        self._accepter.start()
        test.addCleanup(self.stop)

    @staticmethod
    def _signature(site):
        path = os.path.join(site, "qx", "1.5", "update.zip.sig")
        return read_site(site, "update.zip.sig") if os.path.exists(path) else None

    def stop(self):
        self._stop.set()
        self._accepter.join()
        for t in self._threads:
            t.join()
        self._listener.close()

    def archive_lines(self):
        """(Range, If-Range) of each request for the archive."""
        return [(h.get("range"), h.get("if-range")) for line, h in self.requests if line.endswith("update.zip HTTP/1.1")]

    def _accept(self):
        deadline = time.time() + 180
        while not self._stop.is_set() and time.time() < deadline:
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            t.start()
            self._threads.append(t)

    def _serve(self, conn):
        if self._tls is not None:
            conn.settimeout(10)
            try:
                conn = self._tls.wrap_socket(conn, server_side=True)
            except OSError:
                conn.close()
                return
        conn.settimeout(0.2)
        buffered = b""
        try:
            while not self._stop.is_set():
                while b"\r\n\r\n" not in buffered:
                    if self._stop.is_set():
                        return
                    try:
                        data = conn.recv(65536)
                    except socket.timeout:
                        continue
                    if not data:
                        return
                    buffered += data
                head, buffered = buffered.split(b"\r\n\r\n", 1)
                lines = head.decode("latin-1").split("\r\n")
                headers = {}
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip()
                self.requests.append((lines[0], headers))
                if not self._answer(conn, lines[0].split(" ")[1], headers):
                    return
        except OSError:
            pass
        finally:
            conn.close()

    def _answer(self, conn, path, headers):
        """Sends the answer; False when the connection is to end (a cut)."""
        if path == "/qx/newest":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\n1.5")
            return True
        if path == "/qx/1.5/update.zip.sig" and self.signature is not None:
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(self.signature) + self.signature)
            return True
        if path != "/qx/1.5/update.zip":
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return True
        self.archive_requests += 1
        if self.switch_after is not None and self.archive_requests == self.switch_after + 1:
            self.archive, self.signature = read_site(self.next_site), self._signature(self.next_site)
            if not self.stale_tag:
                self.tag = '"v2"'
        archive, length = self.archive, self.claimed_length or len(self.archive)
        wanted = headers.get("range")
        if wanted and headers.get("if-range") not in (None, self.tag):
            wanted = None
        if not wanted or self.ignore_range:
            conn.sendall(f"HTTP/1.1 200 OK\r\nETag: {self.tag}\r\nContent-Length: {length}\r\n\r\n".encode() + archive)
            return True
        if self.refuse_range:
            conn.sendall(f"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */{length}\r\n"
                         "Content-Length: 0\r\n\r\n".encode())
            return True
        spec = wanted.split("=", 1)[1]
        first, _, last = spec.partition("-")
        if not first:
            first, last = max(0, len(archive) - int(last)), len(archive) - 1
        else:
            first, last = int(first), min(int(last) if last else len(archive) - 1, len(archive) - 1)
        body = archive[first:last + 1]
        if self.tamper:
            body = self.tamper(first, body)
        if self.multipart and not spec.startswith("-"):
            part = (f"--QX\r\nContent-Type: application/zip\r\nContent-Range: bytes 0-{len(archive) - 1}/{length}"
                    "\r\n\r\n").encode() + archive + b"\r\n--QX--\r\n"
            conn.sendall(f"HTTP/1.1 206 Partial Content\r\nETag: {self.tag}\r\nContent-Type: multipart/byteranges; "
                         f"boundary=QX\r\nContent-Length: {len(part)}\r\n\r\n".encode() + part)
            return True
        head = (f"HTTP/1.1 206 Partial Content\r\nETag: {self.tag}\r\nContent-Range: bytes {first}-{last}/{length}\r\n"
                f"Content-Length: {len(body)}\r\n\r\n").encode()
        if self.cuts and first > 0 and not spec.startswith("-"):
            self.cuts -= 1
            conn.sendall(head + body[:len(body) // 2])
            return False
        conn.sendall(head + body)
        return True


def file_identity(path):
    """What stays the same while nobody writes, moves or replaces the file."""
    s = os.stat(path)
    return (s.st_ino, s.st_size, s.st_mtime_ns, s.st_ctime_ns)


class DifferentialUpdate(UpdateTestCase):
    update_exe = harness.DIFFERENTIAL_UPDATE_EXE
    signed = False

    def setUp(self):
        if not os.path.exists(self.update_exe):
            self.skipTest("the differential update.exe is not built")
        super().setUp()
        self.updater.install(installed_14())
        self.site = publish(self, release_15(), self.signed)
        self.archive = read_site(self.site)

    def assertInstalled(self, files):
        for name, content in files.items():
            self.assertEqual(hashlib.sha256(self.updater.read(name)).hexdigest(),
                             hashlib.sha256(content).hexdigest(), name)

    def assertUntouched(self, result, host):
        """A failed download stage: Quorbix! runs on, every file as 1.4 left it."""
        self.assertFailedDownload(result, host)
        self.assertInstalled(installed_14())
        self.assertEqual(self.updater.read("data.dll"), b"data 1.4")
        self.assertEqual(os.path.getsize(os.path.join(self.updater.install_dir, "update.zip")), 0)

    def test_a_partial_update_from_nginx_fetches_the_changed_entries_and_leaves_the_rest_untouched(self):
        host, _ = self.updater.start_host_application()
        unchanged = ["quorbix.exe", "lib1.dat", "lib2.dat", "lib3.dat"]
        before = {name: file_identity(os.path.join(self.updater.install_dir, name)) for name in unchanged}
        server = Nginx(self.site, harness.UPDATE_PORT)
        self.addCleanup(server.stop)
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        self.assertInstalled(release_15())
        after = {name: file_identity(os.path.join(self.updater.install_dir, name)) for name in unchanged}
        self.assertEqual(after, before)
        # The tail, then the changed entries' stretches, each a 206; nothing
        # of the three unchanged libraries (200 kB each) or the .sig.
        with open(os.path.join(server.dir, "access.log")) as f:
            log = [line.split() for line in f]
        archive_answers = [(int(fields[-2]), int(fields[-1])) for fields in log if fields[2] == "/qx/1.5/update.zip"]
        self.assertEqual({status for status, _ in archive_answers}, {206}, log)
        self.assertFalse([fields for fields in log if fields[2].endswith(".sig")], log)
        changed = stretches(self.archive, ["data.dll", "lib4.dat", "readme.txt"])
        needed = TAIL + sum(last - first + 1 for first, last in changed.values())
        sent = sum(size for _, size in archive_answers)
        self.assertLessEqual(sent, needed + 2 * 65536, log)
        self.assertLess(sent, TAIL + 3 * 200_000, log)

    def test_a_host_that_ignores_range_gives_a_whole_update_with_one_archive_request(self):
        host, _ = self.updater.start_host_application()
        server = RangeHost(self, self.site, ignore_range=True)
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        self.assertInstalled(release_15())
        self.assertEqual(server.archive_lines(), [("bytes=-65536", None)])

    def test_a_416_falls_back_to_the_whole_archive(self):
        host, _ = self.updater.start_host_application()
        server = RangeHost(self, self.site, refuse_range=True)
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        self.assertInstalled(release_15())
        self.assertEqual(server.archive_lines(), [("bytes=-65536", None), (None, None)])

    def test_a_range_answered_with_more_than_was_asked_for_falls_back_to_the_whole_archive(self):
        # multipart/byteranges with the whole archive in it: no byte of it is
        # placed; the whole archive comes with the default build's request.
        host, _ = self.updater.start_host_application()
        server = RangeHost(self, self.site, multipart=True)
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        self.assertInstalled(release_15())
        self.assertEqual(server.archive_lines()[0], ("bytes=-65536", None))
        self.assertEqual(server.archive_lines()[-1], (None, None))
        self.assertEqual(len(server.archive_lines()), 3, server.archive_lines())

    def check_changed_between_two_ranges(self, faults):
        """The archive is published anew right after the tail was asked for."""
        release_b = release_15(lib4=46)
        site_b = publish(self, release_b, self.signed)
        host, _ = self.updater.start_host_application()
        server = RangeHost(self, self.site, next_site=site_b, switch_after=1, **faults)
        result = self.updater.run("1.4", answers=["OK", "OK"])
        return host, server, result, release_b

    def test_an_archive_changed_between_two_ranges_comes_whole_by_if_range(self):
        host, server, result, release_b = self.check_changed_between_two_ranges({})
        self.assertSucceeded(result, host)
        self.assertInstalled(release_b)
        self.assertEqual(len(server.archive_lines()), 2, server.requests)

    def test_a_piece_of_a_changed_archive_under_the_old_tag_is_never_mixed_in(self):
        # A broken cache: a piece of the new archive under the old tag. Where
        # the new archive has another length (a signature one byte longer),
        # the piece names it and the whole new archive is fetched; where it
        # has the same, its lib4.dat lies where the old one did, with the
        # old one's size, but not the checksums the tail's directory records.
        host, server, result, release_b = self.check_changed_between_two_ranges({"stale_tag": True})
        if len(server.archive) != len(self.archive):
            self.assertSucceeded(result, host)
            self.assertInstalled(release_b)
            self.assertEqual(server.archive_lines()[-1], (None, None))
        else:
            self.assertUntouched(result, host)
            self.assertNotIn((None, None), server.archive_lines())

    def check_cuts(self, cuts):
        host, _ = self.updater.start_host_application()
        server = RangeHost(self, self.site, cuts=cuts)
        result = self.updater.run("1.4", answers=["OK", "OK"])
        # The cut range and its continuations: each from where the one
        # before stopped, to the same last byte, bound to the tail's tag.
        lines = server.archive_lines()
        cut = [r for r in lines[1:] if not r[0].startswith("bytes=0-")][:cuts]
        firsts = [int(r.split("=")[1].split("-")[0]) for r, _ in cut]
        lasts = {r.split("-")[1] for r, _ in cut}
        self.assertEqual(len(lasts), 1, lines)
        self.assertEqual(firsts, sorted(set(firsts)), lines)
        self.assertTrue(all(if_range == '"v1"' for _, if_range in lines[1:]), lines)
        return host, result, cut

    def test_a_transfer_cut_three_times_completes(self):
        host, result, _ = self.check_cuts(3)
        self.assertSucceeded(result, host)
        self.assertInstalled(release_15())

    def test_a_transfer_cut_a_fourth_time_fails_as_a_download_fails(self):
        host, result, cut = self.check_cuts(4)
        self.assertUntouched(result, host)
        self.assertEqual(len(cut), 4, cut)

    def test_a_range_whose_bytes_are_not_the_recorded_ones_fails_with_quorbix_untouched(self):
        # lib4.dat's bytes changed on the way so that its CRC-32 stays: only
        # the SHA-256 the directory records (signed, in the signed build)
        # tells them apart.
        original = release_15()["lib4.dat"]
        changed = bytearray(original)
        changed[1000] ^= 0x55
        changed = keep_crc(bytes(changed), 1004, zlib.crc32(original))
        first, last = stretches(self.archive, ["lib4.dat"])["lib4.dat"]
        at = self.archive.index(original[990:1010], first, last) + 10

        def tamper(offset, body):
            if offset <= at and at + 8 <= offset + len(body):
                body = body[:at - offset] + changed[1000:1008] + body[at - offset + 8:]
            return body

        host, _ = self.updater.start_host_application()
        server = RangeHost(self, self.site, tamper=tamper)
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertUntouched(result, host)
        self.assertNotIn((None, None), server.archive_lines())

    def test_a_hostile_hosts_huge_archive_claim_fails_before_any_byte_is_kept(self):
        host, _ = self.updater.start_host_application()
        RangeHost(self, self.site, claimed_length=1 << 50)
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertUntouched(result, host)


class SignedDifferentialUpdate(DifferentialUpdate):
    update_exe = harness.SIGNED_DIFFERENTIAL_UPDATE_EXE
    signed = True

    def test_an_unsigned_archive_is_fetched_whole_and_refused(self):
        # Without a directory signature the differential updater asks for no
        # range of entries; the whole archive then needs update.zip.sig.
        site = publish(self, release_15(), signed=False)
        host, _ = self.updater.start_host_application()
        server = RangeHost(self, site)
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertUntouched(result, host)
        self.assertEqual(server.archive_lines(), [("bytes=-65536", None), (None, None)])


class HttpsDifferentialUpdate(UpdateTestCase):
    """The signed differential updater of an HTTPS update host, over Wine's
    Schannel, the tests' CA in this test's prefix only."""
    update_exe = harness.HTTPS_DIFFERENTIAL_UPDATE_EXE

    def setUp(self):
        if harness.HTTPS_UPDATE_PORT is None or not os.path.exists(self.update_exe):
            self.skipTest("no differential update.exe for an HTTPS update host on loopback")
        super().setUp()
        done = self.updater.wine([harness.ADD_ROOT_CERTIFICATE_EXE, harness.windows_path(pki("ca.pem"))])
        self.assertEqual(done.returncode, 0, "the test CA could not be added to the prefix's root store")
        self.updater.install(installed_14())
        self.site = publish(self, release_15(), signed=True)

    def test_a_partial_update_over_https_from_nginx_on_one_connection(self):
        host, _ = self.updater.start_host_application()
        server = Nginx(self.site, harness.HTTPS_UPDATE_PORT, tls=tls_of("localhost"))
        self.addCleanup(server.stop)
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        for name, content in release_15().items():
            self.assertEqual(self.updater.read(name), content, name)
        log = server.access_log()
        self.assertEqual({r[2] for r in log if r[1] == "GET /qx/1.5/update.zip HTTP/1.1"}, {206}, log)
        self.assertEqual(len({r[0] for r in log}), 1, log)

    def test_a_tls_transfer_cut_without_close_notify_resumes(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pki("localhost.pem"), pki("localhost.key"))
        host, _ = self.updater.start_host_application()
        server = RangeHost(self, self.site, port=harness.HTTPS_UPDATE_PORT, tls=context, cuts=2)
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        for name, content in release_15().items():
            self.assertEqual(self.updater.read(name), content, name)
        self.assertEqual(server.cuts, 0)
        self.assertNotIn((None, None), server.archive_lines())


if __name__ == "__main__":
    harness.main()
