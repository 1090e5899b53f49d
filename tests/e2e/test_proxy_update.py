"""Updates through the users' proxy under Wine: squid on loopback as the
proxy, set in the Wine prefix's registry as Windows' proxy settings keep it:
the Internet Settings values and the Connections blob (Wine 8's WinHTTP reads
only the blob, Windows both), or the machine's WinHTTP setting; nginx as the
update host. http goes to squid in absolute form, https
through a CONNECT tunnel; a bypass entry goes direct; an auto-config script
(PAC) served by nginx names the proxy; a proxy that is down is the socket
error of the connection."""
import os
import shutil
import signal
import struct
import subprocess
import time

import harness
from http_server import Connection, ScriptedServer, response
from nginx import Nginx
from squid import Squid, free_port
from test_https_update import tls_of, pki, signed_site_of_15
from test_update import UpdateTestCase

SETTINGS_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
MACHINE_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"


def connection_settings(proxy="", bypass="", pac=""):
    """The DefaultConnectionSettings blob: version, counter, flags (direct,
    manual proxy, auto-config URL), then the three strings with their lengths."""
    flags = 1 | (2 if proxy else 0) | (4 if pac else 0)

    def text(t):
        b = t.encode("ascii")
        return struct.pack("<I", len(b)) + b
    return struct.pack("<III", 0x46, 1, flags) + text(proxy) + text(bypass) + text(pac) + bytes(32)


def winhttp_settings(proxy, bypass=""):
    """The machine's WinHttpSettings blob, as `netsh winhttp set proxy` writes it."""
    def text(t):
        b = t.encode("ascii")
        return struct.pack("<I", len(b)) + b
    return struct.pack("<III", 0x18, 0, 3) + text(proxy) + text(bypass)


class ProxyUpdate(UpdateTestCase):
    def setUp(self):
        super().setUp()
        self.site, self.archive = signed_site_of_15(self)

    def set_proxy(self, proxy="", bypass="", pac=""):
        reg = lambda *a: self.assertEqual(self.updater.wine(["reg", "add"] + list(a) + ["/f"]).returncode, 0)
        reg(SETTINGS_KEY, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1" if proxy else "0")
        if proxy:
            reg(SETTINGS_KEY, "/v", "ProxyServer", "/t", "REG_SZ", "/d", proxy)
            reg(SETTINGS_KEY, "/v", "ProxyOverride", "/t", "REG_SZ", "/d", bypass)
        if pac:
            reg(SETTINGS_KEY, "/v", "AutoConfigURL", "/t", "REG_SZ", "/d", pac)
        reg(SETTINGS_KEY + r"\Connections", "/v", "DefaultConnectionSettings", "/t", "REG_BINARY", "/d",
            connection_settings(proxy, bypass, pac).hex())

    def squid(self, tunnel_ports=(), ntlm=False):
        proxy = Squid(tunnel_ports, ntlm)
        self.addCleanup(proxy.stop)
        return proxy

    def nginx(self, port, tls=None):
        server = Nginx(self.site, port, tls=tls)
        self.addCleanup(server.stop)
        return server

    def test_http_update_through_the_manual_proxy_in_absolute_form(self):
        host, _ = self.updater.start_host_application()
        server = self.nginx(harness.UPDATE_PORT)
        proxy = self.squid()
        self.set_proxy(f"127.0.0.1:{proxy.port}", "<local>")
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        base = f"http://127.0.0.1:{harness.UPDATE_PORT}/qx/"
        self.assertEqual(proxy.access_log(), [("GET", base + "newest", "200"), ("GET", base + "1.5/update.zip", "200")])
        self.assertEqual([r[1:] for r in server.access_log()],
                         [("GET /qx/newest HTTP/1.1", 200), ("GET /qx/1.5/update.zip HTTP/1.1", 200)])

    def test_https_update_through_a_connect_tunnel(self):
        if harness.HTTPS_UPDATE_PORT is None:
            self.skipTest("no update.exe for an HTTPS update host on loopback")
        shutil.copy(harness.HTTPS_UPDATE_EXE, os.path.join(self.updater.install_dir, "update.exe"))
        done = self.updater.wine([harness.ADD_ROOT_CERTIFICATE_EXE, harness.windows_path(pki("ca.pem"))])
        self.assertEqual(done.returncode, 0, "the test CA could not be added to the prefix's root store")
        host, _ = self.updater.start_host_application()
        server = self.nginx(harness.HTTPS_UPDATE_PORT, tls=tls_of("localhost"))
        proxy = self.squid([harness.HTTPS_UPDATE_PORT])
        self.set_proxy(f"http=127.0.0.1:1;https=127.0.0.1:{proxy.port}")
        result = self.updater.run("1.4", answers=["OK", "OK"])
        self.assertSucceeded(result, host)
        # One tunnel carried the version text, the archive and its signature.
        self.assertEqual(proxy.access_log(), [("CONNECT", f"localhost:{harness.HTTPS_UPDATE_PORT}", "200")])
        self.assertEqual([r[1:] for r in server.access_log()],
                         [("GET /qx/newest HTTP/1.1", 200), ("GET /qx/1.5/update.zip HTTP/1.1", 200),
                          ("GET /qx/1.5/update.zip.sig HTTP/1.1", 200)])

    def test_a_matching_bypass_entry_goes_direct(self):
        proxy = self.squid()
        self.set_proxy(f"127.0.0.1:{proxy.port}", "*.example;127.0.0.*")
        server = self.serve(Connection().answer(response("200 OK", ["Content-Type: text/plain"], b"1.5")))
        result = self.updater.run("1.5")
        self.assertEqual(result.exit_code, 0, result)
        self.assertIn("Keine neue Version (3)", result.statuses())
        self.assertEqual(server.request_lines(), ["GET /qx/newest HTTP/1.1"])
        self.assertEqual(proxy.access_log(), [])

    def test_an_auto_config_script_names_the_proxy(self):
        proxy = self.squid()
        pac_port = free_port()
        with open(os.path.join(self.site, "proxy.pac"), "w") as f:
            f.write('function FindProxyForURL(url, host) {\n'
                    f'  if (shExpMatch(url, "*/qx/*")) return "PROXY 127.0.0.1:{proxy.port}";\n'
                    '  return "DIRECT";\n}\n')
        # The script is no file of the update host's site: served as a plain folder.
        self.addCleanup(Nginx(self.site, pac_port, whole_folder=True).stop)
        server = self.nginx(harness.UPDATE_PORT)
        self.set_proxy(pac=f"http://127.0.0.1:{pac_port}/proxy.pac")
        result = self.updater.run("1.5")
        self.assertEqual(result.exit_code, 0, result)
        self.assertIn("Keine neue Version (3)", result.statuses())
        self.assertEqual(proxy.access_log(), [("GET", f"http://127.0.0.1:{harness.UPDATE_PORT}/qx/newest", "200")])
        self.assertEqual([r[1:] for r in server.access_log()], [("GET /qx/newest HTTP/1.1", 200)])

    def test_an_auto_config_script_that_is_missing_goes_direct(self):
        server = self.serve(Connection().answer(response("200 OK", ["Content-Type: text/plain"], b"1.5")))
        self.set_proxy(pac=f"http://127.0.0.1:{free_port()}/proxy.pac")
        result = self.updater.run("1.5")
        self.assertIn("Keine neue Version (3)", result.statuses(), result)
        self.assertEqual(server.request_lines(), ["GET /qx/newest HTTP/1.1"])

    def test_an_auto_config_script_that_never_answers_is_given_up(self):
        """A script that loops, and a host that takes the script's request and never answers: each
        is given up after the connect limit (30 s) and the update goes on as without the script,
        through the manual proxy or direct. The test waits generously; the time is not asserted."""
        pac_port = free_port()
        with open(os.path.join(self.site, "loop.pac"), "w") as f:
            f.write("function FindProxyForURL(url, host) {\n  while (true) {}\n}\n")
        self.nginx(pac_port)
        silent_port = free_port()
        silent = ScriptedServer(silent_port, [Connection().expect().stall(180000)], timeout=600)
        self.addCleanup(silent.stop)
        newest = f"http://127.0.0.1:{harness.UPDATE_PORT}/qx/newest"
        cases = [("a script that loops, beside the manual proxy", f"http://127.0.0.1:{pac_port}/loop.pac", True),
                 ("a script host that never answers", f"http://127.0.0.1:{silent_port}/proxy.pac", False)]
        for name, pac, manual in cases:
            with self.subTest(name):
                proxy = Squid(())
                server = Nginx(self.site, harness.UPDATE_PORT)
                try:
                    self.set_proxy(f"127.0.0.1:{proxy.port}" if manual else "", pac=pac)
                    result = self.updater.run("1.5", timeout=240)
                    through_proxy, served = proxy.access_log(), server.access_log()
                finally:
                    server.stop()
                    proxy.stop()
                self.assertEqual(result.exit_code, 0, result)
                self.assertEqual(result.dialogs(), [], result)
                self.assertIn("Keine neue Version (3)", result.statuses(), result)
                self.assertEqual(through_proxy, [("GET", newest, "200")] if manual else [])
                self.assertEqual([r[1:] for r in served], [("GET /qx/newest HTTP/1.1", 200)])
        # The script's host was asked, and kept the request.
        self.assertEqual(silent.request_lines(), ["GET /proxy.pac HTTP/1.1"])

    def test_an_updater_ended_while_its_script_runs_leaves_no_process_behind(self):
        """The script runs in a second update.exe; when the updater itself is killed meanwhile,
        that process ends with it instead of looping on."""
        pac_port = free_port()
        with open(os.path.join(self.site, "loop.pac"), "w") as f:
            f.write("function FindProxyForURL(url, host) {\n  while (true) {}\n}\n")
        self.nginx(pac_port)
        self.set_proxy(pac=f"http://127.0.0.1:{pac_port}/loop.pac")
        updater = subprocess.Popen(["wine", os.path.join(self.updater.install_dir, "update.exe"), "1.5"],
                                   cwd=self.updater.install_dir, env=self.updater.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(updater.wait)
        self.addCleanup(updater.kill)
        own = harness.windows_path(self.updater.install_dir).lower()

        def script_runs():
            """The Linux processes of this installation's update.exe running the script."""
            found = []
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        line = f.read().replace(b"\0", b" ").decode("utf-8", "replace").lower()
                except OSError:
                    continue
                if line.startswith(own) and "update.exe /proxy-script" in line:
                    found.append(int(pid))
            return found

        deadline = time.time() + 60
        while not script_runs() and time.time() < deadline:
            time.sleep(0.1)
        self.assertTrue(script_runs(), "the script's process never started")
        updater.kill()
        updater.wait()
        deadline = time.time() + 60
        while script_runs() and time.time() < deadline:
            time.sleep(0.1)
        left = script_runs()
        for pid in left:  # our own, found by this installation's path
            os.kill(pid, signal.SIGKILL)
        self.assertEqual(left, [], "the script's process outlived the updater")

    def test_the_machines_winhttp_proxy_serves_a_user_without_settings(self):
        proxy = self.squid()
        server = self.nginx(harness.UPDATE_PORT)
        done = self.updater.wine(["reg", "add", MACHINE_KEY, "/v", "WinHttpSettings", "/t", "REG_BINARY", "/d",
                                  winhttp_settings(f"127.0.0.1:{proxy.port}", "*.example").hex(), "/f"])
        self.assertEqual(done.returncode, 0)
        result = self.updater.run("1.5")
        self.assertIn("Keine neue Version (3)", result.statuses(), result)
        self.assertEqual(proxy.access_log(), [("GET", f"http://127.0.0.1:{harness.UPDATE_PORT}/qx/newest", "200")])
        self.assertEqual([r[1:] for r in server.access_log()], [("GET /qx/newest HTTP/1.1", 200)])

    # Wine's NTLM runs Samba's ntlm_auth (Debian package winbind) and, for the
    # logged-on user's own credentials, asks winbindd for the cached password
    # of a domain logon. Here it makes the first message but cannot answer
    # the proxy's challenge: the exchange ends with the 407 standing.
    def test_ntlm_sends_the_users_logon_to_squid(self):
        if not shutil.which("ntlm_auth"):
            self.skipTest("Wine's NTLM needs Samba's ntlm_auth (Debian package winbind)")
        proxy = self.squid(ntlm=True)
        self.set_proxy(f"127.0.0.1:{proxy.port}")
        result = self.updater.run("1.4", answers=["OK"], close_after_dialog=1)
        self.assertEqual(result.exit_code, 0, result)
        [report] = result.dialogs()
        self.assertEqual(report["text"], "HTTP/1.1 407 Proxy Authentication Required.", result)
        # The request alone, then with the NTLM logon's first message, which
        # squid answered with its challenge.
        newest = f"http://127.0.0.1:{harness.UPDATE_PORT}/qx/newest"
        self.assertEqual(proxy.access_log(), [("GET", newest, "407", "-"), ("GET", newest, "407", "-")])

    def test_a_407_that_the_logon_cannot_answer_shows_its_status_line(self):
        refusal = response("407 Proxy Authentication Required",
                           ["Proxy-Authenticate: Negotiate", "Proxy-Authenticate: NTLM"], "Anmeldung nötig")
        proxy_port = free_port()
        proxy = ScriptedServer(proxy_port, [Connection().answer(refusal).answer(refusal).answer(refusal)])
        self.addCleanup(proxy.stop)
        self.set_proxy(f"127.0.0.1:{proxy_port}")
        result = self.updater.run("1.4", answers=["OK"], close_after_dialog=1)
        self.assertEqual(result.exit_code, 0, result)
        [report] = result.dialogs()
        self.assertEqual(report["text"], "HTTP/1.1 407 Proxy Authentication Required.", result)
        heads = [head.decode("latin-1") for _, head in proxy.requests]
        first = f"GET http://127.0.0.1:{harness.UPDATE_PORT}/qx/newest HTTP/1.1\r\n"
        self.assertTrue(all(h.startswith(first) for h in heads), heads)
        self.assertNotIn("Proxy-Authorization", heads[0])
        if shutil.which("ntlm_auth"):
            # Negotiate gives no token under Wine; NTLM's first message goes on
            # the same connection, and a refusal without a challenge ends it.
            self.assertEqual(len(heads), 2, heads)
            self.assertIn("Proxy-Authorization: NTLM TlRMTVNTUAAB", heads[1])
        else:
            self.assertEqual(len(heads), 1, heads)
        self.assertEqual(proxy.connections(), 1)

    def test_a_proxy_that_is_down_is_the_socket_error(self):
        self.set_proxy(f"127.0.0.1:{free_port()}")
        result = self.updater.run("1.4", answers=["OK"], close_after_dialog=1)
        self.assertEqual(result.exit_code, 0, result)
        [report] = result.dialogs()
        self.assertEqual(report["icon"], "yes")
        self.assertIn("Socket-Fehler # 10061\r\nVerbindung abgelehnt.", report["text"])


if __name__ == "__main__":
    harness.main()
