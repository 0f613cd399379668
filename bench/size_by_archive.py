#!/usr/bin/env python3
"""Bytes of a static executable per library, from the GNU linker's map file.

    size_by_archive.py MAP_FILE

The router builds write build/static-<arch>/velbo/velbo.map beside the executable. Sums the
sizes of the input sections the link kept in the sections that take room in the stripped
file (code, read-only data, data, exception tables; not .bss, symbols or debug information),
per archive: glibc (libc.a), libstdc++ (libstdc++.a and libsupc++), libcurl, mbedTLS (its
three archives), zlib, libgcc and the unwinder, velbo's own code (its libraries and the
link-time optimized objects), and the rest. Alignment padding is counted apart. The total is
a little below the stripped size: the ELF and program headers and the section table are not
in the map.
"""
import collections
import os
import re
import sys

# Output sections that take no room in the stripped file.
NOT_IN_FILE = re.compile(r"^\.(bss|sbss|scommon|tbss|comment|debug|stab|gnu\.warning|note\.stapsdt)|^/DISCARD/")
INPUT = re.compile(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
OUTPUT = re.compile(r"^(\S+)(\s+0x[0-9a-f]+\s+0x[0-9a-f]+)?")

GROUPS = [
    ("glibc", re.compile(r"/lib(c|m|pthread|resolv|dl|rt)\.a\(|/crt[1in]\.o|/crt[1in]\.o$")),
    ("libstdc++", re.compile(r"/lib(stdc\+\+|supc\+\+)\.a\(")),
    ("libcurl", re.compile(r"/libcurl\.a\(")),
    ("mbedTLS", re.compile(r"/libmbed(tls|x509|crypto)\.a\(")),
    ("wolfSSL", re.compile(r"/libwolfssl\.a\(")),
    ("zlib", re.compile(r"/libz\.a\(")),
    ("libgcc, unwinder", re.compile(r"/libgcc(_eh)?\.a\(|/crt(begin|end)\S*\.o")),
    ("velbo", re.compile(r"ltrans|/lib(base|tesma|net|json|dnspod|velbo_core)\.a\(|CMakeFiles/velbo")),
]


def group_of(source):
    for name, pattern in GROUPS:
        if pattern.search(source):
            return name
    return "other (" + os.path.basename(source.split("(")[0]) + ")"


def main():
    sizes = collections.Counter()
    in_map = False
    output = None
    pending = None  # an input section name on a line of its own
    with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("Linker script and memory map"):
                in_map = True
                continue
            if not in_map or not line:
                continue
            if not line.startswith(" "):
                m = OUTPUT.match(line)
                output = m.group(1) if m else None
                pending = None
                continue
            if output is None or NOT_IN_FILE.match(output):
                continue
            if line.startswith(" *fill*"):
                parts = line.split()
                if len(parts) >= 3:
                    sizes["padding"] += int(parts[2], 16)
                continue
            m = INPUT.match(line)
            if m and (m.group(1) or pending):
                name = m.group(1) or pending
                pending = None
                size = int(m.group(3), 16)
                if size and not name.startswith("*("):
                    sizes[group_of(m.group(4))] += size
                continue
            stripped = line.strip()
            if line.startswith(" ") and not line.startswith("  ") and " " not in stripped:
                pending = stripped
            else:
                pending = None
    total = sum(sizes.values())
    print("| part | bytes | share |")
    print("|---|---|---|")
    for name, size in sizes.most_common():
        print("| %s | %s | %.1f %% |" % (name, format(size, ","), 100.0 * size / total))
    print("| total | %s | |" % format(total, ","))


if __name__ == "__main__":
    main()
