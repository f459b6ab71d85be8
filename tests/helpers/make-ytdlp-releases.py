#!/usr/bin/env python3
"""Makes the yt-dlp releases the provisioning tests serve from their local HTTPS server.

Each release is an unpacked build as the project publishes it (the program beside an
`_internal` folder, the program here being the yt-dlp stand-in, which answers --version from
`_internal/version`), with its SHA2-256SUMS list signed by a release key that gpg makes here.
Next to the good signature lie the bad ones the tests must refuse. Every verdict is confirmed
by gpgv, independently of the program's own verifier, so no fixture can silently be wrong.

  make-ytdlp-releases.py --program FAKE --archive NAME --inner NAME --out DIR [--strip STRIP]

With --strip, the program goes into the archives without its debugging information, as release
builds ship: a sanitizer build's stand-in is several times larger with it, and every test that
places a release moves, unpacks and digests the whole of it.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

FIXED_TIME = (2026, 1, 1, 0, 0, 0)


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


def gpg(home, *args, **kw):
    return run("gpg", "--homedir", home, "--batch", "--quiet", "--pinentry-mode", "loopback",
               "--passphrase", "", *args, **kw)


def make_key(home, name):
    os.makedirs(home, mode=0o700)
    gpg(home, "--quick-gen-key", name, "rsa2048", "sign", "never")
    return home


def first_packet(data):
    """The first OpenPGP packet of a binary export: the public-key packet."""
    tag = data[0]
    if tag & 0x40:  # new format
        first = data[1]
        if first < 192:
            return data[:2 + first]
        if first < 224:
            length = ((first - 192) << 8) + data[2] + 192
            return data[:3 + length]
        length = int.from_bytes(data[2:6], "big")
        return data[:6 + length]
    kind = tag & 3
    size = {0: 1, 1: 2, 2: 4}[kind]
    length = int.from_bytes(data[1:1 + size], "big")
    return data[:1 + size + length]


def make_archive(path, program, inner, version):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo(inner, FIXED_TIME)
        info.external_attr = (0o100755 << 16)
        info.create_system = 3
        with open(program, "rb") as f:
            z.writestr(info, f.read(), zipfile.ZIP_DEFLATED)
        for name, text in (("_internal/", b""), ("_internal/version", version.encode() + b"\n"),
                           ("_internal/lib/python3.zip", b"library " * 1000)):
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.external_attr = ((0o40755 if name.endswith("/") else 0o100644) << 16)
            info.create_system = 3
            z.writestr(info, text)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def sign(home, path, out):
    gpg(home, "--yes", "--digest-algo", "SHA256", "--detach-sign", "--output", out, path)


def verdict(keyring, sig, data):
    r = subprocess.run(["gpgv", "--keyring", keyring, sig, data], capture_output=True)
    return r.returncode == 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--archive", required=True)
    ap.add_argument("--inner", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--strip", default="")
    a = ap.parse_args()

    out = a.out
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    work = tempfile.mkdtemp(prefix="ytdlp-releases-")
    try:
        home = make_key(os.path.join(work, "release"), "Release Key <release@test>")
        other = make_key(os.path.join(work, "other"), "Other Key <other@test>")
        exported = gpg(home, "--export").stdout
        with open(os.path.join(out, "release-key.pgp"), "wb") as f:
            f.write(first_packet(exported))
        program = a.program
        if a.strip:
            program = os.path.join(work, "program")
            run(a.strip, "--strip-debug", "-o", program, a.program)
        keyring = os.path.join(work, "release.gpg")
        with open(keyring, "wb") as f:
            f.write(exported)

        # The floor (no list needed: the build carries its digest), the newest release, and a
        # release whose program names another release than its own (the canary refuses it).
        releases = {"2026.10.26": "2026.10.26", "2026.12.01": "2026.12.01",
                    "2026.12.02": "2026.12.01"}
        for tag, version in releases.items():
            folder = os.path.join(out, tag)
            os.makedirs(folder)
            archive = os.path.join(folder, a.archive)
            make_archive(archive, program, a.inner, version)
            sums = os.path.join(folder, "SHA2-256SUMS")
            with open(sums, "w", newline="\n") as f:
                f.write("%s  yt-dlp\n" % ("0" * 64))
                f.write("%s  %s\n" % (sha256(archive), a.archive))
                f.write("%s  yt-dlp.tar.gz\n" % ("1" * 64))
            sign(home, sums, sums + ".sig")
            assert verdict(keyring, sums + ".sig", sums), tag

        # The refusals, beside the newest release's list.
        folder = os.path.join(out, "2026.12.01")
        sums = os.path.join(folder, "SHA2-256SUMS")
        sign(other, sums, sums + ".sig.otherkey")
        assert not verdict(keyring, sums + ".sig.otherkey", sums)
        tampered = sums + ".tampered"
        with open(sums) as f, open(tampered, "w", newline="\n") as g:
            g.write(f.read().replace("0" * 64, "2" * 64))
        assert not verdict(keyring, sums + ".sig", tampered)
        with open(sums + ".sig", "rb") as f:
            good = f.read()
        with open(sums + ".sig.malformed", "wb") as f:
            f.write(good[:len(good) // 2])
        assert not verdict(keyring, sums + ".sig.malformed", sums)
        with open(os.path.join(out, "stamp"), "w") as f:
            f.write("ok\n")
    finally:
        # gpg leaves an agent running per key folder; nothing of a build may outlive it.
        for home in ("release", "other"):
            subprocess.run(["gpgconf", "--homedir", os.path.join(work, home), "--kill", "all"],
                           capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
