#!/usr/bin/env python3
"""Makes the certificates of the HTTPS tests with the openssl command, in the
folder given (once; kept when they are there):

  ca.pem                     the test CA, the only root the tests trust
  localhost.pem/.key         for "localhost" and 127.0.0.1, by the test CA
  other-name.pem/.key        for "other.example" only, by the test CA
  expired.pem/.key           for "localhost", by the test CA, expired in 2021
  unknown-ca.pem/.key        for "localhost", by a CA nobody trusts

and, for the strength of a chain (each for "localhost"; the .pem files hold
the chain the server presents, leaf first):

  sha1-signed, md5-signed    signed by the test CA with SHA-1, with MD5
  rsa1024                    an RSA key of 1024 bits, by the test CA
  sha1-intermediate          by an intermediate CA that the test CA signed
                             with SHA-1
  rsa1024-intermediate       by an intermediate CA with a 1024-bit key
  ec-p256                    an EC key on P-256, by the test CA
  sha1-root-leaf             by sha1-root.pem, a second root signed (by
                             itself) with SHA-1, which the tests that use it
                             trust beside ca.pem (two-roots.pem holds both)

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


def make_ca(out, name, subject, digest="sha256"):
    d = os.path.join(out, name + "-db")
    os.makedirs(os.path.join(d, "issued"), exist_ok=True)
    open(os.path.join(d, "index.txt"), "w").close()
    with open(os.path.join(d, "serial"), "w") as f:
        f.write("1000\n")
    with open(os.path.join(d, "ca.cnf"), "w") as f:
        f.write(CA_CONFIG.format(dir=d))
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".pem",
            "-days", "3650", "-" + digest, "-subj", "/CN=" + subject,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=out)
    return d


def issue(out, ca, ca_db, name, dns, dates, key="rsa:2048", digest="sha256"):
    """A certificate for `dns` by `ca`; `key` as openssl's -newkey takes it, "ec" meaning P-256."""
    key_args = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"] if key == "ec" else ["-newkey", key]
    openssl("req", "-new", *key_args, "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", "/CN=" + dns, "-addext", "subjectAltName=DNS:%s%s" % (dns, ",IP:127.0.0.1" if dns == "localhost" else ""),
            "-addext", "extendedKeyUsage=serverAuth", "-addext", "basicConstraints=CA:FALSE", cwd=out)
    openssl("ca", "-batch", "-config", os.path.join(ca_db, "ca.cnf"), "-cert", ca + ".pem", "-keyfile", ca + ".key",
            "-in", name + ".csr", "-out", name + ".pem", "-notext", "-md", digest, *dates, cwd=out)
    os.remove(os.path.join(out, name + ".csr"))


def intermediate(out, ca, ca_db, name, key="rsa:2048", digest="sha256"):
    """An intermediate CA signed by `ca`; returns its database."""
    openssl("req", "-new", "-newkey", key, "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", "/CN=Quorbix Test Intermediate " + name, cwd=out)
    with open(os.path.join(out, name + ".ext"), "w") as f:
        f.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n")
    openssl("x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-set_serial", "4242",
            "-days", "3650", "-" + digest, "-extfile", name + ".ext", "-out", name + ".pem", cwd=out)
    for suffix in (".csr", ".ext"):
        os.remove(os.path.join(out, name + suffix))
    d = os.path.join(out, name + "-db")
    os.makedirs(os.path.join(d, "issued"), exist_ok=True)
    open(os.path.join(d, "index.txt"), "w").close()
    with open(os.path.join(d, "serial"), "w") as f:
        f.write("2000\n")
    with open(os.path.join(d, "ca.cnf"), "w") as f:
        f.write(CA_CONFIG.format(dir=d))
    return d


def append(out, name, *more):
    """Adds the certificates `more` after the leaf in name.pem (the chain the server presents)."""
    with open(os.path.join(out, name + ".pem"), "a") as chain:
        for m in more:
            with open(os.path.join(out, m + ".pem")) as f:
                chain.write(f.read())


def main(out):
    os.makedirs(out, exist_ok=True)
    if os.path.exists(os.path.join(out, "sha1-root-leaf.pem")):
        return
    ca_db = make_ca(out, "ca", "Quorbix Test CA")
    stranger_db = make_ca(out, "stranger-ca", "Quorbix Untrusted Test CA")
    valid = ["-days", "3650"]
    issue(out, "ca", ca_db, "localhost", "localhost", valid)
    issue(out, "ca", ca_db, "other-name", "other.example", valid)
    issue(out, "ca", ca_db, "expired", "localhost", ["-startdate", "20200101000000Z", "-enddate", "20210101000000Z"])
    issue(out, "stranger-ca", stranger_db, "unknown-ca", "localhost", valid)

    issue(out, "ca", ca_db, "sha1-signed", "localhost", valid, digest="sha1")
    issue(out, "ca", ca_db, "md5-signed", "localhost", valid, digest="md5")
    issue(out, "ca", ca_db, "rsa1024", "localhost", valid, key="rsa:1024")
    issue(out, "ca", ca_db, "ec-p256", "localhost", valid, key="ec")
    sha1_intermediate_db = intermediate(out, "ca", ca_db, "sha1-ca", digest="sha1")
    issue(out, "sha1-ca", sha1_intermediate_db, "sha1-intermediate", "localhost", valid)
    append(out, "sha1-intermediate", "sha1-ca")
    small_intermediate_db = intermediate(out, "ca", ca_db, "rsa1024-ca", key="rsa:1024")
    issue(out, "rsa1024-ca", small_intermediate_db, "rsa1024-intermediate", "localhost", valid)
    append(out, "rsa1024-intermediate", "rsa1024-ca")
    sha1_root_db = make_ca(out, "sha1-root", "Quorbix Test Root Signed With SHA-1", digest="sha1")
    with open(os.path.join(out, "two-roots.pem"), "w") as roots:
        for name in ("ca", "sha1-root"):
            with open(os.path.join(out, name + ".pem")) as f:
                roots.write(f.read())
    issue(out, "sha1-root", sha1_root_db, "sha1-root-leaf", "localhost", valid)


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
