#!/usr/bin/env python3
"""What `./build.sh dist` made, checked as a user and Debian's tools see it:

  - the Windows program in the ZIP: GUI subsystem, version resource, icon and manifest, read back
    from the file itself;
  - the ZIP's contents, and notices for every library the executable's link took code from;
  - the Debian package's control fields and files, lintian, and the programs from the extracted
    package answering a request;
  - SHA256SUMS.

    release_test.py DIST_DIR WINDOWS_BUILD WINDOWS_DEPS_PREFIX [unittest options]
"""
import hashlib
import io
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import xml.etree.ElementTree as ET
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DIST = WINDOWS_BUILD = DEPS = VERSION = None

PRODUCT = "ZELVORINE Music Archive"
ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 96, 128, 256]
WIN10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
NOTICES = os.path.join(ROOT, "scripts", "third-party-notices.py")


def slurp(path, binary=False):
    with open(path, "rb" if binary else "r", **({} if binary else {"encoding": "utf-8",
                                                                  "errors": "replace"})) as f:
        return f.read()


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def zip_path():
    return os.path.join(DIST, f"zelvorine-{VERSION}-windows-x64.zip")


def deb_path():
    return os.path.join(DIST, f"zelvorine_{VERSION}-1_amd64.deb")


class WindowsProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        with zipfile.ZipFile(zip_path()) as z:
            z.extract("zelvorine.exe", cls.tmp)
        out = run(sys.executable, os.path.join(HERE, "peinfo.py"),
                  os.path.join(cls.tmp, "zelvorine.exe"))
        if out.returncode != 0:
            raise AssertionError(out.stderr)
        cls.info = json.loads(out.stdout)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_gui_subsystem_x64(self):
        self.assertEqual(self.info["machine"], 0x8664)
        self.assertEqual(self.info["subsystem"], 2, "IMAGE_SUBSYSTEM_WINDOWS_GUI")

    def test_version_resource(self):
        v = self.info["version"]
        self.assertIsNotNone(v)
        self.assertEqual(v["fixed"]["file"], VERSION + ".0")
        self.assertEqual(v["fixed"]["product"], VERSION + ".0")
        self.assertEqual(v["fixed"]["type"], 1, "VFT_APP")
        s = v["strings"]
        for key, want in [("ProductName", PRODUCT), ("FileVersion", VERSION),
                          ("ProductVersion", VERSION), ("CompanyName", PRODUCT),
                          ("OriginalFilename", "zelvorine.exe")]:
            with self.subTest(key=key):
                self.assertEqual(s.get(key), want)
        self.assertIn("müzik", s.get("FileDescription", ""))  # Turkish, read back as UTF-16
        self.assertRegex(s.get("LegalCopyright", ""), r"^Telif hakkı \(C\) 20\d\d ZELVORINE ")

    def test_icon_has_every_size(self):
        self.assertEqual([w for w, h, _ in self.info["icons"]], ICON_SIZES)
        self.assertEqual(self.info["icons"][-1][2], "png")

    def test_manifest(self):
        self.assertEqual(self.info["manifestIds"], [1])
        m = ET.fromstring(self.info["manifest"])
        ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
              "c": "urn:schemas-microsoft-com:compatibility.v1",
              "ws05": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
              "ws16": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
        level = m.find(".//v3:requestedExecutionLevel", ns)
        self.assertEqual(level.get("level"), "asInvoker")
        self.assertEqual(level.get("uiAccess"), "false")
        self.assertEqual([o.get("Id") for o in m.findall(".//c:supportedOS", ns)], [WIN10_AND_11])
        self.assertEqual(m.find(".//ws16:longPathAware", ns).text, "true")
        self.assertEqual(m.find(".//ws05:dpiAware", ns).text, "true/pm")
        self.assertTrue(m.find(".//ws16:dpiAwareness", ns).text.startswith("PerMonitorV2"))
        self.assertEqual(m.find("v1:assemblyIdentity", ns).get("version"), VERSION + ".0")


class WindowsZip(unittest.TestCase):
    def test_contents(self):
        with zipfile.ZipFile(zip_path()) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(sorted(z.namelist()),
                             ["BENIOKU.txt", "THIRD-PARTY-NOTICES.txt", "zelvorine.exe"])
            readme = z.read("BENIOKU.txt")
        self.assertTrue(readme.startswith(b"\xef\xbb\xbf"))
        text = readme[3:].decode("utf-8")
        self.assertNotIn("\n", text.replace("\r\n", ""), "CRLF lines only")
        for needed in [f"ZELVORINE Music Archive {VERSION}", "İndirme hakkım bulunan",
                       r"%LocalAppData%\ZELVORINE Music Archive", "Motorları hazırla",
                       ".archive-", "THIRD-PARTY-NOTICES.txt", "SHA256SUMS"]:
            with self.subTest(needed=needed):
                self.assertIn(needed, text)

    def test_notices_name_every_linked_library(self):
        listed = run(sys.executable, NOTICES, "--map", os.path.join(WINDOWS_BUILD, "zelvorine.map"),
                     "--deps", DEPS, "--list")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        libraries = listed.stdout.splitlines()
        # What the program is made of, whatever else the link may pull in later.
        for must in ["RE2", "utf8proc", "simdjson", "libzip", "zlib", "Boost", "nlohmann/json",
                     "mingw-w64", "winpthreads", "GCC runtime"]:
            with self.subTest(library=must):
                self.assertTrue(any(must in l for l in libraries), libraries)
        with zipfile.ZipFile(zip_path()) as z:
            notices = z.read("THIRD-PARTY-NOTICES.txt").decode("utf-8-sig")
        for lib in libraries:
            with self.subTest(library=lib):
                # Its heading: the name and a version number.
                self.assertRegex(notices, re.escape("=" * 78 + "\r\n" + lib) + r" [0-9][0-9.]*\r\n")
        for licence in ["Boost Software License - Version 1.0", "Permission is hereby granted",
                        "Apache License", "GCC RUNTIME LIBRARY EXCEPTION",
                        "GNU GENERAL PUBLIC LICENSE", "Redistribution and use in source and binary",
                        "This software is provided 'as-is'"]:
            with self.subTest(licence=licence):
                self.assertIn(licence, notices)

    def test_a_library_without_a_notice_stops_the_release(self):
        real = slurp(os.path.join(WINDOWS_BUILD, "zelvorine.map"))
        head = "Archive member included to satisfy reference by file (symbol)\n\n"
        self.assertIn(head, real)
        cases = [
            ("a new library", "/usr/x86_64-w64-mingw32/lib/libbrandnew.a(new.o)\n", "libbrandnew.a"),
            ("a new library from the prefix", DEPS + "/lib/libsqlite3.a(sqlite3.c.obj)\n",
             "libsqlite3.a"),
            ("one of Windows' own DLLs", "/usr/x86_64-w64-mingw32/lib/libole32.a(d000123.o)\n", None),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for name, line, missing in cases:
                with self.subTest(case=name):
                    path = os.path.join(tmp, "zelvorine.map")
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(real.replace(head, head + line + "                              x.o (y)\n", 1))
                    out = run(sys.executable, NOTICES, "--map", path, "--build", WINDOWS_BUILD,
                              "--deps", DEPS, "--list")
                    if missing:
                        self.assertNotEqual(out.returncode, 0)
                        self.assertIn("no notice for", out.stderr)
                        self.assertIn(missing, out.stderr)
                    else:
                        self.assertEqual(out.returncode, 0, out.stderr)


class DebianPackage(unittest.TestCase):
    def field(self, name):
        out = run("dpkg-deb", "-f", deb_path(), name)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout.strip()

    def test_control_fields(self):
        for name, want in [("Package", "zelvorine"), ("Version", VERSION + "-1"),
                           ("Architecture", "amd64"), ("Section", "sound")]:
            with self.subTest(field=name):
                self.assertEqual(self.field(name), want)
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        # From the programs' real shared-library needs, plus FFmpeg, which they run.
        for lib in ["libc6", "libstdc++6", "libcurl4", "libre2-9", "libzip4", "libncursesw6",
                    "libsimdjson14", "libutf8proc2", "libssl3", "ffmpeg"]:
            with self.subTest(depends=lib):
                self.assertIn(lib, depends)
        self.assertGreater(int(self.field("Installed-Size")), 0)

    def test_files(self):
        out = run("dpkg-deb", "-c", deb_path())
        self.assertEqual(out.returncode, 0, out.stderr)
        files = {}
        for line in out.stdout.splitlines():
            mode, owner, _, _, _, path = line.split(None, 5)
            files[path.removeprefix(".")] = (mode, owner)
        regular = sorted(p for p, (mode, _) in files.items() if mode.startswith("-"))
        self.assertEqual(regular, [
            "/usr/bin/zelvorine", "/usr/bin/zelvorine-window",
            "/usr/share/applications/zelvorine.desktop",
            "/usr/share/doc/zelvorine/changelog.Debian.gz", "/usr/share/doc/zelvorine/copyright",
            "/usr/share/icons/hicolor/256x256/apps/zelvorine.png",
            "/usr/share/man/man1/zelvorine-window.1.gz", "/usr/share/man/man1/zelvorine.1.gz"])
        for path, (mode, owner) in files.items():
            with self.subTest(path=path):
                self.assertEqual(owner, "root/root")
                want = "-rwxr-xr-x" if path.startswith("/usr/bin/") or mode[0] == "d" else "-rw-r--r--"
                self.assertEqual(mode[1:], want[1:])

    def test_desktop_entry_and_copyright(self):
        with tempfile.TemporaryDirectory() as tmp:
            self.assertEqual(run("dpkg-deb", "-x", deb_path(), tmp).returncode, 0)
            entry = slurp(os.path.join(tmp, "usr/share/applications/zelvorine.desktop"))
            for line in ["Terminal=true", "Exec=zelvorine", "Icon=zelvorine",
                         "Name=ZELVORINE Music Archive"]:
                with self.subTest(line=line):
                    self.assertIn("\n" + line + "\n", entry)
            copyright = slurp(os.path.join(tmp, "usr/share/doc/zelvorine/copyright"))
            self.assertTrue(copyright.startswith(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))

    def test_lintian_reports_no_error(self):
        out = run("lintian", "--tag-display-limit", "0", deb_path())
        print("\n" + (out.stdout.strip() or "lintian: nothing to report"), file=sys.stderr)
        errors = [l for l in out.stdout.splitlines() if l.startswith("E:")]
        self.assertEqual(errors, [])
        self.assertIn(out.returncode, (0, 1), out.stderr)  # 1: warnings only

    def test_extracted_program_answers_its_status_route(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "root")
            self.assertEqual(run("dpkg-deb", "-x", deb_path(), root).returncode, 0)
            env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "data"), TMPDIR=tmp,
                       PATH="/usr/bin:/bin")
            # No terminal: the window host waits for the end of its input.
            program = subprocess.Popen([os.path.join(root, "usr/bin/zelvorine")],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, env=env)
            try:
                base = self.host_address(program.pid, os.path.join(root, "usr/bin/zelvorine-window"))
                self.assertRegex(base, r"^http://127\.0\.0\.1:[0-9]+/[0-9a-f]{48}$")
                with urllib.request.urlopen(base + "/status", timeout=10) as answer:
                    self.assertEqual(answer.status, 200)
                    status = json.loads(answer.read())
                self.assertIs(status["running"], False)
                program.stdin.close()  # the window closes
                self.assertEqual(program.wait(timeout=30), 0)
                self.assertEqual(program.stdout.read(), b"")
            finally:
                if program.poll() is None:
                    program.kill()
                    program.wait()
                program.stdout.close()

    def host_address(self, pid, host):
        """The address the program gave its window host, from the host's command line."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            for child in slurp(f"/proc/{pid}/task/{pid}/children").split():
                try:
                    argv = slurp(f"/proc/{child}/cmdline", binary=True).split(b"\0")
                except OSError:
                    continue
                if argv[0].decode() == host and len(argv) > 1:
                    return argv[1].decode()
            time.sleep(0.05)
        self.fail("the window host never started")


class Checksums(unittest.TestCase):
    def test_sums_cover_both_downloads(self):
        lines = slurp(os.path.join(DIST, "SHA256SUMS")).splitlines()
        names = [os.path.basename(zip_path()), os.path.basename(deb_path())]
        self.assertEqual([l.split("  ", 1)[1] for l in lines], names)
        for line in lines:
            digest, name = line.split("  ", 1)
            with self.subTest(name=name):
                with open(os.path.join(DIST, name), "rb") as f:
                    self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest)


if __name__ == "__main__":
    DIST, WINDOWS_BUILD, DEPS = (os.path.abspath(a) for a in sys.argv[1:4])
    VERSION = slurp(os.path.join(WINDOWS_BUILD, "VERSION")).strip()
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
