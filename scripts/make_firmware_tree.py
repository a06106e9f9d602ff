#!/usr/bin/python3
"""Builds a firmware tree for the test server and the demo.

usage: make_firmware_tree.py --out HOME [--tree Release|Dev] [--dir NAME]
                             [--handset 4.20] [--lss 2.10] [--sensor 1.05]
                             [--handset-bytes N] [--lss-bytes N] [--sensor-bytes N]
                             [--seed N] [--message TEXT] [--flash-version X]
                             [--bin-out DIR] [--crlf] [--page-rule] [--sign KEY]

Creates HOME/firmware/Dev and HOME/firmware/Release (both always exist) and in
HOME/firmware/<tree>/<dir> (default Release/Latest) a versions catalogue
"Versions.txt" and one Intel HEX file per module, written by srec_cat from
pseudo-random binary content (from --seed) at the module's linear addresses:
Handset at 0x1D000000 (application, blocks 0-123) and 0x1D07C000 (boot area,
blocks 124-127), LSS Module at 0x1D000000 and its top block at 0x1D07F000
(block 127), Sensor Module at 0 and its top block at 0x14000 (block 20). The catalogue offers each module its update to
every installed version below the update's own version (minimum "*",
maximum = update - 0.01, all match fields "*") and carries one release note.
Run it again with another --tree/--dir to add version directories.
--page-rule lays the files out as makers do for the modules' page rule: the
Sensor Module file gets data in block 7 and also in block 9, the LSS Module
file in block 58 and also in block 60, the Handset file 16 bytes at linear
0x1D080000, just past its 512 KB image; the unit never gets block 9, block 60
or those 16 bytes.
--bin-out writes each module's image (<file name>.bin: image offset 0 first,
0xFF where no record writes, up to its last written byte) as the unit gets it
(without what --page-rule puts where the unit takes nothing) for tests that
compare images.
--sign signs the version directory as the maker does, with minisign's secret
key KEY (made without a password, minisign -G -W): "minisign -S -s KEY -m
Versions.txt *.hex", one .minisig beside each file.
"""
import argparse
import os
import random
import subprocess
import sys

HANDSET_BASE = 0x1D000000
HANDSET_BOOT_OFFSET = 0x7C000   # the last four 4 KiB blocks of the image
LSS_BASE = 0x1D000000
LSS_TOP_OFFSET = 0x7F000        # block 127
SENSOR_BASE = 0
SENSOR_TOP_OFFSET = 0x14000     # block 20
BLOCK_SIZE = 4096
IMAGE_SIZE = 128 * BLOCK_SIZE
# Once the module has its block 7 (Sensor Module) or 58 (LSS Module), the
# blocks behind it up to 19 or 126 are never sent.
SENSOR_SKIP_BLOCK = 7
LSS_SKIP_BLOCK = 58


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, help="firmware account home to fill")
    parser.add_argument("--tree", default="Release", choices=["Release", "Dev"])
    parser.add_argument("--dir", default="Latest", help="version directory name")
    parser.add_argument("--handset", default="4.20", help="Handset update version")
    parser.add_argument("--lss", default="2.10", help="LSS Module update version")
    parser.add_argument("--sensor", default="1.05", help="Sensor Module update version")
    parser.add_argument("--handset-bytes", type=int, default=8192)
    parser.add_argument("--lss-bytes", type=int, default=8192)
    parser.add_argument("--sensor-bytes", type=int, default=4096)
    parser.add_argument("--boot-bytes", type=int, default=512, help="Handset boot-area bytes (0: none)")
    parser.add_argument("--lss-top-bytes", type=int, default=256, help="LSS Module bytes in block 127 (0: none)")
    parser.add_argument("--sensor-top-bytes", type=int, default=256, help="Sensor Module bytes in block 20 (0: none)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--message", help="text of a #Message section")
    parser.add_argument("--flash-version", help="value of a #FlashVersion section")
    parser.add_argument("--bin-out", help="directory for the modules' binary content")
    parser.add_argument("--crlf", action="store_true", help="catalogue with CR LF line ends")
    parser.add_argument("--page-rule", action="store_true",
                        help="data behind the modules' skip blocks and past the Handset's image")
    parser.add_argument("--sign", help="minisign secret key (no password) to sign the version directory with")
    return parser.parse_args()


def hundredths(text):
    return int(float(text) * 100 + 0.5)


def below(text):
    """The highest version below the given one, as catalogue text."""
    value = hundredths(text) - 1
    return "%d.%02d" % (value // 100, value % 100)


def write_hex(path, segments):
    """segments: list of (linear address, bytes); srec_cat writes the HEX file."""
    command = ["srec_cat"]
    tmp_files = []
    for index, (address, data) in enumerate(segments):
        tmp = "%s.part%d.bin" % (path, index)
        with open(tmp, "wb") as f:
            f.write(data)
        tmp_files.append(tmp)
        command += [tmp, "-binary", "-offset", "0x%X" % address]
    command += ["-o", path, "-intel", "-output_block_size=16"]
    subprocess.run(command, check=True)
    for tmp in tmp_files:
        os.remove(tmp)


def catalogue(args, files):
    lines = [
        "VANTORIX firmware versions",
        "VR\tV%s\tHandset" % args.handset,
        "LSS\tV%s\tLSS Module" % args.lss,
        "SB\tV%s\tSensor Module" % args.sensor,
        "#Changes",
        "Firmware update\t%s\t%s\t%s\t%s" % (args.dir, args.handset, args.lss, args.sensor),
        "Handset %s, LSS Module %s, Sensor Module %s." % (args.handset, args.lss, args.sensor),
        "Built by the test fixture.",
        "",
    ]
    if args.message:
        lines += ["#Message", args.message]
    if args.flash_version:
        lines += ["#FlashVersion", args.flash_version]
    lines += [
        "#Version",
        "VR\t*\t%s\t%s\t*\t*\t*\t%s" % (below(args.handset), args.handset, files[0]),
        "LSS\t*\t%s\t%s\t*\t*\t*\t%s" % (below(args.lss), args.lss, files[1]),
        "SB\t*\t%s\t%s\t*\t*\t*\t%s" % (below(args.sensor), args.sensor, files[2]),
        "CO2\t*\t*\t-\t*\t*\t*\tnone",
    ]
    end = "\r\n" if args.crlf else "\n"
    return end.join(lines) + end


def main():
    args = parse_args()
    root = os.path.join(args.out, "firmware")
    for tree in ("Dev", "Release"):
        os.makedirs(os.path.join(root, tree), exist_ok=True)
    target = os.path.join(root, args.tree, args.dir)
    os.makedirs(target, exist_ok=True)

    rng = random.Random(args.seed)

    def content(size):
        return bytes(rng.randrange(256) for _ in range(size))

    # Per module: (image offset, bytes) segments; the image offset is the
    # linear address minus the module's base.
    modules = [
        (HANDSET_BASE, [(0, content(args.handset_bytes)), (HANDSET_BOOT_OFFSET, content(args.boot_bytes))]),
        (LSS_BASE, [(0, content(args.lss_bytes)), (LSS_TOP_OFFSET, content(args.lss_top_bytes))]),
        (SENSOR_BASE, [(0, content(args.sensor_bytes)), (SENSOR_TOP_OFFSET, content(args.sensor_top_bytes))]),
    ]
    # Per module: segments in the file that the unit never gets.
    left_out = [[], [], []]
    if args.page_rule:
        left_out[0].append((IMAGE_SIZE, content(16)))
        modules[1][1].append((LSS_SKIP_BLOCK * BLOCK_SIZE, content(256)))
        left_out[1].append(((LSS_SKIP_BLOCK + 2) * BLOCK_SIZE, content(256)))
        modules[2][1].append((SENSOR_SKIP_BLOCK * BLOCK_SIZE, content(256)))
        left_out[2].append(((SENSOR_SKIP_BLOCK + 2) * BLOCK_SIZE, content(256)))
    files = ["VR_%s.hex" % args.handset, "LSS_%s.hex" % args.lss, "SB_%s.hex" % args.sensor]
    for name, (base, segments), extra in zip(files, modules, left_out):
        write_hex(os.path.join(target, name), [(base + offset, data) for offset, data in segments + extra if data])
    with open(os.path.join(target, "Versions.txt"), "wb") as f:
        f.write(catalogue(args, files).encode("cp1252"))

    if args.sign:
        subprocess.run(["minisign", "-S", "-s", os.path.abspath(args.sign), "-m", "Versions.txt"] + files,
                       cwd=target, check=True, stdout=subprocess.DEVNULL)

    if args.bin_out:
        # The image as the unit gets it: 0xFF where no record writes.
        os.makedirs(args.bin_out, exist_ok=True)
        for name, (_, segments) in zip(files, modules):
            end = max(offset + len(data) for offset, data in segments)
            image = bytearray(b"\xff" * end)
            for offset, data in segments:
                image[offset:offset + len(data)] = data
            with open(os.path.join(args.bin_out, name + ".bin"), "wb") as f:
                f.write(bytes(image))
    print(target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
