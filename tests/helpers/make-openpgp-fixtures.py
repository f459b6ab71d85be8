#!/usr/bin/env python3
"""Makes the signature fixtures of tests/openpgp_test.cpp into the folder given as argument.

    make-openpgp-fixtures.py OUT

gpg makes RSA keys (A and B, 2048 bits; C, 1024 bits) and an Ed25519 key (E) in a throwaway
home folder and signs a small SHA2-256SUMS-like list the way yt-dlp's releases are signed (binary
detached signatures). The faulty signatures are derived from those bytes; the few that gpg cannot
make (a version 3 signature, one without a creation time, one whose RSA value is shorter than the
modulus) are signed here with the exported secret keys of the throwaway keys A and C. Each key's
public-key packet is written as key-X.pkt. Before anything is written, gpgv
judges every fixture, and the run fails unless its verdict is the one the table below expects,
so a fixture cannot silently test the wrong thing. The files appear in OUT all at once (a
temporary folder renamed into place); OUT/stamp marks a complete set.

Each run makes new keys, so the bytes differ from run to run; what each file shows does not.
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SUMS = (b"fd51b212cf8380c7a52ee08c0d6be7f3c59b2f2c832eaf7b45acfae6eab57419  yt-dlp_win.zip\n"
        b"f34053415136e55073dd64ba5326d161ecc23ce0e98c081d8752867b37809450  yt-dlp_linux.zip\n")
OTHER = SUMS.replace(b"fd51", b"fd52")

HASHES = {"SHA1": (2, hashlib.sha1, bytes.fromhex("3021300906052b0e03021a05000414")),
          "SHA256": (8, hashlib.sha256, bytes.fromhex("3031300d060960864801650304020105000420")),
          "SHA512": (10, hashlib.sha512, bytes.fromhex("3051300d060960864801650304020305000440"))}


def fail(msg):
    sys.exit("make-openpgp-fixtures: " + msg)


# ---- packets ----------------------------------------------------------------------------------

def packets(data):
    """(tag, body) of each packet; old and new headers with definite lengths."""
    out, i = [], 0
    while i < len(data):
        b = data[i]
        if b & 0xC0 == 0xC0:
            tag, o = b & 0x3F, data[i + 1]
            if o < 192:
                n, h = o, 2
            elif o < 224:
                n, h = ((o - 192) << 8) + data[i + 2] + 192, 3
            elif o == 255:
                n, h = struct.unpack(">I", data[i + 2:i + 6])[0], 6
            else:
                fail("partial length in gpg's output")
        else:
            tag, kind = (b >> 2) & 0xF, b & 3
            size = (1, 2, 4)[kind]
            n, h = int.from_bytes(data[i + 1:i + 1 + size], "big"), 1 + size
        out.append((tag, data[i + h:i + h + n]))
        i += h + n
    return out


def old_packet(tag, body):
    """Old header with a two-byte length, as gpg writes signatures and keys."""
    return bytes([0x80 | tag << 2 | 1]) + struct.pack(">H", len(body)) + body


def new_packet(tag, body):
    n = len(body)
    if n < 192:
        length = bytes([n])
    elif n < 8384:
        length = bytes([((n - 192) >> 8) + 192, (n - 192) & 0xFF])
    else:
        length = b"\xff" + struct.pack(">I", n)
    return bytes([0xC0 | tag]) + length + body


def mpi(value):
    return struct.pack(">H", value.bit_length()) + value.to_bytes((value.bit_length() + 7) // 8, "big")


def read_mpi(body, i):
    bits = struct.unpack(">H", body[i:i + 2])[0]
    n = (bits + 7) // 8
    return int.from_bytes(body[i + 2:i + 2 + n], "big"), i + 2 + n


def subpacket(kind, data, five_byte=False):
    n = len(data) + 1
    if five_byte:
        length = b"\xff" + struct.pack(">I", n)
    elif n < 192:
        length = bytes([n])
    else:
        length = bytes([((n - 192) >> 8) + 192, (n - 192) & 0xFF])
    return length + bytes([kind]) + data


class sig4:
    """The fields of a version 4 signature packet."""

    def __init__(self, body):
        if body[0] != 4:
            fail("gpg made a signature of version %d" % body[0])
        self.type, self.pkalg, self.hashalg = body[1], body[2], body[3]
        n = struct.unpack(">H", body[4:6])[0]
        self.hashed = body[6:6 + n]
        i = 6 + n
        m = struct.unpack(">H", body[i:i + 2])[0]
        self.unhashed = body[i + 2:i + 2 + m]
        i += 2 + m
        self.prefix = body[i:i + 2]
        self.rest = body[i + 2:]  # the signature's MPIs

    def body(self):
        return (bytes([4, self.type, self.pkalg, self.hashalg]) + struct.pack(">H", len(self.hashed)) +
                self.hashed + struct.pack(">H", len(self.unhashed)) + self.unhashed + self.prefix +
                self.rest)


class rsa_secret:
    """The throwaway RSA key of an unprotected secret-key export, to sign what gpg cannot."""

    def __init__(self, export):
        tag, body = packets(export)[0]
        if tag != 5 or body[0] != 4 or body[5] != 1:
            fail("unexpected secret key export")
        self.public = body[:6]
        self.n, i = read_mpi(body, 6)
        self.e, i = read_mpi(body, i)
        if body[i] != 0:
            fail("the secret key export is protected")
        self.d, i = read_mpi(body, i + 1)
        self.p, i = read_mpi(body, i)
        self.q, i = read_mpi(body, i)
        self.size = (self.n.bit_length() + 7) // 8
        pub = self.public + mpi(self.n) + mpi(self.e)
        self.fingerprint = hashlib.sha1(b"\x99" + struct.pack(">H", len(pub)) + pub).digest()

    def sign(self, digest, hash_name):
        info = HASHES[hash_name][2] + digest
        em = b"\x00\x01" + b"\xff" * (self.size - len(info) - 3) + b"\x00" + info
        m = int.from_bytes(em, "big")
        # The Chinese remainder theorem makes the many tries of the short value affordable.
        m1, m2 = pow(m, self.d % (self.p - 1), self.p), pow(m, self.d % (self.q - 1), self.q)
        value = m2 + (pow(self.q, -1, self.p) * (m1 - m2) % self.p) * self.q
        if pow(value, self.e, self.n) != m:
            fail("the throwaway key's RSA value does not check")
        return value

    def sig4(self, data, hashed, unhashed, sig_type=0, hash_name="SHA256"):
        alg, fn, _ = HASHES[hash_name]
        head = bytes([4, sig_type, 1, alg]) + struct.pack(">H", len(hashed)) + hashed
        digest = fn(data + head + b"\x04\xff" + struct.pack(">I", len(head))).digest()
        value = self.sign(digest, hash_name)
        body = head + struct.pack(">H", len(unhashed)) + unhashed + digest[:2] + mpi(value)
        return old_packet(2, body), value

    def sig3(self, data, created, hash_name="SHA256"):
        alg, fn, _ = HASHES[hash_name]
        digest = fn(data + b"\x00" + struct.pack(">I", created)).digest()
        body = (b"\x03\x05\x00" + struct.pack(">I", created) + self.fingerprint[12:] +
                bytes([1, alg]) + digest[:2] + mpi(self.sign(digest, hash_name)))
        return old_packet(2, body)


# ---- gpg --------------------------------------------------------------------------------------

def main():
    if len(sys.argv) != 2:
        fail("usage: make-openpgp-fixtures.py OUT")
    out = os.path.abspath(sys.argv[1])
    # gpg-agent's socket lives in the home folder: keep its path short.
    home = tempfile.mkdtemp(prefix="zlv-gpg-")
    env = dict(os.environ, GNUPGHOME=home, LC_ALL="C")
    try:
        make(out, home, env)
    finally:
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, capture_output=True)
        shutil.rmtree(home, ignore_errors=True)


def make(out, home, env):
    def gpg(*args, stdin=None):
        r = subprocess.run(["gpg", "--batch", "--quiet", "--no-tty", "--pinentry-mode", "loopback",
                            "--passphrase", "", *args], env=env, input=stdin, capture_output=True)
        if r.returncode != 0:
            fail("gpg %s: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
        return r.stdout

    def new_key(uid, algo):
        status = gpg("--status-fd", "1", "--quick-gen-key", uid, algo, "sign", "never")
        for line in status.decode().splitlines():
            if line.startswith("[GNUPG:] KEY_CREATED "):
                return line.split()[3]
        fail("no fingerprint for " + uid)

    key_a = new_key("Fixture A <a@example.test>", "rsa2048")
    key_b = new_key("Fixture B <b@example.test>", "rsa2048")
    key_e = new_key("Fixture E <e@example.test>", "ed25519")
    # A small key for the signature whose RSA value is shorter than the modulus: finding one
    # takes a few hundred tries, each far cheaper with a small key.
    key_c = new_key("Fixture C <c@example.test>", "rsa1024")

    work = tempfile.mkdtemp(prefix="fixtures-", dir=os.path.dirname(out))
    try:
        def put(name, data):
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
            return os.path.join(work, name)

        sums, other = put("sums.txt", SUMS), put("sums-other.txt", OTHER)
        keyrings = {"a": put("keyring-a.gpg", gpg("--export", key_a)),
                    "c": put("keyring-c.gpg", gpg("--export", key_c))}
        key_packets = [body for tag, body in packets(gpg("--export", key_a, key_b, key_e, key_c))
                       if tag == 6]
        for name, body in zip(("a", "b", "e", "c"), key_packets):
            put("key-%s.pkt" % name, old_packet(6, body))

        def sign(fpr, *opts, data=sums):
            return gpg("-u", fpr, *opts, "-o", "-", "--detach-sign", data)

        good = sign(key_a, "--digest-algo", "SHA256")
        good512 = sign(key_a, "--digest-algo", "SHA512")
        (_, good_body), = packets(good)
        s = sig4(good_body)
        secret = rsa_secret(gpg("--export-secret-keys", key_a))
        small = rsa_secret(gpg("--export-secret-keys", key_c))

        def variant(edit):
            v = sig4(good_body)
            edit(v)
            return old_packet(2, v.body())

        def issuer_id(v):  # gpg writes the issuer key id as the only unhashed subpacket
            v.unhashed = subpacket(16, bytes(8 - 1) + b"\x01")

        def long_unhashed(v):  # two- and five-byte subpacket lengths; the unhashed area is unsigned
            v.unhashed = subpacket(100, bytes(200)) + subpacket(16, s.unhashed[2:], five_byte=True)

        def flip(v):
            v.rest = v.rest[:-1] + bytes([v.rest[-1] ^ 1])

        # gpg's hashed area: the issuer fingerprint, then the creation time.
        created = s.hashed[s.hashed.index(b"\x05\x02") + 2:][:4]
        no_time, _ = secret.sig4(SUMS, subpacket(33, b"\x04" + secret.fingerprint), s.unhashed)
        # An RSA value shorter than the modulus is written without its leading zero bytes; a
        # notation with a counter makes new signatures until one comes out short.
        hashed = subpacket(33, b"\x04" + small.fingerprint) + subpacket(2, created)
        unhashed = subpacket(16, small.fingerprint[12:])
        short = None
        for i in range(20000):
            notation = (b"\x80\x00\x00\x00" + struct.pack(">HH", 14, 4) + b"n@example.test" +
                        struct.pack(">I", i))
            packet, value = small.sig4(SUMS, hashed + subpacket(20, notation), unhashed)
            if value.bit_length() <= 8 * (small.size - 1):
                short = packet
                break
        if short is None:
            fail("no short RSA value in 20000 signatures")

        # A signature over other bytes whose hash prefix happens to fit the list (one in 65536)
        # would be refused for its RSA value instead: sign again until it does not fit.
        for i in range(20):
            over_other = sign(key_a, "--sig-notation", "n@example.test=%d" % i, data=other)
            v = sig4(packets(over_other)[0][1])
            head = over_other[3:3 + 6 + len(v.hashed)]
            if hashlib.sha256(SUMS + head + b"\x04\xff" + struct.pack(">I", len(head))).digest()[:2] != v.prefix:
                break

        new_header = new_packet(2, good_body)
        partial = b"\xc2\xe8" + good_body[:256] + new_packet(2, good_body[256:])[1:]
        bad_hashed_length = good[:3] + good_body[:4] + struct.pack(">H", len(good_body)) + good_body[6:]
        # The first hashed subpacket claims more bytes than the hashed area holds.
        bad_subpacket = variant(lambda v: setattr(v, "hashed", bytes([len(v.hashed) + 5]) + v.hashed[1:]))
        zero_subpacket = variant(lambda v: setattr(v, "unhashed", b"\x00" + v.unhashed[1:]))

        # name: (signature, the data it is checked over, gpgv's verdict[, the key's letter]).
        # gpgv accepts some that the program refuses: it allows SHA-1, text signatures, armor,
        # more than one signature, version 3, and an issuer key id that contradicts the issuer
        # fingerprint; those fixtures are sound signatures refused for what they are.
        fixtures = {
            "good-sha256": (good, sums, True),
            "good-sha512": (good512, sums, True),
            "good-new-header": (new_header, sums, True),
            "good-notation": (sign(key_a, "--sig-notation", "plain@example.test=1"), sums, True),
            "good-long-unhashed": (variant(long_unhashed), sums, True),
            "good-short-value": (short, sums, True, "c"),
            "sha1": (sign(key_a, "--digest-algo", "SHA1"), sums, True),
            "text-mode": (sign(key_a, "--textmode"), sums, True),
            "armored": (sign(key_a, "--armor"), sums, True),
            "critical-notation": (sign(key_a, "--sig-notation", "!crit@example.test=1"), sums, False),
            "other-key": (sign(key_b), sums, False),
            "ed25519": (sign(key_e), sums, False),
            "other-data": (over_other, sums, False),
            "issuer-id-mismatch": (variant(issuer_id), sums, True),
            "flipped-value": (variant(flip), sums, False),
            "no-creation-time": (no_time, sums, False),
            "version-3": (secret.sig3(SUMS, struct.unpack(">I", created)[0]), sums, True),
            "empty": (b"", sums, False),
            "truncated": (good[:-1], sums, False),
            "two-signatures": (good + good512, sums, True),
            "partial-length": (partial, sums, False),
            "bad-hashed-length": (bad_hashed_length, sums, False),
            "bad-subpacket-length": (bad_subpacket, sums, False),
            "zero-subpacket-length": (zero_subpacket, sums, False),
        }
        wrong = []
        for name, (sig, data, expected, *key) in fixtures.items():
            path = put(name + ".sig", sig)
            keyring = keyrings[key[0] if key else "a"]
            r = subprocess.run(["gpgv", "--keyring", keyring, path, data], env=env,
                               capture_output=True)
            if (r.returncode == 0) != expected:
                wrong.append("%s: gpgv %s\n%s" % (name, "accepts" if r.returncode == 0 else "refuses",
                                                   r.stderr.decode(errors="replace")))
        if wrong:
            fail("fixtures that gpgv judges otherwise than expected:\n" + "\n".join(wrong))
        put("stamp", b"")
        shutil.rmtree(out, ignore_errors=True)
        os.rename(work, out)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
