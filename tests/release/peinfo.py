#!/usr/bin/env python3
"""Reads back from a Windows executable what Windows and Explorer read: the subsystem, the version
resource, the icons and the manifest. Prints them as JSON:

    {"machine": 34404, "subsystem": 2, "version": {"fixed": {"file": "1.0.0.0", ...},
     "strings": {"ProductName": ...}}, "icons": [[16, 16, "bmp"], ...], "manifest": "..."}

A small reader of the PE format of our own (Microsoft's PE/COFF format description), so that the
test sees the file as the loader does, without any of the build's tools in between.
"""
import json
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class PE:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an executable (no MZ header)")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, nsections, _, _, _, optsize, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        if magic != 0x20B:
            raise ValueError("not a PE32+ (64-bit) image")
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        ndirs = struct.unpack_from("<I", data, opt + 108)[0]
        self.dirs = [struct.unpack_from("<II", data, opt + 112 + 8 * i) for i in range(ndirs)]
        self.sections = []
        for i in range(nsections):
            base = opt + optsize + 40 * i
            _, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, base)
            self.sections.append((vaddr, max(vsize, rawsize), rawptr))

    def offset(self, rva):
        for vaddr, size, rawptr in self.sections:
            if vaddr <= rva < vaddr + size:
                return rawptr + rva - vaddr
        raise ValueError(f"RVA {rva:#x} is in no section")

    def resources(self):
        """{type: {name: bytes}} of the first language of each resource."""
        rva, size = self.dirs[2] if len(self.dirs) > 2 else (0, 0)
        if not size:
            return {}
        root = self.offset(rva)

        def entries(at):
            named, ids = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                yield name, target

        out = {}
        for rtype, t in entries(root):
            for rname, n in entries(root + (t & 0x7FFFFFFF)):
                for _, leaf in entries(root + (n & 0x7FFFFFFF)):
                    drva, dsize = struct.unpack_from("<II", self.data, root + leaf)
                    start = self.offset(drva)
                    out.setdefault(rtype, {})[rname] = self.data[start:start + dsize]
                    break
        return out


def version_info(blob):
    """VS_VERSIONINFO: the fixed numbers and the strings of its string tables."""

    def node(at):
        length, vlength, vtype = struct.unpack_from("<HHH", blob, at)
        end = at + length
        key_at = at + 6
        key_end = key_at
        while blob[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = blob[key_at:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        vbytes = vlength * 2 if vtype == 1 else vlength
        value = blob[value_at:value_at + vbytes]
        children, child = [], (value_at + vbytes + 3) & ~3
        while child < end:
            c = node(child)
            children.append(c)
            child = (child + c["length"] + 3) & ~3
        return {"length": length, "key": key, "type": vtype, "value": value, "children": children}

    top = node(0)
    if top["key"] != "VS_VERSION_INFO":
        raise ValueError("no VS_VERSION_INFO")
    f = struct.unpack_from("<13I", top["value"])
    if f[0] != 0xFEEF04BD:
        raise ValueError("no VS_FIXEDFILEINFO signature")
    dotted = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    info = {"fixed": {"file": dotted(f[2], f[3]), "product": dotted(f[4], f[5]),
                      "os": f[8], "type": f[9]},
            "strings": {}, "tables": []}
    for child in top["children"]:
        if child["key"] == "StringFileInfo":
            for table in child["children"]:
                info["tables"].append(table["key"])
                for s in table["children"]:
                    text = s["value"].decode("utf-16-le").rstrip("\0")
                    info["strings"][s["key"]] = text
    return info


def icons(res):
    """(width, height, format) of each image of the first icon group, in its order."""
    groups = res.get(RT_GROUP_ICON, {})
    if not groups:
        return []
    group = groups[min(groups)]
    count = struct.unpack_from("<HHH", group, 0)[2]
    out = []
    for i in range(count):
        w, h, _, _, _, _, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        image = res.get(RT_ICON, {}).get(icon_id, b"")
        if image[:8] == b"\x89PNG\r\n\x1a\n":
            iw, ih = struct.unpack_from(">II", image, 16)
            kind = "png"
        else:
            iw, ih2 = struct.unpack_from("<ii", image, 4)
            ih, kind = ih2 // 2, "bmp"  # the height of an icon's bitmap counts its mask too
        # The directory's 0 means 256.
        if (w or 256, h or 256) != (iw, ih):
            raise ValueError(f"icon {icon_id}: directory says {w}x{h}, image is {iw}x{ih}")
        out.append([iw, ih, kind])
    return out


def main():
    pe = PE(open(sys.argv[1], "rb").read())
    res = pe.resources()
    versions = res.get(RT_VERSION, {})
    manifests = res.get(RT_MANIFEST, {})
    print(json.dumps({
        "machine": pe.machine,
        "subsystem": pe.subsystem,
        "version": version_info(versions[min(versions)]) if versions else None,
        "icons": icons(res),
        "manifestIds": sorted(manifests),
        "manifest": manifests[min(manifests)].decode("utf-8") if manifests else None,
    }, ensure_ascii=False, indent=1))


if __name__ == "__main__":
    main()
