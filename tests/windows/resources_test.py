#!/usr/bin/python3
"""Reads the resources back from the built Windows executable (LUMORA_EXE, default
build-windows/lumora.exe): version block, icon group, manifest, subsystem."""
import os
import struct
import unittest
import xml.etree.ElementTree as ET

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = os.environ.get("LUMORA_EXE", os.path.join(HERE, "..", "..", "build-windows", "lumora.exe"))
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def resources(pe):
    """{type: {name: {language: bytes}}} of the executable's resource section."""
    out = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in rtype.directory.entries:
            for lang in name.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                out.setdefault(rtype.id, {}).setdefault(name.id, {})[lang.id] = data
    return out


def png_size_and_kind(data):
    """Width, height, bit depth and colour type of a PNG's IHDR."""
    assert data[:8] == PNG_MAGIC
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    return width, height, depth, colour


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)
        cls.res = resources(cls.pe)

    def test_gui_subsystem_without_console(self):
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(self.pe.OPTIONAL_HEADER.SizeOfStackReserve, 1024 * 1024)

    def test_version_block(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00000004, 0x00070000))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00000004, 0x00070000))
        self.assertEqual(fixed.FileFlagsMask, 0x3F)
        self.assertEqual(fixed.FileFlags, 0)
        self.assertEqual(fixed.FileOS, 0x40004)
        self.assertEqual(fixed.FileType, 1)  # VFT_APP
        self.assertEqual(fixed.FileSubtype, 0)
        tables, translations = [], []
        for info in self.pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                tables = info.StringTable
            elif info.Key == b"VarFileInfo":
                translations = [v for var in info.Var for v in var.entry.values()]
        self.assertEqual([t.LangID for t in tables], [b"000004b0"])
        self.assertEqual(
            tables[0].entries,
            {b"CompanyName": b"hollowfen", b"FileDescription": b"lumora", b"FileVersion": b"0.4.7",
             b"ProductName": b"lumora", b"ProductVersion": b"0.4.7"})
        self.assertEqual(translations, ["0x0000 0x04b0"])

    def test_icon_group_32512_holds_six_png_images_in_order(self):
        groups = self.res[RT_GROUP_ICON]
        self.assertEqual(list(groups), [32512])
        self.assertEqual(list(groups[32512]), [1033])
        group = groups[32512][1033]
        reserved, kind, count = struct.unpack("<HHH", group[:6])
        self.assertEqual((reserved, kind, count), (0, 1, 6))
        icons = self.res[RT_ICON]
        sizes = []
        for i in range(count):
            w, h, _colours, _r, _planes, bits, size, icon_id = struct.unpack("<BBBBHHIH", group[6 + 14 * i:20 + 14 * i])
            image = icons[icon_id][1033]
            self.assertEqual(len(image), size)
            pw, ph, depth, colour = png_size_and_kind(image)
            self.assertEqual((depth, colour), (8, 6), "32-bit RGBA PNG")  # colour type 6: RGB + alpha
            self.assertEqual(bits, 32)
            self.assertEqual((w or 256, h or 256), (pw, ph))  # 0 stands for 256 in the directory
            sizes.append(pw)
        self.assertEqual(sizes, [32, 16, 24, 48, 64, 256])

    def test_manifest_has_only_the_common_controls_dependency(self):
        self.assertEqual(list(self.res[RT_MANIFEST]), [1])
        text = next(iter(self.res[RT_MANIFEST][1].values())).decode("utf-8")
        ns = {"a": "urn:schemas-microsoft-com:asm.v1"}
        root = ET.fromstring(text)
        self.assertEqual([c.tag for c in root], ["{urn:schemas-microsoft-com:asm.v1}dependency"])
        identities = root.findall("a:dependency/a:dependentAssembly/a:assemblyIdentity", ns)
        self.assertEqual(len(identities), 1)
        self.assertEqual(identities[0].attrib, {
            "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
            "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"})
        for absent in ("trustInfo", "requestedExecutionLevel", "dpiAware", "dpiAwareness", "application"):
            self.assertNotIn(absent, text)


if __name__ == "__main__":
    unittest.main()
