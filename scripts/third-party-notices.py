#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt for the Windows executable: for each library linked into it, its
name, its version and its licence texts in full.

Which libraries are in the executable is read from the linker's map (every archive the linker took
a member from), not from a list kept by hand, so a library added to the link without a notice
below stops the release instead of shipping without its licence. The header-only libraries the
program compiles in are listed explicitly.

The licence texts are Debian's own: the copyright file of the package the library comes from
(/usr/share/doc/PACKAGE/copyright, the same file the source package the Windows build was made
from carries), followed by every licence in /usr/share/common-licenses that such a file names
instead of quoting.

    third-party-notices.py --map zelvorine.map --deps PREFIX --out FILE
    third-party-notices.py --map zelvorine.map --deps PREFIX --list
"""
import argparse
import os
import re
import subprocess
import sys

DOC = "/usr/share/doc"
COMMON = "/usr/share/common-licenses"

# One entry per library in the executable. `archives`: the file names of its static archives and
# start-up objects; `pc`: its pkg-config module in the Windows dependencies' prefix, which gives the
# version that was built; otherwise the version is that of the Debian package.
LIBRARIES = [
    {"name": "Boost (Asio, Beast)", "package": "libboost1.74-dev", "headers": True,
     # Boost's copyright file covers all of Boost (2 MB); the program compiles in Asio and Beast.
     "only": ("libs/asio/", "libs/beast/")},
    {"name": "JSON for Modern C++ (nlohmann/json)", "package": "nlohmann-json3-dev",
     "headers": True},
    {"name": "RE2", "package": "libre2-dev", "pc": "re2", "archives": ["libre2.a"]},
    {"name": "utf8proc", "package": "libutf8proc-dev", "pc": "libutf8proc",
     "archives": ["libutf8proc.a"]},
    {"name": "simdjson", "package": "libsimdjson-dev", "pc": "simdjson",
     "archives": ["libsimdjson.a"]},
    {"name": "libzip", "package": "libzip-dev", "pc": "libzip", "archives": ["libzip.a"]},
    {"name": "zlib", "package": "libz-mingw-w64-dev", "archives": ["libz.a"]},
    {"name": "mingw-w64 runtime (CRT, winpthreads)", "package": "mingw-w64-x86-64-dev",
     "archives": ["crt2.o", "libmingw32.a", "libmingwex.a", "libmsvcrt.a", "libmoldname.a",
                  "libwinpthread.a", "libpthread.a", "libuuid.a"]},
    {"name": "GCC runtime libraries (libstdc++, libgcc)",
     "package": "gcc-mingw-w64-x86-64-posix-runtime",
     "archives": ["libstdc++.a", "libgcc.a", "libgcc_eh.a", "libssp.a", "libssp_nonshared.a",
                  "crtbegin.o", "crtend.o"]},
]

# Import libraries of DLLs that are part of Windows itself: the executable calls into the system,
# no code of these is in it.
WINDOWS_DLLS = {
    "kernel32", "user32", "advapi32", "shell32", "ws2_32", "mswsock", "winhttp", "bcrypt",
    "crypt32", "ole32", "oleaut32", "ntdll", "gdi32", "comctl32", "comdlg32", "shlwapi",
    "version", "iphlpapi", "secur32", "userenv", "dbghelp", "psapi", "rpcrt4", "ucrtbase",
}


def linked_files(map_path, build_dir):
    """The archives and objects the linker took code from, by file name; our own are left out."""
    text = open(map_path, encoding="utf-8", errors="replace").read()
    used = set()
    # "Archive member included to satisfy reference by file (symbol)": one line per member taken,
    # "ARCHIVE(MEMBER)" at the start of the line.
    section = text.split("\nAllocating common symbols", 1)[0]
    section = section.split("\nDiscarded input sections", 1)[0]
    for m in re.finditer(r"^(\S+\.a)\(", section, re.M):
        used.add(m.group(1))
    # Objects given to the linker directly (start-up files and ours).
    for m in re.finditer(r"^LOAD (\S+\.o(?:bj)?)$", text, re.M):
        used.add(m.group(1))
    ours = os.path.realpath(build_dir)
    names = set()
    for path in used:
        full = os.path.realpath(os.path.join(build_dir, path))
        if full.startswith(ours + os.sep) or not os.path.isabs(path):
            continue  # our own libraries and objects
        names.add(os.path.basename(path))
    return names


def classify(names):
    """Maps each linked file to its library; returns (libraries in use, files with no notice)."""
    by_file = {a: lib["name"] for lib in LIBRARIES for a in lib.get("archives", [])}
    in_use, unknown = set(), []
    for name in sorted(names):
        if name in by_file:
            in_use.add(by_file[name])
        elif re.fullmatch(r"lib(.+)\.a", name) and re.fullmatch(r"lib(.+)\.a", name).group(1) in WINDOWS_DLLS:
            continue
        else:
            unknown.append(name)
    return in_use, unknown


def package_version(package):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                         capture_output=True, text=True)
    if out.returncode != 0 or not out.stdout:
        sys.exit(f"third-party-notices: Debian package {package} is not installed")
    return out.stdout


def upstream(debian_version):
    v = debian_version.split(":", 1)[-1]
    return re.match(r"[0-9][0-9A-Za-z.~]*?(?=[+~-]|$)", v).group(0)


def pc_version(deps, module):
    env = dict(os.environ, PKG_CONFIG_LIBDIR=os.path.join(deps, "lib", "pkgconfig"),
               PKG_CONFIG_PATH="")
    out = subprocess.run(["pkg-config", "--modversion", module], env=env,
                         capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"third-party-notices: pkg-config knows no {module} in {deps}")
    return out.stdout.strip()


def paragraphs(text):
    return [p for p in re.split(r"\n[ \t]*\n", text.strip("\n")) if p.strip()]


def only_parts(text, prefixes):
    """Of a machine-readable copyright file: the header, the paragraphs for "*" and for files
    under `prefixes`, and the licence texts those name."""
    paras = paragraphs(text)
    kept, licences = [paras[0]], set()
    for p in paras[1:]:
        files = re.match(r"Files:(.*?)(?=\n\S|\Z)", p, re.S)
        if not files:
            continue
        tokens = files.group(1).split()
        if tokens == ["*"] or any(t.startswith(prefixes) for t in tokens):
            kept.append(p)
            m = re.search(r"^License:[ \t]*(.+)$", p, re.M)
            if m:
                licences.update(re.split(r"\s+(?:and|or|AND|OR)\s+", m.group(1).strip()))
    for p in paras[1:]:
        m = re.match(r"License:[ \t]*(\S.*)$", p.split("\n", 1)[0])
        if not p.startswith("Files:") and m and m.group(1).strip() in licences:
            kept.append(p)
    return "\n\n".join(kept) + "\n"


def notices(deps, in_use):
    sections, common = [], []
    for lib in LIBRARIES:
        if not lib.get("headers") and lib["name"] not in in_use:
            continue
        deb = package_version(lib["package"])
        version = pc_version(deps, lib["pc"]) if "pc" in lib else upstream(deb)
        path = os.path.join(DOC, lib["package"], "copyright")
        text = open(path, encoding="utf-8").read()
        if "only" in lib:
            text = only_parts(text, lib["only"])
        for name in re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+-]*[A-Za-z0-9+])", text):
            path = os.path.join(COMMON, name)
            # "GPL" is a link to "GPL-3": one text, once.
            if os.path.exists(path) and all(not os.path.samefile(path, os.path.join(COMMON, c))
                                            for c in common):
                common.append(name)
        how = "header files, compiled in" if lib.get("headers") else "linked statically"
        sections.append(
            f"{lib['name']} {version}\n"
            f"({how}; licence from Debian's package {lib['package']} {deb})\n\n{text.rstrip()}\n")
    for name in common:
        text = open(os.path.join(COMMON, name), encoding="utf-8").read()
        sections.append(f"{COMMON}/{name}\n(the licence text named above)\n\n{text.rstrip()}\n")
    rule = "=" * 78
    head = ("ZELVORINE Music Archive for Windows contains the following libraries. Each is listed\n"
            "with its version and its licence texts in full.\n")
    return head + "".join(f"\n{rule}\n{s}" for s in sections)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--map", required=True, help="the linker map of zelvorine.exe")
    ap.add_argument("--deps", required=True, help="the Windows dependencies' prefix")
    ap.add_argument("--build", help="the build folder (default: the map's folder)")
    ap.add_argument("--out")
    ap.add_argument("--list", action="store_true", help="print the libraries in use and stop")
    args = ap.parse_args()
    build = args.build or os.path.dirname(os.path.abspath(args.map))
    in_use, unknown = classify(linked_files(args.map, build))
    if unknown:
        sys.exit("third-party-notices: no notice for what the executable links: " +
                 ", ".join(unknown) + "\n(add the library to LIBRARIES in " + sys.argv[0] + ")")
    if args.list:
        for lib in LIBRARIES:
            if lib.get("headers") or lib["name"] in in_use:
                print(lib["name"])
        return
    text = notices(args.deps, in_use)
    with open(args.out, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
