#!/usr/bin/env python3
"""Makes the certificates of the HTTPS tests with the openssl command, in the
folder given (once; kept when they are there):

  ca.pem                     the test CA, the only root the tests trust
  localhost.pem/.key         for "localhost" and 127.0.0.1, by the test CA
  other-name.pem/.key        for "other.example" only, by the test CA
  expired.pem/.key           for "localhost", by the test CA, expired in 2021
  unknown-ca.pem/.key        for "localhost", by a CA nobody trusts

The tests add ca.pem to a Wine prefix's root store, or name it in
SSL_CERT_FILE for the native build; never to the machine's store.
"""
import os
import subprocess
import sys

CA_CONFIG = """
[ ca ]
default_ca = test_ca
[ test_ca ]
database = {dir}/index.txt
new_certs_dir = {dir}/issued
serial = {dir}/serial
default_md = sha256
policy = policy_any
copy_extensions = copy
unique_subject = no
[ policy_any ]
commonName = supplied
"""


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(out, name, subject):
    d = os.path.join(out, name + "-db")
    os.makedirs(os.path.join(d, "issued"), exist_ok=True)
    open(os.path.join(d, "index.txt"), "w").close()
    with open(os.path.join(d, "serial"), "w") as f:
        f.write("1000\n")
    with open(os.path.join(d, "ca.cnf"), "w") as f:
        f.write(CA_CONFIG.format(dir=d))
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".pem",
            "-days", "3650", "-subj", "/CN=" + subject,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=out)
    return d


def issue(out, ca, ca_db, name, dns, dates):
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", "/CN=" + dns, "-addext", "subjectAltName=DNS:%s%s" % (dns, ",IP:127.0.0.1" if dns == "localhost" else ""),
            "-addext", "extendedKeyUsage=serverAuth", "-addext", "basicConstraints=CA:FALSE", cwd=out)
    openssl("ca", "-batch", "-config", os.path.join(ca_db, "ca.cnf"), "-cert", ca + ".pem", "-keyfile", ca + ".key",
            "-in", name + ".csr", "-out", name + ".pem", "-notext", *dates, cwd=out)
    os.remove(os.path.join(out, name + ".csr"))


def main(out):
    os.makedirs(out, exist_ok=True)
    if os.path.exists(os.path.join(out, "unknown-ca.pem")):
        return
    ca_db = make_ca(out, "ca", "Quorbix Test CA")
    stranger_db = make_ca(out, "stranger-ca", "Quorbix Untrusted Test CA")
    valid = ["-days", "3650"]
    issue(out, "ca", ca_db, "localhost", "localhost", valid)
    issue(out, "ca", ca_db, "other-name", "other.example", valid)
    issue(out, "ca", ca_db, "expired", "localhost", ["-startdate", "20200101000000Z", "-enddate", "20210101000000Z"])
    issue(out, "stranger-ca", stranger_db, "unknown-ca", "localhost", valid)


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
