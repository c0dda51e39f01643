"""Writes the module definition of the display kernel double: every export of Wine's gdi32
forwarded to a renamed copy of it, except the entry points the double answers itself, and
the definition of an import library for that copy.

    forwarders.py GDI32 COPY_NAME DEF IMPORT_DEF [--stdcall]

GDI32 is Wine's own gdi32.dll of the build's bitness; COPY_NAME the module name the copy
gets beside the program (without .dll). --stdcall: 32-bit names, whose functions the
linker knows by their decorated names.
"""
import struct
import sys

OWN = {  # name: bytes of arguments, for the 32-bit decoration
    "D3DKMTOpenAdapterFromDeviceName": 4,
    "D3DKMTCloseAdapter": 4,
    "D3DKMTQueryStatistics": 4,
}
# The one function the double imports from the copy directly.
IMPORTED = ("GdiFlush", 0)


def export_names(path):
    """The named exports of a PE file, read from its export directory."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path} is not a PE file")
    sections, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    directories = optional + (96 if magic == 0x10B else 112)
    export_rva, _ = struct.unpack_from("<II", data, directories)
    table = []
    for i in range(sections):
        s = optional + optional_size + 40 * i
        virtual_size, va, raw_size, raw = struct.unpack_from("<IIII", data, s + 8)
        table.append((va, max(virtual_size, raw_size), raw))

    def offset(rva):
        for va, size, raw in table:
            if va <= rva < va + size:
                return rva - va + raw
        raise ValueError(f"{path}: address {rva:#x} lies in no section")

    d = offset(export_rva)
    count, names_rva = struct.unpack_from("<I4xI", data, d + 24)
    names = []
    for i in range(count):
        rva, = struct.unpack_from("<I", data, offset(names_rva) + 4 * i)
        start = offset(rva)
        names.append(data[start:data.index(b"\0", start)].decode("ascii"))
    return names


def main(argv):
    stdcall = "--stdcall" in argv
    gdi32, copy, def_path, import_def = [a for a in argv if a != "--stdcall"]
    names = export_names(gdi32)
    missing = sorted((set(OWN) | {IMPORTED[0]}) - set(names))
    if missing:
        raise SystemExit(f"{gdi32} does not export {', '.join(missing)}")
    with open(def_path, "w") as f:
        f.write("LIBRARY gdi32.dll\nEXPORTS\n")
        for name in names:
            if name in OWN:
                f.write(f"  {name} = {name}@{OWN[name]}\n" if stdcall else f"  {name}\n")
            else:
                f.write(f"  {name} = {copy}.{name}\n")
    with open(import_def, "w") as f:
        name, size = IMPORTED
        f.write(f"LIBRARY {copy}.dll\nEXPORTS\n  {name}@{size}\n" if stdcall else
                f"LIBRARY {copy}.dll\nEXPORTS\n  {name}\n")


if __name__ == "__main__":
    main(sys.argv[1:])
