"""nginx from Debian as the update host, on 127.0.0.1, serving a folder with
the vendor's site block docs/hosting/nginx-site.conf: its root, listen and
certificate lines replaced by the test's."""
import os
import shutil
import socket
import subprocess
import tempfile
import time

CONFIG = """
worker_processes 1;
daemon off;
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{ worker_connections 64; }}
http {{
  log_format main '$connection $request $status $body_bytes_sent';
  access_log {dir}/access.log main;
  client_body_temp_path {dir}/tmp/body;
  proxy_temp_path {dir}/tmp/proxy;
  fastcgi_temp_path {dir}/tmp/fastcgi;
  uwsgi_temp_path {dir}/tmp/uwsgi;
  scgi_temp_path {dir}/tmp/scgi;
  default_type application/octet-stream;
  keepalive_timeout 60s;
  sendfile on;
  {limit}
  include {dir}/site.conf;
}}
"""

SITE_CONF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "hosting", "nginx-site.conf")

# Any folder, whole: for what is no update host (an auto-config script).
WHOLE_FOLDER = """
server {{
  listen 127.0.0.1:{port}{ssl};
  {tls}
  root {root};
}}
"""


# TLS in front of a cache that speaks plain HTTP, as a vendor puts nginx in
# front of Varnish.
TLS_FRONT = """
server {{
  listen 127.0.0.1:{port}{ssl};
  {tls}
  location / {{
    proxy_pass http://127.0.0.1:{backend};
    proxy_http_version 1.1;
    proxy_set_header Connection "";
  }}
}}
"""


def site_block(root, port, tls_directives, ssl):
    """docs/hosting/nginx-site.conf with the test's root, one listen line on
    127.0.0.1:port, and the test's certificate lines (none without TLS)."""
    with open(SITE_CONF) as f:
        text = f.read()
    out, listened = [], False
    for line in text.splitlines():
        word = line.split()[0] if line.split() else ""
        if word == "listen":
            if not listened:
                out.append(f"    listen 127.0.0.1:{port}{ssl};")
                out.append("    " + tls_directives)
                listened = True
            continue
        if word in ("ssl_certificate", "ssl_certificate_key", "ssl_protocols"):
            continue
        if word == "root":
            line = f"    root {root};"
        out.append(line)
    return "\n".join(out) + "\n"


def _open_for_reading(root):
    path = os.path.abspath(root)
    while True:
        os.chmod(path, os.stat(path).st_mode | 0o755)
        parent = os.path.dirname(path)
        if parent == path or parent == tempfile.gettempdir():
            break
        path = parent
    for base, dirs, files in os.walk(root):
        for d in dirs:
            os.chmod(os.path.join(base, d), 0o755)
        for f in files:
            os.chmod(os.path.join(base, f), 0o644)


class Nginx:
    """Serves `root` on the port; stop() ends the processes it started, by PID."""

    def __init__(self, root, port, rate=None, tls=None, whole_folder=False, proxy_to=None):
        """`rate` (nginx's notation, e.g. "128k") limits each response's bytes per second.
        `tls`: serve HTTPS, with the certificate and key files tls["certificate"]
        and tls["key"] and, when given, only the protocols tls["protocols"]
        (nginx's notation, e.g. "TLSv1"); tls["weak"]: the chain may be one that
        OpenSSL would not serve by default (SHA-1, a short key). `whole_folder`: every
        file of the folder, without the site block's rules. `proxy_to`: pass every
        request on to that port of 127.0.0.1 instead (root unused)."""
        self.dir = tempfile.mkdtemp(prefix="qx-nginx-")
        os.makedirs(os.path.join(self.dir, "tmp"))
        # The worker processes run as another user; they read the site.
        if not proxy_to:
            _open_for_reading(root)
        ssl, directives = (" ssl" if tls else ""), self._tls_directives(tls)
        with open(os.path.join(self.dir, "site.conf"), "w") as f:
            if proxy_to:
                f.write(TLS_FRONT.format(port=port, ssl=ssl, tls=directives, backend=proxy_to))
            elif whole_folder:
                f.write(WHOLE_FOLDER.format(port=port, root=os.path.abspath(root), ssl=ssl, tls=directives))
            else:
                f.write(site_block(os.path.abspath(root), port, directives, ssl))
        with open(os.path.join(self.dir, "nginx.conf"), "w") as f:
            f.write(CONFIG.format(dir=self.dir, limit=f"limit_rate {rate};" if rate else ""))
        self.process = subprocess.Popen(["/usr/sbin/nginx", "-p", self.dir, "-c", os.path.join(self.dir, "nginx.conf")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                return
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("nginx did not start: " + self.errors())

    @staticmethod
    def _tls_directives(tls):
        if not tls:
            return ""
        lines = [f"ssl_certificate {tls['certificate']};", f"ssl_certificate_key {tls['key']};"]
        if tls.get("protocols"):
            # OpenSSL 3 offers the old protocols only at security level 0.
            lines += [f"ssl_protocols {tls['protocols']};", "ssl_ciphers DEFAULT:@SECLEVEL=0;"]
        elif tls.get("weak"):
            # It loads a weak chain only there, too.
            lines += ["ssl_ciphers DEFAULT:@SECLEVEL=0;"]
        return " ".join(lines)

    def errors(self):
        try:
            with open(os.path.join(self.dir, "error.log")) as f:
                return f.read()
        except OSError:
            return ""

    def access_log(self):
        """(connection number, request line, status) for each request served."""
        out = []
        try:
            with open(os.path.join(self.dir, "access.log")) as f:
                for line in f:
                    conn, rest = line.split(" ", 1)
                    request, status = rest.rsplit(" ", 2)[0], rest.rsplit(" ", 2)[1]
                    out.append((int(conn), request, int(status)))
        except OSError:
            pass
        return out

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
