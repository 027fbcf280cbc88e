#!/usr/bin/python3
"""The boot manager in real firmware boots Debian's Linux kernel: OVMF in QEMU, judged from outside.

Usage: OvmfLinuxBoot.py --qemu QEMU --code OVMF_CODE.fd --vars OVMF_VARS.fd --loader fwload.efi
                        --board-volume DemoBoard.fv --kernel-script fetch-linux-kernel
                        --work DIR [--kernel vmlinuz.efi] [--limit SECONDS]

The boot disk (QEMU's fat: drive over a folder) holds the loader, the board's volume, the kernel
as \\EFI\\Linux\\vmlinuz.efi and a startup.nsh that runs the loader in its boot mode: the driver
starts from the volume, the loader writes a Boot#### for the kernel first in BootOrder (optional
data "console=ttyS0 panic=-1") and a short Timeout, and calls slot 0 of the post manager. When the
serial line says the countdown shows (and the loader, as a board driver, has put a message on the
POST screen through slot 1), the machine is stopped, the screen dumped over the monitor and the
machine continued. Before the kernel's the loader puts a Boot#### whose loader is not on the disk:
the boot manager tries it first, says on the serial console which option failed and why, then
boots the kernel, which panics at the missing root and, under -no-reboot, ends the run.

Before the boot manager runs, the loader installs a stand-in of the board's pointer device over
the firmware's Absolute Pointer (-pointer), without which no graphical setup is shown, and one of
the board's key input over the console (-keys), through which the POST keys are read, and one of
the board's image resources over the volume's resources file (-images), the setup's cursor. While the
machine stands at the countdown, DEL is sent (monitor sendkey): the graphical setup opens (the
stand-in's serial line says its area was set), its screen is dumped (the 1024-wide mode, the
advanced page's top bar, the arrow cursor at the centre), Escape is sent and its question
"Quit without saving?" answered (Tab to Ok, Enter), the setup ends (the stand-in is stopped) and the boot goes on as above. Pass or fail comes from the serial log and the screen;
the limit only stops a machine that hangs. Without a kernel (none given, and the fetch script
cannot make its cache) the test is skipped with the reason.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from OvmfSmoke import report_lines  # noqa: E402

SKIP = 77
COMMAND_LINE = "console=ttyS0 panic=-1"
KERNEL_PATH = "\\EFI\\Linux\\vmlinuz.efi"
# A loader the disk does not hold: its Boot#### comes first in BootOrder.
MISSING_PATH = "\\EFI\\Linux\\gone.efi"
# The boot manager's line on the serial console for a UEFI image that does not load.
LOAD_FAILED = "failed to boot: error code 0x03051002 ("
BOOT_TIMEOUT_SECONDS = 10
COUNTDOWN = "loader: countdown shows"
# What the loader posts through slot 1 while the countdown runs (firmware/loader): the file -boot names.
POST_MESSAGE = "Booting " + KERNEL_PATH
# The firmware console's cell.
GLYPH_WIDTH, GLYPH_HEIGHT = 8, 19
# The pointer stand-in's lines when the graphical setup starts and stops using it: the area is the
# first mode 1024 pixels wide (OVMF's 1024 x 600 under QEMU's display).
SETUP_OPENED = "loader: pointer area 0 0 1024 "
SETUP_CLOSED = "loader: pointer stop"
# The advanced page's ground picture (tools/lib/SetupPageImages, by GUID on the board's volume) at
# the screen's top-left corner, its colour there within a step of the screen's scaling (there are
# no board forms under OVMF, so the page stands without tabs); the arrow cursor (a picture of the
# board's image resources) stands at the screen's centre while the pointer has not moved.
BACKDROP_CORNER = (0x1B, 0x2C, 0x33)
BACKDROP_CORNER_TOLERANCE = 4
CURSOR_SIZE = 32


def find_kernel(args):
    if args.kernel:
        return args.kernel, None
    result = subprocess.run([args.kernel_script], capture_output=True, text=True)
    if result.returncode != 0:
        return None, result.stderr.strip() or "the kernel cache could not be made"
    return result.stdout.strip().splitlines()[-1], None


def make_disk(args, kernel, work):
    disk = os.path.join(work, "disk")
    os.makedirs(os.path.join(disk, "EFI", "Linux"))
    shutil.copyfile(args.loader, os.path.join(disk, "fwload.efi"))
    shutil.copyfile(args.board_volume, os.path.join(disk, "DemoBoard.fv"))
    shutil.copyfile(kernel, os.path.join(disk, "EFI", "Linux", "vmlinuz.efi"))
    with open(os.path.join(disk, "startup.nsh"), "w", newline="\r\n") as f:
        f.write("fs0:\n")
        f.write(f"fwload.efi -boot {KERNEL_PATH} -missing {MISSING_PATH} -pointer -keys -images -timeout {BOOT_TIMEOUT_SECONDS} "
                f"-options {COMMAND_LINE} -- DemoBoard.fv\n")
        # Reached only when the boot manager hands control back.
        f.write("reset -s\n")
    return disk


class Monitor:
    """QEMU's human monitor over a Unix socket: one command, its answer up to the next prompt."""

    def __init__(self, path, deadline):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        while True:
            try:
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.sock.settimeout(max(1.0, deadline - time.monotonic()))
        self.read_prompt()

    def read_prompt(self):
        data = b""
        while not data.endswith(b"(qemu) "):
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the monitor closed")
            data += chunk
        return data.decode("utf-8", "replace")

    def command(self, text):
        self.sock.sendall(text.encode() + b"\n")
        return self.read_prompt()

    def close(self):
        self.sock.close()


def wait_for_line(log, text, process, deadline):
    """True once the serial log holds a line with text; False when QEMU ended or time ran out."""
    while time.monotonic() < deadline:
        if os.path.exists(log) and any(text in line for line in report_lines(log)):
            return True
        if process.poll() is not None:
            return False
        time.sleep(0.1)
    return False


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError("not a 24-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:at + 1 + width * height * 3]
    return width, height, pixels


def wait_for_backdrop(monitor, path, process, deadline):
    """Dumps the screen until it shows the advanced page's corner (the session paints it a moment
    after it starts), and once more a second later; True when it did before time ran out."""
    while time.monotonic() < deadline and process.poll() is None:
        monitor.command("screendump " + path)
        if os.path.exists(path):
            try:
                width, _, pixels = read_ppm(path)
            except (ValueError, IndexError):
                width, pixels = 0, b""
            if width and len(pixels) >= 3 and all(
                    abs(pixels[i] - BACKDROP_CORNER[i]) <= BACKDROP_CORNER_TOLERANCE for i in range(3)):
                # The cursor is drawn over the backdrop a pass later: the screen once it stands.
                time.sleep(1)
                monitor.command("screendump " + path)
                return True
        time.sleep(1)
    return False


def run_machine(args, disk, work, log, shot, setup_shot):
    variables = os.path.join(work, "OVMF_VARS.fd")
    shutil.copyfile(args.vars, variables)
    monitor_path = os.path.join(work, "monitor.sock")
    command = [
        args.qemu, "-machine", "q35", "-accel", "tcg", "-m", "1024", "-nodefaults", "-vga", "std",
        "-display", "none", "-no-reboot", "-monitor", f"unix:{monitor_path},server=on,wait=off",
        "-serial", "file:" + log,
        "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + args.code,
        "-drive", "if=pflash,format=raw,unit=1,file=" + variables,
        "-drive", "if=none,id=boot,format=raw,readonly=on,file=fat:" + disk,
        "-device", "virtio-blk-pci,drive=boot",
    ]
    deadline = time.monotonic() + args.limit
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    problem, shot_taken, setup_shown, setup_left = None, False, False, False
    try:
        monitor = Monitor(monitor_path, deadline)
        try:
            if wait_for_line(log, COUNTDOWN, process, deadline):
                # The guest's clock stands while it is stopped, so the countdown is still on screen.
                monitor.command("stop")
                monitor.command("screendump " + shot)
                shot_taken = os.path.exists(shot)
                monitor.command("cont")
                # DEL while the countdown runs.
                monitor.command("sendkey delete")
                if wait_for_line(log, SETUP_OPENED, process, min(deadline, time.monotonic() + 60)):
                    setup_shown = wait_for_backdrop(monitor, setup_shot, process, min(deadline, time.monotonic() + 60))
                # Escape also when the setup did not show, so that the judge sees how far the boot came;
                # Tab and Enter take the Ok of the question it asks. The setup reads one key a pass.
                for key in ("esc", "tab", "ret"):
                    monitor.command("sendkey " + key)
                    time.sleep(0.5)
                setup_left = wait_for_line(log, SETUP_CLOSED, process, deadline)
        finally:
            monitor.close()
        process.wait(timeout=max(1.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        problem = f"QEMU did not end within {args.limit} s"
    except (OSError, ConnectionError) as error:
        process.kill()
        process.wait()
        problem = f"the QEMU monitor failed: {error}"
    stderr = process.stderr.read().strip()
    process.stderr.close()
    process.stdout.close()
    if problem is None and process.returncode != 0:
        problem = f"QEMU exited with {process.returncode}: {stderr}"
    return problem, shot_taken, setup_shown, setup_left


class Judge:
    def __init__(self):
        self.failures = []

    def check(self, what, ok):
        print(("ok      " if ok else "FAILED  ") + what)
        if not ok:
            self.failures.append(what)


def judge(lines, shot_taken, shot, setup_shown, setup_left, setup_shot):
    j = Judge()

    def value(prefix):
        for line in lines:
            if line.startswith(prefix):
                return line[len(prefix):].strip()
        return None

    j.check("the board volume's drivers started", value("loader: dispatch") == "0x0")
    j.check("the loader wrote the kernel's Boot####", (value("loader: boot option") or "").startswith("0x0,"))
    j.check("the loader put it first in BootOrder", value("loader: boot order") == "0x0")
    missing = value("loader: missing boot option") or ""
    j.check("the loader wrote the missing loader's Boot####", missing.startswith("0x0,"))
    j.check("the loader put that one first", value("loader: missing boot order") == "0x0")
    number = missing.rpartition("number ")[2]
    failed = f"Boot{int(number, 16):04X} " + LOAD_FAILED if number else None
    failed_at = [i for i, line in enumerate(lines) if failed and failed in line]
    kernel_at = [i for i, line in enumerate(lines) if line.endswith("Kernel command line: " + COMMAND_LINE)]
    j.check(f"the serial console says the missing loader's option failed ({failed})", len(failed_at) == 1)
    j.check("then the boot went on with the kernel's option",
            bool(failed_at) and bool(kernel_at) and failed_at[0] < kernel_at[0])
    j.check("the loader set the timeout", value("loader: timeout") == f"{BOOT_TIMEOUT_SECONDS} s, 0x0")
    j.check("the loader found the post manager", value("loader: post manager") == "0x0")
    j.check("the boot manager ran", "loader: run boot manager" in lines)
    countdown = [line[line.index(COUNTDOWN):] for line in lines if COUNTDOWN in line]
    j.check("the boot manager's countdown ran", len(countdown) == 1)
    j.check("the POST screen took the board driver's message (slot 1)", countdown == [COUNTDOWN + ", message 0x0"])
    j.check("the boot manager did not hand control back", value("loader: boot manager returned") is None)
    j.check("the kernel got the boot option's optional data as its command line",
            any(line.endswith("Kernel command line: " + COMMAND_LINE) for line in lines))
    j.check("the kernel ran up to the missing root (the run ended in its panic)",
            any("Kernel panic" in line for line in lines))

    j.check("the loader installed the pointer device's stand-in", value("loader: pointer device") == "0x0")
    j.check("the loader installed the key input's stand-in", value("loader: key input") == "0x0")
    j.check("the loader installed the image resources' stand-in", value("loader: image resources") == "0x0")
    j.check("DEL opened the graphical setup (it set the pointer's area to a screen 1024 pixels wide)",
            any(SETUP_OPENED in line for line in lines))
    j.check("the setup showed its advanced page", setup_shown)
    if setup_shown:
        width, height, pixels = read_ppm(setup_shot)
        j.check("the setup runs in the mode 1024 pixels wide", width == 1024)
        j.check("the screen's height is the pointer area's",
                any(f"{SETUP_OPENED}{height}" in line for line in lines))
        x0, y0 = width // 2, height // 2
        white = black = 0
        for y in range(y0, y0 + CURSOR_SIZE):
            for x in range(x0, x0 + CURSOR_SIZE):
                p = tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3])
                white += p == (255, 255, 255)
                black += p == (0, 0, 0)
        j.check("the arrow cursor stands at the screen's centre (white, ringed black)", white > 20 and black > 20)
        bluish = sum(1 for i in range(0, len(pixels), 3 * 97) if pixels[i + 2] > pixels[i])
        j.check("the page is drawn in its blue-gray", bluish > 0.9 * (len(pixels) // (3 * 97)))
    j.check("Escape ended the setup (the pointer was stopped) and the boot went on", setup_left)
    j.check("the screen was dumped while the countdown showed", shot_taken)
    if shot_taken:
        width, height, pixels = read_ppm(shot)
        j.check("the screen has the firmware's display size", width >= 640 and height >= 480)
        # The POST screen is the driver's cleared text screen with the board's text-mode logo and,
        # below it, the one message: what the shell and the loader wrote before is gone.
        background = pixels[0:3]
        drawn = {}
        for y in range(height):
            row = pixels[y * width * 3:(y + 1) * width * 3]
            xs = [x for x in range(width) if row[x * 3:x * 3 + 3] != background]
            if xs:
                drawn[y] = (min(xs), max(xs))
        j.check("the message is drawn on the POST screen", len(drawn) > 0)
        if drawn:
            bottom = max(drawn)
            message_rows = [y for y in drawn if y > bottom - GLYPH_HEIGHT]
            left = min(drawn[y][0] for y in message_rows)
            right = max(drawn[y][1] for y in message_rows)
            j.check("the drawn row at the bottom is as wide as the message (the earlier text is cleared)",
                    (len(POST_MESSAGE) - 1) * GLYPH_WIDTH <= right - left + 1 <= len(POST_MESSAGE) * GLYPH_WIDTH)
            j.check("the board's logo is drawn above the message",
                    any(y <= bottom - GLYPH_HEIGHT for y in drawn))
    return j.failures


def main():
    parser = argparse.ArgumentParser()
    for name in ("qemu", "code", "vars", "loader", "board-volume", "kernel-script", "work"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--kernel")
    parser.add_argument("--limit", type=int, default=240)
    args = parser.parse_args()

    kernel, why = find_kernel(args)
    if kernel is None:
        print(f"skipped: no Linux kernel to boot ({why})")
        return SKIP

    if os.path.exists(args.work):
        shutil.rmtree(args.work)
    os.makedirs(args.work)
    log = os.path.join(args.work, "serial.log")
    shot = os.path.join(args.work, "countdown.ppm")
    setup_shot = os.path.join(args.work, "setup.ppm")
    disk = make_disk(args, kernel, args.work)
    problem, shot_taken, setup_shown, setup_left = run_machine(args, disk, args.work, log, shot, setup_shot)
    lines = report_lines(log) if os.path.exists(log) else []
    if problem:
        print(problem)
        print("\n".join(lines[-40:]))
        return 1
    failures = judge(lines, shot_taken, shot, setup_shown, setup_left, setup_shot)
    if failures:
        print(f"the serial log ({log}) shows {len(failures)} failures; its end:")
        print("\n".join(lines[-40:]))
        return 1
    print(f"the boot manager booted Linux in OVMF after a graphical setup session: serial log {log}, "
          f"screens {shot} and {setup_shot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
