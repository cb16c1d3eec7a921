#!/usr/bin/python3
"""Authenticode signing by scripts/windows-sign. The test makes a publisher of its own (a self-signed
code-signing certificate in a PFX whose password is in a file) and a time-stamp server on 127.0.0.1,
signs a copy of a Windows program, and checks it with `osslsigncode verify` against that certificate;
every mistake a publisher can make ends with an error and the program as it was.

Usage: sign_test.py WINDOWS_SIGN PROGRAM.exe DESCRIPTION
       (DESCRIPTION: the name the signature must give the program)
"""
import http.server
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

SIGN = PROGRAM = DESCRIPTION = None  # set from the command line
PATIENCE = 600  # seconds for one signing or check, on a loaded machine


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=PATIENCE, **kwargs)


def openssl(*args, cwd):
    result = run(["openssl", *args], cwd=cwd)
    if result.returncode != 0:
        raise RuntimeError(f"openssl {args[0]} failed: {result.stderr}")


def make_certificate(folder, name, usage):
    """A self-signed certificate and its unencrypted key, NAME.pem and NAME.key in the folder."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN=Kickvale test {name}",
            "-keyout", f"{name}.key", "-out", f"{name}.pem", "-addext", "basicConstraints=critical,CA:FALSE",
            "-addext", "keyUsage=critical,digitalSignature", "-addext", f"extendedKeyUsage=critical,{usage}",
            cwd=folder)


class TimeStampServer(http.server.ThreadingHTTPServer):
    """An RFC 3161 time-stamp server on 127.0.0.1: `openssl ts -reply` with a certificate of its own."""

    def __init__(self, folder):
        self.folder = folder
        self.requests = 0
        make_certificate(folder, "tsa", "timeStamping")
        with open(os.path.join(folder, "tsa.cnf"), "w") as config:
            config.write("[tsa]\ndefault_tsa = tsa_config\n[tsa_config]\nserial = tsa.serial\n"
                         "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                         "digests = sha256, sha384, sha512\ness_cert_id_alg = sha256\n")
        super().__init__(("127.0.0.1", 0), TimeStampHandler)
        self.url = f"http://127.0.0.1:{self.server_port}/"


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        server = self.server
        server.requests += 1
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.NamedTemporaryFile(dir=server.folder, suffix=".tsq") as file:
            file.write(query)
            file.flush()
            reply = subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", file.name,
                                    "-signer", "tsa.pem", "-inkey", "tsa.key"], cwd=server.folder,
                                   capture_output=True, timeout=PATIENCE).stdout
        self.send_response(200 if reply else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


class WindowsSignTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("osslsigncode", "openssl"):
            if not shutil.which(tool):
                raise RuntimeError(f"{tool} is not installed (scripts/windows installs it)")
        cls.root = cls.enterClassContext(tempfile.TemporaryDirectory(prefix="kv-sign-test-"))
        keys = os.path.join(cls.root, "keys")
        os.mkdir(keys, 0o700)
        make_certificate(keys, "publisher", "codeSigning")
        make_certificate(keys, "stranger", "codeSigning")
        cls.password = secrets.token_urlsafe(24)
        cls.password_file = os.path.join(keys, "publisher.pfx.password")
        with open(cls.password_file, "w") as file:
            file.write(cls.password + "\n")
        cls.pfx = os.path.join(keys, "publisher.pfx")
        openssl("pkcs12", "-export", "-inkey", "publisher.key", "-in", "publisher.pem", "-out", cls.pfx,
                "-passout", f"file:{cls.password_file}", cwd=keys)
        cls.certificate = os.path.join(keys, "publisher.pem")
        cls.stranger = os.path.join(keys, "stranger.pem")

        # osslsigncode as windows-sign finds it, recording what it is given.
        tools = os.path.join(cls.root, "bin")
        os.mkdir(tools)
        cls.osslsigncode_log = os.path.join(cls.root, "osslsigncode.log")
        with open(os.path.join(tools, "osslsigncode"), "w") as wrapper:
            wrapper.write(f"#!/bin/sh\n{{ printf '%s\\n' \"$@\"; env; }} >>'{cls.osslsigncode_log}'\n"
                          f"exec '{shutil.which('osslsigncode')}' \"$@\"\n")
        os.chmod(os.path.join(tools, "osslsigncode"), 0o755)
        cls.environment = {name: value for name, value in os.environ.items()
                           if not name.startswith("KV_WINDOWS_SIGN_") and "proxy" not in name.lower()}
        cls.environment["PATH"] = tools + os.pathsep + os.environ["PATH"]

        os.mkdir(os.path.join(cls.root, "tsa"))
        cls.tsa = TimeStampServer(os.path.join(cls.root, "tsa"))
        threading.Thread(target=cls.tsa.serve_forever, daemon=True).start()
        cls.addClassCleanup(cls.tsa.server_close)
        cls.addClassCleanup(cls.tsa.shutdown)

    def setUp(self):
        self.work = tempfile.mkdtemp(dir=self.root)
        self.program = os.path.join(self.work, os.path.basename(PROGRAM))
        shutil.copy(PROGRAM, self.program)
        self.mode = os.stat(self.program).st_mode
        with open(PROGRAM, "rb") as file:
            self.unsigned = file.read()

    def sign(self, *arguments, **variables):
        environment = dict(self.environment)
        environment.update(variables)
        result = run([SIGN, *arguments], env=environment)
        # Not assertNotIn: its message would log the password.
        self.assertFalse(self.password in result.stdout + result.stderr, "windows-sign printed the password")
        return result

    def sign_program(self, **variables):
        result = self.sign(self.program, KV_WINDOWS_SIGN_PFX=self.pfx,
                           KV_WINDOWS_SIGN_PASSWORD_FILE=self.password_file, **variables)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(os.listdir(self.work), [os.path.basename(self.program)])
        self.assertEqual(oct(os.stat(self.program).st_mode), oct(self.mode))  # still a program to run
        return result

    def verify(self, program, certificate, *options):
        return run(["osslsigncode", "verify", "-CAfile", certificate, *options, "-in", program])

    def assertVerified(self, result):
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Signature verification: ok", result.stdout)

    def test_signed_copy_verifies_against_the_certificate(self):
        result = self.sign_program()
        self.assertIn(f"signed {self.program} ({DESCRIPTION})", result.stdout)
        verified = self.verify(self.program, self.certificate)
        self.assertVerified(verified)
        self.assertRegex(verified.stdout, r"Message digest algorithm\s*:\s*SHA256")
        self.assertIn(f"Text description: {DESCRIPTION}\n", verified.stdout)
        self.assertRegex(verified.stdout, r"URL description: https://\S+\n")
        self.assertIn("Timestamp is not available", verified.stdout)
        # The password reached osslsigncode as its file's name alone.
        with open(self.osslsigncode_log) as log:
            given = log.read()
        self.assertIn(self.password_file, given)
        self.assertFalse(self.password in given, "osslsigncode was given the password itself")

    def test_signature_names_the_web_site_given(self):
        self.sign_program(KV_WINDOWS_SIGN_URL="https://games.example/kickvale/")
        verified = self.verify(self.program, self.certificate)
        self.assertVerified(verified)
        self.assertIn("URL description: https://games.example/kickvale/\n", verified.stdout)

    def test_time_stamped_by_the_server_given(self):
        requests = self.tsa.requests
        self.sign_program(KV_WINDOWS_SIGN_TIMESTAMP_URL=self.tsa.url)
        self.assertEqual(self.tsa.requests, requests + 1)
        tsa_certificate = os.path.join(self.tsa.folder, "tsa.pem")
        verified = self.verify(self.program, self.certificate, "-TSA-CAfile", tsa_certificate)
        self.assertVerified(verified)
        self.assertIn("Timestamp Server Signature verification: ok", verified.stdout)

    def test_verification_fails(self):
        self.sign_program()
        with open(self.program, "rb") as file:
            signed = bytearray(file.read())
        changed = bytearray(signed)
        changed[len(self.unsigned) // 2] ^= 0x01  # in the program's code and data, which the digest covers
        cases = [
            ("unsigned copy", bytes(self.unsigned), self.certificate, None),
            ("one byte changed", bytes(changed), self.certificate, "MISMATCH"),
            ("another publisher's certificate", bytes(signed), self.stranger, None),
        ]
        for name, content, certificate, says in cases:
            with self.subTest(name):
                copy = os.path.join(self.work, "copy.exe")
                with open(copy, "wb") as file:
                    file.write(content)
                result = self.verify(copy, certificate)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertNotIn("Signature verification: ok", result.stdout)
                if says:
                    self.assertIn(says, result.stdout)

    def test_mistakes_leave_the_program_as_it_was(self):
        missing = os.path.join(self.root, "keys", "absent")
        with socket.socket() as probe:  # a port on loopback that nothing listens on
            probe.bind(("127.0.0.1", 0))
            refusing = f"http://127.0.0.1:{probe.getsockname()[1]}/"
        wrong_password = os.path.join(self.root, "keys", "wrong.password")
        with open(wrong_password, "w") as file:
            file.write("not the password\n")
        # (case, variables, what the error names, whether --check finds it before any signing)
        cases = [
            ("no password file", {"KV_WINDOWS_SIGN_PFX": self.pfx}, "KV_WINDOWS_SIGN_PASSWORD_FILE", True),
            ("no PFX", {"KV_WINDOWS_SIGN_PASSWORD_FILE": self.password_file}, "KV_WINDOWS_SIGN_PFX", True),
            ("missing PFX", {"KV_WINDOWS_SIGN_PFX": missing, "KV_WINDOWS_SIGN_PASSWORD_FILE": self.password_file},
             missing, True),
            ("missing password file", {"KV_WINDOWS_SIGN_PFX": self.pfx, "KV_WINDOWS_SIGN_PASSWORD_FILE": missing},
             missing, True),
            ("time-stamp server not an address", {"KV_WINDOWS_SIGN_PFX": self.pfx,
                                                  "KV_WINDOWS_SIGN_PASSWORD_FILE": self.password_file,
                                                  "KV_WINDOWS_SIGN_TIMESTAMP_URL": "127.0.0.1"},
             "KV_WINDOWS_SIGN_TIMESTAMP_URL", True),
            ("wrong password", {"KV_WINDOWS_SIGN_PFX": self.pfx, "KV_WINDOWS_SIGN_PASSWORD_FILE": wrong_password},
             f"signing {self.program} failed", False),
            ("time-stamp server refuses", {"KV_WINDOWS_SIGN_PFX": self.pfx,
                                           "KV_WINDOWS_SIGN_PASSWORD_FILE": self.password_file,
                                           "KV_WINDOWS_SIGN_TIMESTAMP_URL": refusing},
             refusing, False),
        ]
        for name, variables, names, found_by_check in cases:
            with self.subTest(name):
                result = self.sign(self.program, **variables)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("windows-sign: ", result.stderr)
                self.assertIn(names, result.stderr)
                with open(self.program, "rb") as file:
                    self.assertEqual(file.read(), self.unsigned)
                self.assertEqual(os.listdir(self.work), [os.path.basename(self.program)])
                checked = self.sign("--check", **variables)
                self.assertEqual(checked.returncode, 1 if found_by_check else 0, checked.stderr)

    def test_check_signs_nothing(self):
        result = self.sign("--check", KV_WINDOWS_SIGN_PFX=self.pfx, KV_WINDOWS_SIGN_PASSWORD_FILE=self.password_file)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.program, "rb") as file:
            self.assertEqual(file.read(), self.unsigned)
        self.assertEqual(self.sign().returncode, 2)  # no program named


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    SIGN, PROGRAM, DESCRIPTION = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
