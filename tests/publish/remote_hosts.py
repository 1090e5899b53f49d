"""Destinations for push on 127.0.0.1, each started and stopped (by PID) by
the test: Debian's sshd with a host key, a user key and an authorized_keys of
its own (rsync then runs over ssh as root), and rclone's own WebDAV and SFTP
servers, reached through an rclone configuration of their own."""
import os
import shutil
import socket
import subprocess
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, what, log=lambda: ""):
    deadline = time.time() + 20
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            if process.poll() is not None:
                break
            time.sleep(0.05)
    raise RuntimeError(f"{what} did not start: {log()}")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


SSHD_CONFIG = """
Port {port}
ListenAddress 127.0.0.1
HostKey {dir}/host_key
PidFile {dir}/sshd.pid
AuthorizedKeysFile {dir}/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
"""


class Sshd:
    """sshd on a port of its own; `env` makes rsync reach it (RSYNC_RSH)."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qx-sshd-")
        self.port = free_port()
        for key in ("host_key", "user_key"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(self.dir, key)],
                           check=True)
        shutil.copy(os.path.join(self.dir, "user_key.pub"), os.path.join(self.dir, "authorized_keys"))
        with open(os.path.join(self.dir, "host_key.pub")) as f:
            host_key = " ".join(f.read().split()[:2])
        with open(os.path.join(self.dir, "known_hosts"), "w") as f:
            f.write(f"[127.0.0.1]:{self.port} {host_key}\n")
        with open(os.path.join(self.dir, "sshd_config"), "w") as f:
            f.write(SSHD_CONFIG.format(port=self.port, dir=self.dir))
        # sshd will not start without its privilege separation folder.
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        self.log = os.path.join(self.dir, "sshd.log")
        self.process = subprocess.Popen(["/usr/sbin/sshd", "-D", "-f", os.path.join(self.dir, "sshd_config"),
                                         "-E", self.log], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for_port(self.port, self.process, "sshd", lambda: open(self.log).read())
        except RuntimeError:
            self.stop()
            raise
        self.env = {"RSYNC_RSH": " ".join([
            "ssh", "-F", "/dev/null", "-p", str(self.port), "-i", os.path.join(self.dir, "user_key"),
            "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes",
            "-o", "UserKnownHostsFile=" + os.path.join(self.dir, "known_hosts")])}

    def destination(self, folder):
        return f"root@127.0.0.1:{folder}"

    def stop(self):
        stop(self.process)
        shutil.rmtree(self.dir, ignore_errors=True)


class RcloneServer:
    """`rclone serve webdav|sftp FOLDER` on 127.0.0.1, and an rclone
    configuration (RCLONE_CONFIG in `env`) that names it as the remote "qxhost"."""

    def __init__(self, protocol, folder):
        self.dir = tempfile.mkdtemp(prefix="qx-rclone-")
        self.port = free_port()
        self.log = os.path.join(self.dir, "serve.log")
        # No listing kept: the tests change the folder behind the server's back.
        args = ["rclone", "serve", protocol, folder, "--addr", f"127.0.0.1:{self.port}", "--log-file", self.log,
                "--dir-cache-time", "0s"]
        if protocol == "sftp":
            password = "qx-test"
            args += ["--user", "qx", "--pass", password]
            obscured = subprocess.run(["rclone", "obscure", password], capture_output=True, text=True,
                                      check=True).stdout.strip()
            remote = f"type = sftp\nhost = 127.0.0.1\nport = {self.port}\nuser = qx\npass = {obscured}\n"
        else:
            remote = f"type = webdav\nurl = http://127.0.0.1:{self.port}/\nvendor = other\n"
        config = os.path.join(self.dir, "rclone.conf")
        with open(config, "w") as f:
            f.write("[qxhost]\n" + remote)
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        env=dict(os.environ, RCLONE_CONFIG=config))
        try:
            wait_for_port(self.port, self.process, f"rclone serve {protocol}",
                          lambda: open(self.log).read() if os.path.exists(self.log) else "")
        except RuntimeError:
            self.stop()
            raise
        # The pushes' own rclone writes its log, with the request headers, here.
        self.client_log = os.path.join(self.dir, "client.log")
        self.env = {"RCLONE_CONFIG": config, "RCLONE_DUMP": "headers", "RCLONE_LOG_FILE": self.client_log}

    def destination(self, folder):
        return "qxhost:" + folder

    def stop(self):
        stop(self.process)
        shutil.rmtree(self.dir, ignore_errors=True)
