#!/usr/bin/env python3
"""run_with_tls_nginx.py PKI_DIR PROGRAM [ARGS...]: runs the Windows test
PROGRAM under Wine while nginx serves HTTPS on 127.0.0.1 with the test PKI's
certificate for localhost, from a site whose qx/1.5/update.zip is 3 MiB of
fixed random bytes. The program finds the origin in QX_TLS_ORIGIN, the test
CA (for TIdHTTP::ExtraRootCertificates) in QX_TLS_CA and the served file in
QX_TLS_ENTITY, both as Wine paths. nginx is stopped by its PID afterwards."""
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from nginx import Nginx  # noqa: E402


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    pki, program = sys.argv[1], sys.argv[2:]
    port = int(subprocess.check_output([sys.executable, os.path.join(ROOT, "scripts", "lib", "free_port.py")]))
    site = tempfile.mkdtemp(prefix="qx-range-site-")
    try:
        entity = os.path.join(site, "qx", "1.5", "update.zip")
        os.makedirs(os.path.dirname(entity))
        with open(entity, "wb") as f:
            f.write(random.Random(37).randbytes(3 << 20))
        tls = {"certificate": os.path.join(pki, "localhost.pem"), "key": os.path.join(pki, "localhost.key")}
        nginx = Nginx(site, port, tls=tls, whole_folder=True)
        try:
            env = dict(os.environ, QX_TLS_ORIGIN=f"https://localhost:{port}",
                       QX_TLS_CA=wine_path(os.path.join(pki, "ca.pem")), QX_TLS_ENTITY=wine_path(entity))
            return subprocess.call([os.path.join(ROOT, "cmake", "wine-run"), *program], env=env)
        finally:
            nginx.stop()
    finally:
        shutil.rmtree(site, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
