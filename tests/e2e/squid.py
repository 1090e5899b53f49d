"""squid from Debian on 127.0.0.1, its own files in a folder of its own, only
loopback clients: as the users' proxy (no cache, CONNECT only to the ports
it is told), or as the cache in front of an update host (an accelerator,
with Debian's refresh patterns). stop() ends the process it started, by PID."""
import os
import shutil
import socket
import subprocess
import tempfile
import time

CONFIG = """
http_port 127.0.0.1:{port}
visible_hostname qx-test-proxy
pid_filename {dir}/squid.pid
cache_log {dir}/cache.log
access_log stdio:{dir}/access.log squid
cache deny all
cache_mem 1 MB
coredump_dir {dir}
pinger_enable off
shutdown_lifetime 0 seconds
acl localhost src 127.0.0.1/32
acl tunnel_ports port {tunnel_ports}
acl CONNECT method CONNECT
http_access deny CONNECT !tunnel_ports
{auth}
http_access deny all
"""

# squid's NTLM test helper: takes any NTLM logon and names its user.
NTLM = """
auth_param ntlm program /usr/lib/squid/ntlm_fake_auth
auth_param ntlm children 2
acl logged_on proxy_auth REQUIRED
http_access allow localhost logged_on
"""


# squid as a reverse proxy that caches, as a vendor puts it in front of the
# update host: every setting but the ports and files is squid's default, and
# the refresh patterns are those of Debian's squid.conf.
ACCELERATOR = """
http_port 127.0.0.1:{port} accel defaultsite=127.0.0.1:{port}
cache_peer 127.0.0.1 parent {origin_port} 0 no-query originserver name=origin
cache_peer_access origin allow all
never_direct allow all
visible_hostname qx-test-cache
pid_filename {dir}/squid.pid
cache_log {dir}/cache.log
access_log stdio:{dir}/access.log squid
coredump_dir {dir}
pinger_enable off
shutdown_lifetime 0 seconds
acl localhost src 127.0.0.1/32
http_access allow localhost
http_access deny all
{refresh_patterns}
"""


def debian_refresh_patterns():
    try:
        with open("/etc/squid/squid.conf") as f:
            return "\n".join(line for line in f if line.startswith("refresh_pattern"))
    except OSError:
        return ""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Squid:
    def __init__(self, tunnel_ports=(), ntlm=False, accelerate=None, port=None):
        """`ntlm`: every request must log on with NTLM first (407).
        `accelerate`: the port of an update host on 127.0.0.1; squid then
        caches in front of it on `port` instead of being a proxy."""
        self.port = port or free_port()
        self.ntlm = ntlm
        self.dir = tempfile.mkdtemp(prefix="qx-squid-")
        # squid started as root runs as the user "proxy".
        os.chmod(self.dir, 0o777)
        self.config = os.path.join(self.dir, "squid.conf")
        with open(self.config, "w") as f:
            if accelerate:
                f.write(ACCELERATOR.format(port=self.port, dir=self.dir, origin_port=accelerate,
                                           refresh_patterns=debian_refresh_patterns()))
            else:
                f.write(CONFIG.format(port=self.port, dir=self.dir, tunnel_ports=" ".join(map(str, tunnel_ports)),
                                      auth=NTLM if ntlm else "http_access allow localhost"))
        self.process = subprocess.Popen(["/usr/sbin/squid", "-N", "-f", self.config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.1)
        self.stop()
        raise RuntimeError("squid did not start: " + self.read("cache.log"))

    def read(self, name):
        try:
            with open(os.path.join(self.dir, name)) as f:
                return f.read()
        except OSError:
            return ""

    def access_log(self):
        """(method, URL, status) for each request squid handled; with ntlm the
        user's name follows."""
        out = []
        for line in self.read("access.log").splitlines():
            fields = line.split()
            # "-": the connection made while waiting for squid to listen.
            if len(fields) >= 7 and fields[5] != "-":
                entry = (fields[5], fields[6], fields[3].rsplit("/", 1)[-1])
                out.append(entry + ((fields[7],) if self.ntlm else ()))
        return out

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
