"""Varnish from Debian as the cache in front of an update host, on
127.0.0.1: its built-in VCL, nothing but a listen address and a backend
(-a, -b), a working folder of its own (-n), no management port. stop() ends
the process it started, by PID."""
import os
import shutil
import socket
import subprocess
import tempfile
import time


class Varnish:
    def __init__(self, port, origin_port):
        self.port = port
        self.dir = tempfile.mkdtemp(prefix="qx-varnish-")
        # varnishd's worker runs as another user; it reads its working folder.
        os.chmod(self.dir, 0o755)
        self.log = os.path.join(self.dir, "varnishd.log")
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(
                ["/usr/sbin/varnishd", "-F", "-a", f"127.0.0.1:{port}", "-b", f"127.0.0.1:{origin_port}",
                 "-n", os.path.join(self.dir, "work"), "-T", "none"],
                stdout=log, stderr=subprocess.STDOUT)
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                return
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.1)
        self.stop()
        raise RuntimeError("varnishd did not start")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
