"""Intel HEX: tarvo-cli headergen against srec_cat.

srec_cat writes each HEX file from random bytes (record lengths, gaps, the
record types it writes for each address length, a start address), sometimes
edited afterwards the way other tools write them (records out of order, lower
case, CR LF line ends, segment records with nonzero values). tarvo-cli
headergen -I or -C converts it; srec_cat's own -binary output of the same HEX
file is what the .bin and the image's payload must hold.

Where the header tool's rules differ from srec_cat's on purpose, the case is
not compared as equal: the .bin runs on to the next multiple of 1024 (zeros
after srec_cat's last byte), the image pads to whole 64-byte packets with
zeros, and a type 04 value of 1 or more counts in 32 KiB units (the cases keep
type 04 values at 0). Gaps are zero in both.
"""
import os
import random
import struct
import sys
from dataclasses import dataclass

from crosscheck import Mismatch, compare, parse_args, read, require_tool, run, run_table, write

USB_PACKET = 64


@dataclass
class Case:
    name: str
    ranges: tuple  # (first, end) address ranges of random data srec_cat keeps
    block: int = 16  # srec_cat -obs: data bytes per record
    address_length: int = 4  # 4: type 04 records, 3: type 02, 2: 16-bit addresses only
    start: int = None  # -execution-start-address: a type 05 or 03 record (2: in the end record)
    edits: tuple = ()  # "shuffle", "lower", "crlf", "segments"
    option: str = "-I"
    address: int = 0


CASES = [
    Case("one byte at 0", ((0, 1),)),
    Case("17 bytes at 0x123", ((0x123, 0x134),)),
    Case("1000 bytes in 32-byte records, lower case", ((0, 1000),), block=32, edits=("lower",)),
    Case("last byte at 0x4FFE: a .bin of 0x5000", ((0x4000, 0x4FFF),), block=255),
    Case("last byte at 0x4FFF: a .bin of 0x5400", ((0x4800, 0x5000),), block=255),
    Case("three pieces with gaps in 255-byte records",
         ((0x10, 0x300), (0x800, 0xC01), (0x2000, 0x2345)), block=255),
    Case("shuffled 32-byte records with a gap, CR LF",
         ((0, 0x700), (0x900, 0x1234)), block=32, edits=("shuffle", "crlf")),
    Case("shuffled 255-byte records, lower case, CR LF",
         ((0x40, 0x3333),), block=255, edits=("shuffle", "lower", "crlf")),
    Case("type 02 records and a type 03 start record",
         ((0x100, 0x1100),), address_length=3, start=0x12345),
    Case("type 04 records (value 0) and a type 05 start record",
         ((0x100, 0x1100),), address_length=4, start=0x1000),
    Case("type 02 records with nonzero segments",
         ((0x100, 0x900), (0x3000, 0x3500)), address_length=3, edits=("segments",)),
    Case("16-bit addresses only, the start in the end record",
         ((0x400, 0x1400),), address_length=2, start=0x1234),
    Case("-C 0x1000 with gaps", ((0x200, 0x1800), (0x2100, 0x2C00)), option="-C",
         address=0x1000),
    Case("-C 0x2000, data from 0x2400, lower case, CR LF", ((0x2400, 0x2FFF),), block=32,
         edits=("lower", "crlf"), option="-C", address=0x2000),
    Case("data up to 0xFFFE, the most the code area takes", ((0, 0xFFFF),), block=255),
]


def record(kind, address, data):
    body = bytes([len(data), address >> 8, address & 0xFF, kind]) + data
    return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper()


def parse(line):
    raw = bytes.fromhex(line[1:])
    return raw[3], (raw[1] << 8) | raw[2], raw[4:4 + raw[0]]


def as_segments(lines):
    """The same data with each record placed through a type 02 record of its own
    segment (address & ~0xFF) / 16 and an offset below 0x100."""
    out, base, segment = [], 0, None
    for line in lines:
        kind, address, data = parse(line)
        if kind == 2:
            base = struct.unpack(">H", data)[0] << 4
        elif kind == 4:
            base = struct.unpack(">H", data)[0] << 16
        elif kind == 0:
            at = base + address
            if (at & ~0xFF) >> 4 != segment:
                segment = (at & ~0xFF) >> 4
                out.append(record(2, 0, struct.pack(">H", segment)))
            out.append(record(0, at & 0xFF, data))
        else:
            out.append(line)
    return out


def edit(lines, edits, rng):
    if "segments" in edits:
        lines = as_segments(lines)
    if "shuffle" in edits:
        # Data records only: the address records srec_cat writes here all hold 0.
        data = [line for line in lines if parse(line)[0] == 0]
        rng.shuffle(data)
        head = [line for line in lines if parse(line)[0] in (2, 4)]
        tail = [line for line in lines if parse(line)[0] not in (0, 2, 4)]
        lines = head + data + tail
    if "lower" in edits:
        lines = [line.lower() for line in lines]
    end = "\r\n" if "crlf" in edits else "\n"
    return end.join(lines) + end


def srec_binary(srec_cat, folder, name, skip):
    """srec_cat's binary of firmware.hex, from address skip on."""
    window = ["-crop", hex(skip), "0x20000", "-offset", hex(-skip)] if skip else []
    run([srec_cat, "firmware.hex", "-intel"] + window + ["-o", name, "-binary"], cwd=folder)
    return read(os.path.join(folder, name))


def check_case(srec_cat, cli):
    def check(case, folder):
        rng = random.Random(case.name)
        size = max((end for _, end in case.ranges), default=0)
        write(os.path.join(folder, "source.dat"), rng.randbytes(size))
        command = [srec_cat, "source.dat", "-binary"]
        if case.ranges:
            command += ["-crop"] + [hex(v) for r in case.ranges for v in r]
        if case.start is not None:
            command += ["-execution-start-address", hex(case.start)]
        command += ["-o", "made.hex", "-intel", "-obs", str(case.block),
                    f"--address-length={case.address_length}"]
        run(command, cwd=folder)
        lines = read(os.path.join(folder, "made.hex")).decode().split()
        write(os.path.join(folder, "firmware.hex"), edit(lines, case.edits, rng).encode())

        whole = srec_binary(srec_cat, folder, "whole.dat", 0)
        wanted = srec_binary(srec_cat, folder, "wanted.dat", case.address)
        run([cli, "headergen", case.option, "firmware.hex", "--address", hex(case.address)],
            cwd=folder)

        converted = read(os.path.join(folder, "firmware.bin"))
        compare(".bin", converted[:len(whole)], whole)
        # The next multiple of 1024 above the end of the data, zeros after it.
        if len(converted) != len(whole) // 1024 * 1024 + 1024:
            raise Mismatch(f".bin holds {len(converted)} bytes; srec_cat's data ends at "
                           f"{len(whole)}, so {len(whole) // 1024 * 1024 + 1024} were due")
        compare(".bin after the data", converted[len(whole):], bytes(len(converted) - len(whole)))

        image = read(os.path.join(folder, "firmware.hdr"))
        mark, port, flash, start, size, packets = struct.unpack_from("<cBBIII", image)
        payload = image[1024:]
        padded = -(-(len(converted) - case.address) // USB_PACKET) * USB_PACKET
        header = (mark, port, flash, start, size, packets)
        if header != (b"$", 1, 1, case.address, padded, padded // USB_PACKET) \
                or len(payload) != padded:
            raise Mismatch(f"image header {header} with {len(payload)} payload bytes; "
                           f"a {padded}-byte USB payload at {case.address:#x} was due")
        compare("image payload", payload[:len(wanted)], wanted)
        compare("image payload after the data", payload[len(wanted):],
                bytes(len(payload) - len(wanted)))
    return check


def main():
    args = parse_args(__doc__.splitlines()[0])
    srec_cat = require_tool("srec_cat", "srecord")
    return run_table("Intel HEX: tarvo-cli headergen against srec_cat", CASES,
                     check_case(srec_cat, args.cli), args)


if __name__ == "__main__":
    sys.exit(main())
