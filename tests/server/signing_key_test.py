"""The vendor key named by UPDATE_SIGNING_KEY, read at configure time: an
ECDSA P-256 public key in PEM is built in as its point's X and Y; anything
else stops the configure step with a message that says what is wrong."""
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("QX_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
CHECK = os.path.join(SOURCE_DIR, "tests", "server", "signing_key_check.cmake")
CMAKE = os.environ.get("QX_CMAKE", "cmake")


def openssl(*args, **kwargs):
    return subprocess.run(["openssl", *args], check=True, capture_output=True, **kwargs).stdout


class SigningKey(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qx-signing-key-")

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, pem):
        """(exit code, output) of the configure-time reading of pem."""
        done = subprocess.run([CMAKE, f"-DQX_SOURCE_DIR={SOURCE_DIR}", f"-DPEM={pem}", "-P", CHECK],
                              cwd=self.dir, capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr

    def make_ec(self, name, curve):
        private = self.path(name + "-private.pem")
        openssl("ecparam", "-name", curve, "-genkey", "-noout", "-out", private)
        return private

    def test_a_p256_public_key_is_built_in_as_x_and_y(self):
        private = self.make_ec("p256", "prime256v1")
        expected = ", ".join(f"0x{b:02x}" for b in openssl("pkey", "-in", private, "-pubout", "-outform", "DER")[-64:])
        for form in ("uncompressed", "compressed"):
            with self.subTest(form):
                public = self.path(f"p256-{form}.pem")
                openssl("ec", "-in", private, "-pubout", "-conv_form", form, "-out", public)
                code, out = self.read(public)
                self.assertEqual(code, 0, out)
                self.assertEqual(out.strip(), expected)

    def test_anything_else_stops_the_configure_step(self):
        p384 = self.path("p384.pem")
        openssl("ec", "-in", self.make_ec("p384", "secp384r1"), "-pubout", "-out", p384)
        k256 = self.path("secp256k1.pem")
        openssl("ec", "-in", self.make_ec("k256", "secp256k1"), "-pubout", "-out", k256)
        ed25519 = self.path("ed25519.pem")
        openssl("genpkey", "-algorithm", "ed25519", "-out", self.path("ed25519-private.pem"))
        openssl("pkey", "-in", self.path("ed25519-private.pem"), "-pubout", "-out", ed25519)
        rsa = self.path("rsa.pem")
        openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", self.path("rsa-private.pem"))
        openssl("pkey", "-in", self.path("rsa-private.pem"), "-pubout", "-out", rsa)
        garbage = self.path("garbage.pem")
        with open(garbage, "w") as f:
            f.write("-----BEGIN PUBLIC KEY-----\nnot base64 at all\n-----END PUBLIC KEY-----\n")
        cases = [
            ("the private key", self.make_ec("private", "prime256v1"), "holds no public key"),
            ("a P-384 key", p384, "not one of ECDSA P-256"),
            ("a secp256k1 key", k256, "not one of ECDSA P-256"),
            ("an Ed25519 key", ed25519, "not one of ECDSA P-256"),
            ("an RSA key", rsa, "not one of ECDSA P-256"),
            ("no key at all", garbage, "holds no public key"),
            ("a missing file", self.path("missing.pem"), "there is no file"),
            ("a directory", self.dir, "there is no file"),
        ]
        for name, pem, message in cases:
            with self.subTest(name):
                code, out = self.read(pem)
                self.assertNotEqual(code, 0, out)
                self.assertIn("UPDATE_SIGNING_KEY", out)
                self.assertIn(message, " ".join(out.split()))
                self.assertIn("ECDSA P-256 (prime256v1) public key", " ".join(out.split()))


if __name__ == "__main__":
    unittest.main(verbosity=2)
