"""Bitmaps: tarvo-cli image against the pixels PIL decodes.

ImageMagick (convert-im6.q16) and PIL write bitmaps in every flavour they
write: 12, 40 and 124-byte headers; 1, 4 and 8-bit palettes; RLE8; 16-bit
RGB565, RGB555, ARGB1555 and ARGB4444 bit fields; 24-bit; 32-bit XRGB and
ARGB. Two bitmaps made here stand for the RLE streams other encoders write:
a delta escape, early ends of line and an early end of bitmap, whose skipped
pixels take palette entry 0. tarvo-cli image converts each bitmap (keeping the
converted image); its runs, expanded, must be PIL's pixels put through the
RGB565 rule (top 5, 6 and 5 bits of red, green and blue).

Where the outside decoder expands a 4 or 5-bit channel other than by bit
replication, the check takes back the channel's own bits and replicates them
first, as the tool does (so 5-bit white is 0xFFFF): PIL reads a 5-bit value v
as v * 255 // 31, which loses the lowest green bit of RGB565 for half the
values. PIL does not read ARGB4444 bit fields; ImageMagick's own decode
(4-bit v as v << 4) stands in for it there.

Not written by either tool, so not checked here: 108-byte headers, top-down
rows, RLE4 from a tool (only the hand-made stream). ImageMagick's 16-bit
"BMP3:" file carries BI_BITFIELDS without its masks and is left out.
"""
import os
import random
import struct
import sys
from dataclasses import dataclass

from PIL import Image

from crosscheck import Mismatch, parse_args, read, require_tool, run, run_table, write

IM_CONVERT = "convert-im6.q16"


@dataclass
class Case:
    name: str
    picture: str  # "photo", "alpha" or "levels" (made by PIL), or a hand-made RLE stream
    writer: tuple  # ("im", options..., "FORMAT:") or ("pil", mode, colours) or ("rle8"/"rle4",)
    channel_bits: int = 8  # bits per channel in the file, where fewer than 8 (5 or 4)
    reference: str = "pil"  # "pil", or "im" where PIL cannot read the file


CASES = [
    Case("ImageMagick BMP2 24-bit", "photo", ("im", "BMP2:")),
    Case("ImageMagick BMP2 8-bit palette", "photo", ("im", "-colors", "200", "BMP2:")),
    Case("ImageMagick BMP2 4-bit palette", "photo", ("im", "-colors", "16", "BMP2:")),
    Case("ImageMagick BMP2 1-bit palette", "photo",
         ("im", "-colors", "2", "-type", "palette", "BMP2:")),
    Case("ImageMagick BMP3 24-bit", "photo", ("im", "BMP3:")),
    Case("ImageMagick BMP3 8-bit palette", "photo",
         ("im", "-colors", "200", "-compress", "None", "BMP3:")),
    Case("ImageMagick BMP3 RLE8", "photo", ("im", "-colors", "200", "-compress", "RLE", "BMP3:")),
    Case("ImageMagick BMP3 RLE8 of 5 colours", "photo",
         ("im", "-colors", "5", "-compress", "RLE", "BMP3:")),
    Case("ImageMagick BMP3 4-bit palette", "photo",
         ("im", "-colors", "16", "-compress", "None", "BMP3:")),
    Case("ImageMagick BMP3 1-bit palette", "photo",
         ("im", "-colors", "2", "-type", "palette", "-compress", "None", "BMP3:")),
    Case("ImageMagick BMP3 32-bit XRGB", "alpha", ("im", "-define", "bmp3:alpha=true", "BMP3:")),
    Case("ImageMagick BMP 24-bit", "photo", ("im", "BMP:")),
    Case("ImageMagick BMP 32-bit ARGB8888", "alpha", ("im", "BMP:")),
    Case("ImageMagick BMP RLE8", "photo", ("im", "-colors", "200", "-type", "palette", "BMP:")),
    Case("ImageMagick BMP 1-bit palette", "photo",
         ("im", "-colors", "2", "-type", "palette", "BMP:")),
    Case("ImageMagick BMP RGB565", "photo", ("im", "-define", "bmp:subtype=RGB565", "BMP:")),
    Case("ImageMagick BMP RGB555, 255 x 255 with white", "levels",
         ("im", "-define", "bmp:subtype=RGB555", "BMP:"), channel_bits=5),
    Case("ImageMagick BMP ARGB1555", "alpha", ("im", "-define", "bmp:subtype=ARGB1555", "BMP:"),
         channel_bits=5),
    Case("ImageMagick BMP ARGB4444", "alpha", ("im", "-define", "bmp:subtype=ARGB4444", "BMP:"),
         channel_bits=4, reference="im"),
    Case("PIL mode 1", "photo", ("pil", "1")),
    Case("PIL mode L", "photo", ("pil", "L")),
    Case("PIL mode P, 200 colours", "photo", ("pil", "P", 200)),
    Case("PIL mode P, 16 colours", "photo", ("pil", "P", 16)),
    Case("PIL mode RGB", "photo", ("pil", "RGB")),
    Case("PIL mode RGBA", "alpha", ("pil", "RGBA")),
    Case("RLE8 with a delta, early ends of line and of the bitmap", "rle8", ("rle8",),
         reference="im"),
    Case("RLE4 with a delta, early ends of line and of the bitmap", "rle4", ("rle4",),
         reference="im"),
]


def make_picture(kind, rng):
    """A source picture: flat bands (runs past the 251-pixel limit) and noise."""
    if kind == "levels":
        # Every 5-bit level of every channel, and white along the top row.
        picture = Image.new("RGB", (255, 255))
        picture.putdata([(255, 255, 255) if y == 0 else (x, y, (x + 2 * y) % 256)
                         for y in range(255) for x in range(255)])
        return picture
    width, height = 61, 37
    pixels = []
    for y in range(height):
        flat = (rng.randrange(256), rng.randrange(256), rng.randrange(256), 255)
        for x in range(width):
            if y % 9 < 5:
                pixels.append(flat)
            else:
                pixels.append(tuple(rng.randrange(256) for _ in range(3)) +
                              (rng.randrange(256) if kind == "alpha" else 255,))
    picture = Image.new("RGBA", (width, height))
    picture.putdata(pixels)
    return picture if kind == "alpha" else picture.convert("RGB")


def bmp(width, height, bits, compression, palette, data):
    """A 40-byte-header bitmap around pixel data as given."""
    offset = 14 + 40 + 4 * len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(data),
                       2835, 2835, len(palette), 0)
    entries = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + entries + data


# Entry 0 is no colour a decoder would make up (black, white or leftover zeros).
RLE_PALETTE = [(10, 200, 30), (200, 0, 0), (0, 0, 200), (250, 250, 0), (0, 120, 120),
               (90, 60, 30), (255, 128, 0), (128, 0, 255)]


def rle_bitmap(kind):
    """Rows from the bottom: runs, an absolute run, early ends of line, a delta
    into the row above, and an end of bitmap before the top row."""
    if kind == "rle8":
        stream = bytes([3, 5, 0, 3, 1, 2, 3, 0,  # 3 x 5, absolute 1 2 3 (padded)
                        0, 0,                    # end of line: 3 pixels skipped
                        9, 7, 0, 0,              # a full row, then end of line
                        2, 4, 0, 2, 3, 1,        # 2 x 4, delta 3 right, 1 up
                        4, 6, 0, 0,              # 4 x 6 to the row's end
                        0, 1])                   # end of bitmap: the top row skipped
        return bmp(9, 5, 8, 1, RLE_PALETTE, stream)
    stream = bytes([4, 0x12, 0, 4, 0x34, 0x56,   # 1 2 1 2, absolute 3 4 5 6
                    0, 0,                        # end of line: 1 pixel skipped
                    9, 0x55, 0, 0,               # a full row
                    0, 2, 2, 1,                  # delta 2 right, 1 up: a whole row skipped
                    3, 0x67,                     # 6 7 6
                    0, 1])                       # end of bitmap: the top row skipped
    return bmp(9, 5, 4, 2, RLE_PALETTE, stream)


def write_bitmap(folder, case, rng):
    path = os.path.join(folder, "picture.bmp")
    kind = case.writer[0]
    if kind in ("rle8", "rle4"):
        write(path, rle_bitmap(kind))
        return path
    picture = make_picture(case.picture, rng)
    if kind == "im":
        source = os.path.join(folder, "source.png")
        picture.save(source)
        *options, output_format = case.writer[1:]
        run([IM_CONVERT, source] + options + [output_format + path])
    else:
        mode = case.writer[1]
        if mode == "P":
            picture = picture.convert("RGB").quantize(case.writer[2])
        else:
            picture = picture.convert(mode)
        picture.save(path, "BMP")
    return path


def header_size(data):
    """Width and height from a bitmap's information header."""
    if struct.unpack_from("<I", data, 14)[0] == 12:
        return struct.unpack_from("<HH", data, 18)
    width, height = struct.unpack_from("<ii", data, 18)
    return width, abs(height)


def five_bit_value():
    """PIL's 8-bit value for each 5-bit value v (v * 255 // 31), mapped back to v."""
    return {v * 255 // 31: v for v in range(32)}


def check_case(cli):
    back5 = five_bit_value()

    def replicated(value, bits):
        if bits == 5:
            v = back5[value]
            return (v << 3) | (v >> 2)
        if bits == 4:  # ImageMagick reads a 4-bit v as v << 4
            v = value >> 4
            return (v << 4) | v
        return value

    def reference(case, path):
        if case.reference == "pil":
            with Image.open(path) as picture:
                size = picture.size
                rgb = [p[:3] for p in picture.convert("RGBA").getdata()]
        else:
            size = header_size(read(path))
            done = run([IM_CONVERT, path, "-depth", "8", "rgb:-"], check=False)
            # It shows a stream that skips pixels (palette entry 0 there) but
            # calls it an unexpected end of file.
            if len(done.stdout) != 3 * size[0] * size[1] or done.returncode != 0 and \
                    b"unexpected end-of-file" not in done.stderr:
                raise Mismatch(f"{IM_CONVERT} cannot read the bitmap: {done.stderr!r}")
            rgb = [tuple(done.stdout[i:i + 3]) for i in range(0, len(done.stdout), 3)]
        values = []
        for r, g, b in rgb:
            r, g, b = (replicated(c, case.channel_bits) for c in (r, g, b))
            values.append(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3))
        return size, values

    def converted(path):
        """(width, height, RGB565 values) of a converted image, its runs expanded."""
        data = read(path)
        width, height, count = struct.unpack_from(">BBH", data)
        if len(data) != 4 + 3 * count:
            raise Mismatch(f"converted image of {len(data)} bytes for {count} runs")
        values = []
        for at in range(4, len(data), 3):
            length, value = struct.unpack_from(">BH", data, at)
            if not 1 <= length <= 251:
                raise Mismatch(f"a run of {length} pixels at byte {at}")
            values += [value] * length
        return (width, height), values

    def check(case, folder):
        path = write_bitmap(folder, case, random.Random(case.name))
        (width, height), wanted = reference(case, path)
        run([cli, "image", "--keep-temp", "-o", "Image.hdr", "picture.bmp"], cwd=folder)
        size, ours = converted(os.path.join(folder, "picture.bin"))
        if size != (width % 256, height % 256) or len(ours) != width * height:
            raise Mismatch(f"{size[0]} x {size[1]} with {len(ours)} pixels from tarvo-cli, "
                           f"{width} x {height} due")
        wrong = [i for i in range(len(ours)) if ours[i] != wanted[i]]
        if wrong:
            x, y = wrong[0] % width, wrong[0] // width
            raise Mismatch(f"{len(wrong)} of {len(ours)} pixels differ, the first at "
                           f"({x}, {y}): 0x{ours[wrong[0]]:04X} from tarvo-cli, "
                           f"0x{wanted[wrong[0]]:04X} due")
    return check


def main():
    args = parse_args(__doc__.splitlines()[0])
    require_tool(IM_CONVERT, "imagemagick")
    return run_table("bitmaps: tarvo-cli image against PIL", CASES, check_case(args.cli), args)


if __name__ == "__main__":
    sys.exit(main())
