#!/usr/bin/python3
"""The driver in real firmware: boots OVMF in QEMU and judges the serial report.

Usage: OvmfSmoke.py --qemu QEMU --code OVMF_CODE.fd --vars OVMF_VARS.fd --loader fwload.efi
                    --board-volume DemoBoard.fv --probe-volume ProbeBoard.fv
                    --strings DriverStrings.hpk --catalogue DriverStrings.tsv
                    --setup-data SetupData.bin --log SERIAL.log
                    --compressed EfiCompressed.bin --plain EfiPlain.bin [--limit SECONDS]

QEMU runs headless under TCG with OVMF's code read-only, a fresh copy of its variable store and a
read-only FAT boot disk made from a folder (QEMU's fat: drive) holding the loader, the two volumes
and a startup.nsh that runs `fwload.efi -decompress EfiComp.bin DemoBoard.fv ProbeBoard.fv`, then
powers off. The loader first has OVMF's own EFI Decompress read a stream of our encoder (an
independent decoder of the same format: the platform's decoder and our encoder share one reading
of it), then hands each volume to the DXE services, so the driver starts from a real firmware
volume, and the probe's copy of the driver reports what it found. Pass or fail comes from that
report alone; the time limit only stops a machine that hangs.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid
import zlib

ANSI = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]")
BOARD_DRIVER_FILE = "5a3c7e21-4b8f-4e0d-9c61-2f7bd418a93e"
HII_PACKAGE_LIST_PROTOCOL = "6a1ee763-d47a-43b4-aabe-ef1de2ab56fc"
LOADED_IMAGE_PROTOCOL = "5b1b31a1-9562-11d2-8e3f-00a0c969723b"
SUCCESS = "0x0"


def run_machine(args, work):
    disk = os.path.join(work, "disk")
    os.mkdir(disk)
    for path, name in ((args.loader, "fwload.efi"), (args.board_volume, "DemoBoard.fv"),
                       (args.probe_volume, "ProbeBoard.fv"), (args.compressed, "EfiComp.bin")):
        shutil.copyfile(path, os.path.join(disk, name))
    with open(os.path.join(disk, "startup.nsh"), "w", newline="\r\n") as f:
        f.write("fs0:\nfwload.efi -decompress EfiComp.bin DemoBoard.fv ProbeBoard.fv\nreset -s\n")
    variables = os.path.join(work, "OVMF_VARS.fd")
    shutil.copyfile(args.vars, variables)
    command = [
        args.qemu, "-machine", "q35", "-accel", "tcg", "-m", "512", "-nodefaults", "-vga", "std",
        "-display", "none", "-no-reboot", "-monitor", "none", "-serial", "file:" + args.log,
        "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + args.code,
        "-drive", "if=pflash,format=raw,unit=1,file=" + variables,
        "-drive", "if=none,id=boot,format=raw,readonly=on,file=fat:" + disk,
        "-device", "virtio-blk-pci,drive=boot",
    ]
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=args.limit)
    except subprocess.TimeoutExpired:
        return f"QEMU did not power off within {args.limit} s"
    if result.returncode != 0:
        return f"QEMU exited with {result.returncode}: {result.stderr.strip()}"
    return None


def report_lines(log):
    with open(log, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    text = ANSI.sub("", text).replace("\r", "")
    return [line.strip() for line in text.split("\n") if line.strip()]


def catalogue_string(path, string_id, language):
    with open(path, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        column = header.index(language)
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if int(fields[0], 16) == string_id:
                return fields[column]
    raise KeyError(string_id)


class Judge:
    def __init__(self, lines):
        self.lines = lines
        self.failures = []

    def check(self, what, ok):
        print(("ok      " if ok else "FAILED  ") + what)
        if not ok:
            self.failures.append(what)

    def value(self, prefix):
        """The rest of the first line that starts with prefix, or None."""
        for line in self.lines:
            if line.startswith(prefix):
                return line[len(prefix):].strip()
        return None

    def section(self, start, end):
        """The lines from the first that starts with start up to the next that starts with end."""
        out, inside = [], False
        for line in self.lines:
            if line.startswith(start):
                inside = True
            elif inside and line.startswith(end):
                break
            if inside:
                out.append(line)
        return out


def judge(args, lines):
    j = Judge(lines)
    with open(args.plain, "rb") as f:
        plain = f.read()
    j.check("loader: the compressed fixture is read from the boot disk",
            (j.value("loader: compressed EfiComp.bin") or "").startswith(SUCCESS + ","))
    decoded = re.match(r"(\w+), (\d+) bytes, crc32 (\w+)$", j.value("loader: decompress") or "")
    j.check("OVMF's EFI Decompress decodes our encoder's stream", decoded is not None and decoded.group(1) == SUCCESS)
    j.check(f"... to the {len(plain)} bytes packed, with their CRC-32", decoded is not None
            and int(decoded.group(2)) == len(plain) and int(decoded.group(3), 16) == zlib.crc32(plain))
    board = j.section("loader: volume DemoBoard.fv", "loader: volume ")
    probe = j.section("loader: volume ProbeBoard.fv", "loader: done")
    for name, part in (("board volume", board), ("probe volume", probe)):
        part = Judge(part)
        j.check(f"{name}: read from the boot disk", (part.value("loader: read") or "").startswith(SUCCESS + ","))
        j.check(f"{name}: ProcessFirmwareVolume succeeds", part.value("loader: process") == SUCCESS)
        j.check(f"{name}: Dispatch succeeds", part.value("loader: dispatch") == SUCCESS)
        j.check(f"{name}: the driver's file started and stayed resident",
                part.value("loader: resident ") == BOARD_DRIVER_FILE and part.value("loader: resident images") == "1")
        image = part.value("loader: image size") or ""
        j.check(f"{name}: the image has its package list and its Unload",
                f"package list {SUCCESS}," in image and image.endswith("unload set"))
        j.check(f"{name}: Unload (the driver's teardown) succeeds", part.value("loader: unload") == SUCCESS)

    with open(args.strings, "rb") as f:
        hpk = f.read()
    list_guid = str(uuid.UUID(bytes_le=hpk[:16]))
    list_length = struct.unpack_from("<I", hpk, 16)[0]
    j.check("probe: the driver's entry succeeds", j.value("probe: entry") == SUCCESS)
    j.check("probe: the image handle carries the package list", j.value("probe: package list") == SUCCESS)
    j.check("probe: it is the driver's own list (the image's HII resource)",
            list_guid in lines_with(lines, "probe: package list "))
    j.check("probe: the whole list with a string package per language",
            f"probe: package list {list_length} bytes, string packages 9" in lines)
    j.check("probe: the driver registered its strings", j.value("probe: driver strings handle") == "set")
    title = catalogue_string(args.catalogue, 3, "en-US")
    version = catalogue_string(args.catalogue, 4, "fr-FR")
    j.check("probe: the title string in English", f'probe: string 3 "{title}"' in lines)
    j.check("probe: the version string in French", f'probe: string fr-FR 4 "{version}"' in lines)

    setup = j.value("probe: setup data") or ""
    setup_size = os.path.getsize(args.setup_data)
    match = re.match(r"(\d+) bytes, pages (\d+), variables (\d+)", setup)
    j.check("probe: the setup data from the driver's firmware file",
            match is not None and int(match.group(1)) == setup_size and int(match.group(2)) > 0)
    static_pages = int(match.group(2)) if match else 0
    protocols = lines_with(lines, "probe: image protocol ")
    j.check("probe: the image handle has Loaded Image and the package list",
            LOADED_IMAGE_PROTOCOL in protocols and HII_PACKAGE_LIST_PROTOCOL in protocols)

    j.check("probe: the post manager is installed at boot phase 0",
            j.value("probe: post manager") == SUCCESS + ", phase 0")
    j.check("probe: the driver's start installed the post-key protocol", j.value("probe: post-key protocol") == SUCCESS)
    j.check("probe: all five console protocols are watched",
            (j.value("probe: consoles watched") or "").startswith("5,"))
    supported = (j.value("probe: os indications supported") or "").split(", ")
    j.check("probe: the OS is told the firmware can boot to its setup",
            len(supported) == 2 and supported[0] == SUCCESS and int(supported[1], 16) & 1 == 1)

    j.check("probe: the full parse succeeds", j.value("probe: parse") == SUCCESS)
    pages = int(j.value("probe: pages") or 0)
    j.check("probe: the parse adds the firmware's pages to the setup data's", pages > static_pages)
    titled = [line for line in lines if re.match(r'probe: title \d+ "[^"]+"$', line)]
    j.check("probe: every page of another driver has its title from that driver's strings",
            len(titled) == pages - static_pages)
    formsets = re.findall(r"probe: formset class (setup|other) pages (\d+)", "\n".join(lines))
    setup_formsets = [int(n) for kind, n in formsets if kind == "setup"]
    j.check("probe: the firmware has formsets of the setup class", len(setup_formsets) > 0)
    j.check("probe: the engine made pages of every setup-class formset", all(n > 0 for n in setup_formsets))
    j.check("probe: pages of other classes are not made", all(int(n) == 0 for kind, n in formsets if kind == "other"))
    kit = re.search(r"probe: kit centre (\w+) outside (\w+) corner (\w+) stroke (\w+) covered (\d+)", "\n".join(lines))
    j.check("probe: the graphics kit fills inside a shape and leaves outside it", kit is not None
            and int(kit.group(1), 16) == 0xFFFFFFFF and int(kit.group(2), 16) == 0)
    j.check("probe: the kit's rounded corner is left uncovered and its stroke is solid on the line", kit is not None
            and int(kit.group(3), 16) == 0 and int(kit.group(4), 16) == 0xFFFFFFFF)
    # 300 × 190 less the corners outside their quarter circles, and the stroke (about 38√2 × 2).
    area = 300 * 190 - 4 * (400 - 3.14159265 * 100)
    j.check("probe: the kit covers the round rectangle's area", kit is not None
            and abs(int(kit.group(5)) / 255 - area - 100) < 60)
    png = re.search(r"probe: png (\d+) size (\d+)x(\d+) pixels (\w+) (\w+) (\w+) (\w+) damaged (\d+)",
                    "\n".join(lines))
    j.check("probe: libpng and zlib decode a PNG into premultiplied pixels", png is not None
            and png.group(1, 2, 3) == ("0", "2", "2")
            and [int(png.group(i), 16) for i in range(4, 8)] == [0xFFFF0000, 0x80000080, 0, 0xFFFFFFFF])
    # PngResult::Corrupt: libpng's error left through the kit's jump.
    j.check("probe: a PNG with a bad CRC is refused through libpng's error jump",
            png is not None and png.group(8) == "3")
    bmp = re.search(r"probe: bmp (\w+) size (\d+)x(\d+) pixels (\w+) (\w+) (\w+) (\w+)", "\n".join(lines))
    j.check("probe: the BMP decoder hands out a picture from the pool the driver's entry gave the kit",
            bmp is not None and bmp.group(1, 2, 3) == (SUCCESS, "2", "2")
            and [int(bmp.group(i), 16) for i in range(4, 8)] == [0x0000FF, 0xFFFFFF, 0xFF0000, 0x00FF00])
    j.check("probe: the report is complete", "probe: done" in lines and "loader: done" in lines)
    return j.failures


def lines_with(lines, prefix):
    return " ".join(line[len(prefix):] for line in lines if line.startswith(prefix))


def main():
    parser = argparse.ArgumentParser()
    for name in ("qemu", "code", "vars", "loader", "board-volume", "probe-volume", "strings", "catalogue",
                 "setup-data", "log", "compressed", "plain"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--limit", type=int, default=240)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="fwsetup-ovmf-") as work:
        problem = run_machine(args, work)
    lines = report_lines(args.log) if os.path.exists(args.log) else []
    if problem:
        print(problem)
        print("\n".join(lines[-40:]))
        return 1
    failures = judge(args, lines)
    if failures:
        print(f"the serial report ({args.log}) shows {len(failures)} failures; its end:")
        print("\n".join(lines[-40:]))
        return 1
    print(f"the driver ran in OVMF: serial report in {args.log}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
