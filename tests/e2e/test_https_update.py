"""Updates from an HTTPS update host under Wine: update.exe built for
https://localhost:PORT/qx/ (and signed, as the signed-update tests' program),
Wine's Schannel, and the tests' CA added to the root store of this test's
Wine prefix only. nginx serves the site with the certificates of the cases;
our scripted server behind Python's TLS ends connections with or without
close_notify."""
import os
import shutil
import ssl
import tempfile

import harness
from http_server import Connection, response
from nginx import Nginx
from test_signed_update import sign
from test_update import UpdateTestCase, make_zip, version_15

CERTIFICATE = "Das Zertifikat des Update-Servers ist nicht gültig."
HANDSHAKE = "Die sichere Verbindung zum Update-Server ist fehlgeschlagen."


def pki(name):
    return os.path.join(harness.TEST_PKI_DIR, name)


def tls_of(name, protocols=None, weak=False):
    """nginx's TLS settings with the certificate `name` of make_test_pki.py (`weak`: a chain that
    OpenSSL serves only when told)."""
    return {"certificate": pki(name + ".pem"), "key": pki(name + ".key"), "protocols": protocols, "weak": weak}


def signed_site_of_15(test):
    """A site in a folder of its own (removed after the test) whose newest version is 1.5, its archive
    signed with the tests' key: (folder, archive bytes)."""
    site = tempfile.mkdtemp(prefix="qx-site-")
    test.addCleanup(shutil.rmtree, site, True)
    os.makedirs(os.path.join(site, "qx", "1.5"))
    with open(os.path.join(site, "qx", "newest"), "w") as f:
        f.write("1.5")
    archive = make_zip(version_15())
    for name, data in [("update.zip", archive), ("update.zip.sig", sign("1.5", archive))]:
        with open(os.path.join(site, "qx", "1.5", name), "wb") as f:
            f.write(data)
    return site, archive


class HttpsUpdate(UpdateTestCase):
    update_exe = harness.HTTPS_UPDATE_EXE

    def setUp(self):
        if harness.HTTPS_UPDATE_PORT is None:
            self.skipTest("no update.exe for an HTTPS update host on loopback")
        super().setUp()
        done = self.updater.wine([harness.ADD_ROOT_CERTIFICATE_EXE, harness.windows_path(pki("ca.pem"))])
        self.assertEqual(done.returncode, 0, "the test CA could not be added to the prefix's root store")
        self.site, self.archive = signed_site_of_15(self)

    def nginx(self, tls):
        server = Nginx(self.site, harness.HTTPS_UPDATE_PORT, tls=tls)
        self.addCleanup(server.stop)
        return server

    def test_a_signed_release_updates_over_https(self):
        host, _ = self.updater.start_host_application()
        server = self.nginx(tls_of("localhost"))
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        log = server.access_log()
        self.assertEqual([r[1:] for r in log], [("GET /qx/newest HTTP/1.1", 200),
                                                ("GET /qx/1.5/update.zip HTTP/1.1", 200),
                                                ("GET /qx/1.5/update.zip.sig HTTP/1.1", 200)])
        # All three inside the one TLS connection nginx keeps open.
        self.assertEqual(len({r[0] for r in log}), 1, log)

    def test_a_host_it_cannot_trust_gets_no_request(self):
        host, _ = self.updater.start_host_application()
        cases = [
            ("only TLS 1.0", tls_of("localhost", protocols="TLSv1"), HANDSHAKE),
            ("an expired certificate", tls_of("expired"), CERTIFICATE),
            ("a certificate from an unknown CA", tls_of("unknown-ca"), CERTIFICATE),
            ("a certificate for another name", tls_of("other-name"), CERTIFICATE),
            # Wine's chain and its SSL policy take all of these.
            ("a certificate signed with SHA-1", tls_of("sha1-signed", weak=True), CERTIFICATE),
            ("a certificate signed with MD5", tls_of("md5-signed", weak=True), CERTIFICATE),
            ("an intermediate CA signed with SHA-1", tls_of("sha1-intermediate", weak=True), CERTIFICATE),
            ("an RSA key of 1024 bits", tls_of("rsa1024", weak=True), CERTIFICATE),
            ("an intermediate CA with an RSA key of 1024 bits", tls_of("rsa1024-intermediate", weak=True),
             CERTIFICATE),
        ]
        for name, tls, text in cases:
            with self.subTest(name):
                server = Nginx(self.site, harness.HTTPS_UPDATE_PORT, tls=tls)
                try:
                    result = self.updater.run("1.4", answers=["OK"], close_after_dialog=1)
                    requests = server.access_log()
                finally:
                    server.stop()
                self.assertEqual(result.exit_code, 0, result)
                [report] = result.dialogs()
                self.assertEqual(report["text"], text)
                self.assertEqual(report["caption"], "update")
                self.assertEqual(report["icon"], "yes")
                self.assertEqual(result.statuses(), ["Suche nach neuer Version"])
                self.assertEqual(requests, [])
                self.assertFalse(self.updater.exists("update.zip"))
                self.assertEqual(self.updater.read("readme.txt"), b"Quorbix! 1.4\r\n")
        self.assertIsNone(host.poll(), "the host application was stopped")
        self.assertEqual([r for r in self.updater.reports().values() if r["arg"] == ["dontupdate"]], [])

    def test_strong_chains_are_taken(self):
        """An EC key on P-256, and a root that signed itself with SHA-1 (its own signature proves
        nothing and is not judged): the version check goes through."""
        done = self.updater.wine([harness.ADD_ROOT_CERTIFICATE_EXE, harness.windows_path(pki("sha1-root.pem"))])
        self.assertEqual(done.returncode, 0, "the second root could not be added to the prefix's root store")
        for name in ["ec-p256", "sha1-root-leaf"]:
            with self.subTest(name):
                server = Nginx(self.site, harness.HTTPS_UPDATE_PORT, tls=tls_of(name))
                try:
                    result = self.updater.run("1.5")
                    requests = server.access_log()
                finally:
                    server.stop()
                self.assertEqual(result.exit_code, 0, result)
                self.assertEqual(result.dialogs(), [], result)
                self.assertIn("Keine neue Version (3)", result.statuses(), result)
                self.assertEqual([r[1:] for r in requests], [("GET /qx/newest HTTP/1.1", 200)])

    def serve_tls(self, *connections):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pki("localhost.pem"), pki("localhost.key"))
        from http_server import ScriptedServer
        server = ScriptedServer(harness.HTTPS_UPDATE_PORT, connections, tls=context)
        self.addCleanup(server.stop)
        return server

    def newest(self):
        return Connection().answer(response("200 OK", ["Content-Type: text/plain"], "1.5"))

    def test_an_archive_until_the_close_is_whole_only_with_close_notify(self):
        host, _ = self.updater.start_host_application()
        signature = sign("1.5", self.archive)
        until_close = b"HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n\r\n" + self.archive
        with self.subTest("cut without close_notify"):
            server = self.serve_tls(self.newest().answer(until_close).cut())
            result = self.updater.run("1.4", answers=["OK", "OK"])
            server.stop()
            self.assertFailedDownload(result, host)
            self.assertEqual(server.request_lines(), ["GET /qx/newest HTTP/1.1", "GET /qx/1.5/update.zip HTTP/1.1"])
        with self.subTest("ended with close_notify"):
            # Before it, the update host drops the kept connection without
            # close_notify as the archive's request arrives: that request goes
            # once more, over a new connection.
            server = self.serve_tls(self.newest().expect().cut(),
                                    Connection().answer(until_close).close(),
                                    Connection().answer(response("200 OK", [], signature)))
            result = self.updater.run("1.4", answers=["OK", "OK"])
            self.assertSucceeded(result, host)
            self.assertEqual(server.request_lines(), ["GET /qx/newest HTTP/1.1", "GET /qx/1.5/update.zip HTTP/1.1",
                                                      "GET /qx/1.5/update.zip HTTP/1.1",
                                                      "GET /qx/1.5/update.zip.sig HTTP/1.1"])


if __name__ == "__main__":
    harness.main()
