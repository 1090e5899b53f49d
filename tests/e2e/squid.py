"""squid from Debian as the users' proxy, on 127.0.0.1: no cache, its own
files in a folder of its own, only loopback clients, CONNECT only to the
ports it is told. stop() ends the process it started, by PID."""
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
http_access allow localhost
http_access deny all
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Squid:
    def __init__(self, tunnel_ports):
        self.port = free_port()
        self.dir = tempfile.mkdtemp(prefix="qx-squid-")
        # squid started as root runs as the user "proxy".
        os.chmod(self.dir, 0o777)
        self.config = os.path.join(self.dir, "squid.conf")
        with open(self.config, "w") as f:
            f.write(CONFIG.format(port=self.port, dir=self.dir, tunnel_ports=" ".join(map(str, tunnel_ports))))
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
        """(method, URL, status) for each request squid handled."""
        out = []
        for line in self.read("access.log").splitlines():
            fields = line.split()
            # "-": the connection made while waiting for squid to listen.
            if len(fields) >= 7 and fields[5] != "-":
                out.append((fields[5], fields[6], fields[3].rsplit("/", 1)[-1]))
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
