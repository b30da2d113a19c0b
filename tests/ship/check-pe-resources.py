#!/usr/bin/python3
"""Reads the version resource and the manifest back from a program (quelvix.exe, quelvix-probe.exe).

Usage: check-pe-resources.py EXE VERSION LICENSE
Fails on a missing or wrong field, a manifest that asks for elevation or
leaves out a Windows version, or one that opts into a code page.
"""
import os
import re
import sys

import pefile

exe, version, license_path = sys.argv[1:4]
copyright_line = next(l.strip() for l in open(license_path) if l.startswith("Copyright "))
pe = pefile.PE(exe)
failures = []

strings = {}
for info in getattr(pe, "FileInfo", []):
    for entry in info:
        if entry.Key == b"StringFileInfo":
            for table in entry.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
wanted = {
    "FileDescription": None,  # any non-empty text
    "FileVersion": version,
    "ProductVersion": version,
    "ProductName": "quelvix",
    "OriginalFilename": os.path.basename(exe),
    "InternalName": os.path.splitext(os.path.basename(exe))[0],
    "LegalCopyright": copyright_line,
}
for key, value in wanted.items():
    got = strings.get(key, "")
    print(f"{key}: {got}")
    if not got or (value is not None and got != value):
        failures.append(f"{key} is {got!r}, expected {value!r}")
fixed = pe.VS_FIXEDFILEINFO[0]
numbers = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16]
if ".".join(map(str, numbers)) != version:
    failures.append(f"the fixed file version is {numbers}, expected {version}")

manifest = None
for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    if kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]:
        data = kind.directory.entries[0].directory.entries[0].data.struct
        manifest = pe.get_data(data.OffsetToData, data.Size).decode("utf-8")
if manifest is None:
    failures.append("no manifest")
else:
    if not re.search(r'requestedExecutionLevel\s+level="asInvoker"', manifest):
        failures.append("the manifest does not run the program asInvoker")
    for name, guid in {
        "Windows 7": "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
        "Windows 8": "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",
        "Windows 8.1": "1f676c76-80e1-4239-95bb-83d0f6d0da78",
        "Windows 10 and 11": "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a",
    }.items():
        ok = f'<supportedOS Id="{{{guid}}}"/>' in manifest
        print(f"supportedOS {name}: {'yes' if ok else 'no'}")
        if not ok:
            failures.append(f"the manifest leaves out {name}")
    name = os.path.splitext(os.path.basename(exe))[0]
    if not re.search(r'<assemblyIdentity [^>]*name="%s"' % re.escape(name), manifest):
        failures.append(f"the manifest's assembly is not named {name}")
    if "activeCodePage" in manifest:
        failures.append("the manifest opts into a code page")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
