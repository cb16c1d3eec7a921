#!/usr/bin/python3
"""Checks a Windows program of this build as shipped: it imports only DLLs that every Windows 10 and
11 has, and it carries its manifest (asInvoker, per-monitor DPI, long paths, UTF-8) and a version
resource naming the product.

Usage: exe_test.py OBJDUMP PROGRAM.exe...
"""
import re
import subprocess
import sys
import unittest

# DLLs of Windows itself (and the API sets it resolves), never shipped beside a program.
SYSTEM_DLLS = {
    "advapi32.dll", "authz.dll", "bcrypt.dll", "comdlg32.dll", "crypt32.dll", "d3d9.dll", "d3d11.dll",
    "dwmapi.dll", "dwrite.dll", "dxgi.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll",
    "netapi32.dll", "ole32.dll", "oleaut32.dll", "secur32.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "userenv.dll", "uxtheme.dll", "version.dll", "winmm.dll", "ws2_32.dll", "wtsapi32.dll",
}
API_SET = re.compile(r"^api-ms-win-[a-z0-9-]+\.dll$")
MANIFEST = ['level="asInvoker"', ">PerMonitorV2<", "<longPathAware", ">true</longPathAware>",
            "<activeCodePage", ">UTF-8</activeCodePage>"]

OBJDUMP = None
PROGRAMS = []


class ShippedProgramTest(unittest.TestCase):
    def test_imports_only_system_dlls(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                headers = subprocess.run([OBJDUMP, "-p", program], check=True, capture_output=True,
                                         text=True).stdout
                dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
                self.assertIn("kernel32.dll", dlls)
                foreign = {d for d in dlls if d not in SYSTEM_DLLS and not API_SET.match(d)}
                self.assertEqual(foreign, set(), "imports DLLs that Windows does not have")

    def test_carries_manifest_and_version(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                data = open(program, "rb").read()
                # Looked for as bytes; a failure names what is missing, never the whole program.
                missing = [text for text in MANIFEST if text.encode() not in data]
                missing += [f"{text} (version resource)" for text in ("Kickvale updater", "ProductVersion", "1.1")
                            if text.encode("utf-16-le") not in data]
                self.assertEqual(missing, [])


if __name__ == "__main__":
    OBJDUMP = sys.argv.pop(1)
    while len(sys.argv) > 1 and sys.argv[1].endswith(".exe"):
        PROGRAMS.append(sys.argv.pop(1))
    unittest.main(verbosity=2)
