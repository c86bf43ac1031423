#!/usr/bin/env python3
"""No mutable variable of static storage in the folders whose units take the search as a parameter.

    mutable_statics.py NM OBJECTS

OBJECTS is the library's object files separated by ';' (CMake's $<TARGET_OBJECTS:...>). Of those
that were compiled from a folder of FOLDERS, nm lists every variable with its section: one in a
writable data section (.data, .bss and their -fdata-sections forms, .data.rel and .data.rel.local
for pointers, thread-local .tdata and .tbss, common symbols) is a mutable variable of static
storage, whether a global, a file static or a function's static, and each is printed with its
object file; any such variable fails the check.

Not counted: constants, which live in .rodata or in .data.rel.ro (read-only once relocated, where
a constant object with a vtable lives); the compiler's own symbols (the personality routine's
reference, a sanitizer's descriptors of the globals it guards); and the variables that
TEST_SWITCHES names, switches that exist only for the tests, each with its reason. A constant
computed at run time is written once into .bss and counts like any variable (a constexpr one is
computed by the compiler).

A search keeps what it changes in its own values (core/search.h), so that two searches never
share a variable; this check keeps a unit from going back to a file static.
"""

import os
import subprocess
import sys

# The folders whose object files may hold no mutable static; the driver joins the list once its
# units keep their state in the search too.
FOLDERS = ["src/output", "src/engines", "src/pattern"]

# Variables flipped only by tests, by their demangled names: {"name": "why the tests flip it"}.
TEST_SWITCHES = {
    "sg_max_buffer": "the plain engines' largest buffer, lowered to test a record too long for memory",
    "force_wide_engines": "sends every coded pattern to the wide engines, to hold them against the one-word ones",
    "regex_allocate": "the regular-expression parser's allocator, replaced to test its failure path",
    "lit_wide": "cleared to reach the literal filter's narrow vector loops",
    "prefilter_enabled": "the engines with and without the prefilter, held against each other",
    "mapped_threshold": "small files mapped, to test the mapped input on them",
    "mapped_window": "small windows of a mapped file, to test its window edges",
    "mapped_test_hook": "cuts a mapped file at a given window, to test a file that shrinks",
}

WRITABLE = (".data", ".bss", ".tdata", ".tbss", "*COM*")
READ_ONLY = (".data.rel.ro",)
# Made by the compiler or a sanitizer, not declared by the source.
COMPILER_PREFIXES = ("DW.ref.", "__asan", "___asan", "__odr_asan", "__ubsan", "__sancov", ".L")


def writable(section):
    if any(section == s or section.startswith(s + ".") for s in READ_ONLY):
        return False
    return any(section == s or section.startswith(s + ".") for s in WRITABLE)


def folder_of(path):
    normal = path.replace(os.sep, "/")
    for folder in FOLDERS:
        if "/" + folder + "/" in normal:
            return folder
    return None


def offenders(nm, path):
    listing = subprocess.run([nm, "--defined-only", "-C", "-f", "sysv", path], check=True,
                             capture_output=True, text=True).stdout
    found = []
    for line in listing.splitlines():
        fields = line.rsplit("|", 6)
        if len(fields) != 7 or fields[3].strip() not in ("OBJECT", "TLS"):
            continue
        name, size, section = fields[0].strip(), fields[4].strip(), fields[6].strip()
        if not writable(section) or name.startswith(COMPILER_PREFIXES):
            continue
        if name.removeprefix("guard variable for ") in TEST_SWITCHES:
            continue
        found.append(f"{name} ({section}, {int(size or '0', 16)} bytes)")
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    nm, objects = sys.argv[1], [p for p in sys.argv[2].split(";") if p]
    checked = {folder: 0 for folder in FOLDERS}
    failures = []
    for path in sorted(objects):
        folder = folder_of(path)
        if folder is None:
            continue
        checked[folder] += 1
        for what in offenders(nm, path):
            failures.append(f"{path[path.index(folder):]}: {what}")
    missing = [folder for folder, n in checked.items() if n == 0]
    for folder in missing:
        print(f"no object file of {folder} among the objects given")
    for line in failures:
        print(line)
    if failures:
        print(f"{len(failures)} mutable variable(s) of static storage in {', '.join(FOLDERS)}: "
              "keep them in the search's values (core/search.h)")
    if failures or missing:
        return 1
    print(f"no mutable variable of static storage in {sum(checked.values())} object files of "
          f"{', '.join(FOLDERS)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
