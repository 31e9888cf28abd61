"""Waves: tarvo-cli encode and decode against a transcription of the codec.

sox writes short waves (8 and 16-bit, mono and stereo, rates from 8000 to
44100 Hz, sweeps, noise and full-scale squares) and reads back the samples of
the first channel. tarvo-cli encode (-4, -3, -2) must write exactly the code
stream that voxa_reference.py computes from those samples, and tarvo-cli
decode of that stream exactly the samples the reference decodes: one library
load per command, so state chains only within one command, as it does here.

sox writes WAVE_FORMAT_EXTENSIBLE only for more than 16 bits or more than 2
channels; for the 8 and 16-bit extensible cases the check rewrites sox's
plain header into the extensible form sox uses (40-byte "fmt " with the PCM
subformat, then "fact"), and sox must read the same samples from it. The
formats the codec does not take (24-bit, more than 2 channels, float, A-law,
µ-law, IMA ADPCM, GSM) come from sox too and must be refused, saying what
the file is, with no output left.
"""
import os
import struct
import sys
from dataclasses import dataclass

from crosscheck import Mismatch, compare, parse_args, read, require_tool, run, run_table, write
from voxa_reference import Library

PCM_SUBFORMAT = bytes.fromhex("0100000000001000800000aa00389b71")


@dataclass
class Wave:
    name: str
    format: tuple  # sox's output options: sample size, channels, rate, encoding
    synth: tuple  # sox's synth effect after "synth"
    extensible: bool = False  # rewrite sox's plain header into the extensible one


@dataclass
class Case:
    name: str
    waves: list  # encoded in one command, in this order (one codec chain)
    refusal: str = None  # the words that name a format the codec does not take


def fmt(bits, channels, rate, *more):
    return ("-b", str(bits), "-c", str(channels), "-r", str(rate)) + more


SWEEP = ("0.1", "sine", "100:3500")
CASES = [
    Case("16-bit mono 8000 Hz sweep",
         [Wave("sweep.wav", fmt(16, 1, 8000), SWEEP)]),
    Case("16-bit mono 11025 Hz noise",
         [Wave("noise.wav", fmt(16, 1, 11025), ("0.05", "whitenoise"))]),
    Case("16-bit stereo 16000 Hz, two tones",
         [Wave("tones.wav", fmt(16, 2, 16000), ("0.05", "sine", "300", "sine", "1800"))]),
    Case("16-bit mono 22050 Hz full-scale square",
         [Wave("square.wav", fmt(16, 1, 22050), ("0.03", "square", "700"))]),
    Case("16-bit stereo 44100 Hz noise",
         [Wave("noise.wav", fmt(16, 2, 44100), ("0.02", "whitenoise", "pinknoise"))]),
    Case("8-bit mono 8000 Hz sweep",
         [Wave("sweep.wav", fmt(8, 1, 8000), SWEEP)]),
    Case("8-bit stereo 11025 Hz noise and tone",
         [Wave("mix.wav", fmt(8, 2, 11025), ("0.05", "whitenoise", "sine", "500"))]),
    Case("8-bit mono 44100 Hz full-scale square",
         [Wave("square.wav", fmt(8, 1, 44100), ("0.02", "square", "900"))]),
    Case("16-bit mono 16000 Hz extensible",
         [Wave("ext.wav", fmt(16, 1, 16000), ("0.08", "sine", "200:2000"), extensible=True)]),
    Case("8-bit stereo 22050 Hz extensible",
         [Wave("ext.wav", fmt(8, 2, 22050), ("0.03", "whitenoise", "sine", "700"),
               extensible=True)]),
    Case("16-bit stereo 8000 Hz extensible",
         [Wave("ext.wav", fmt(16, 2, 8000), ("0.05", "sine", "440", "whitenoise"),
               extensible=True)]),
    Case("upper-case name X.WAV read as a wave",
         [Wave("VOICE.WAV", fmt(16, 1, 8000), SWEEP)]),
    Case("two waves in one command chain the codec",
         [Wave("first.wav", fmt(16, 1, 8000), SWEEP),
          Wave("second.wav", fmt(8, 2, 11025), ("0.04", "sine", "900", "whitenoise"))]),
    Case("24-bit samples refused",
         [Wave("a.wav", fmt(24, 1, 8000, "-t", "wavpcm"), SWEEP)], "24-bit samples"),
    Case("24-bit extensible refused",
         [Wave("a.wav", fmt(24, 1, 8000), SWEEP)], "24-bit samples"),
    Case("3 channels refused",
         [Wave("a.wav", fmt(16, 3, 8000, "-t", "wavpcm"), SWEEP)], "more than 2 channels"),
    Case("3 channels extensible refused",
         [Wave("a.wav", fmt(16, 3, 8000), SWEEP)], "more than 2 channels"),
    Case("32-bit float refused",
         [Wave("a.wav", fmt(32, 1, 8000, "-e", "float"), SWEEP)], "32-bit float"),
    Case("A-law refused",
         [Wave("a.wav", fmt(8, 1, 8000, "-e", "a-law"), SWEEP)], "A-law"),
    Case("µ-law refused",
         [Wave("a.wav", fmt(8, 1, 8000, "-e", "u-law"), SWEEP)], "µ-law"),
    Case("IMA ADPCM refused",
         [Wave("a.wav", ("-c", "1", "-r", "8000", "-e", "ima-adpcm"), SWEEP)], "IMA ADPCM"),
    Case("GSM refused",
         [Wave("a.wav", ("-c", "1", "-r", "8000", "-e", "gsm-full-rate"), SWEEP)], "GSM"),
]


def chunks(data):
    """(identifier, body) of each chunk after the RIFF/WAVE head."""
    at = 12
    while at + 8 <= len(data):
        name, size = struct.unpack_from("<4sI", data, at)
        yield name, data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)


def as_extensible(data):
    """The same wave with sox's extensible header: PCM subformat, a "fact" chunk."""
    out = b""
    for name, body in chunks(data):
        if name == b"fmt ":
            tag, channels, rate, byte_rate, align, bits = struct.unpack_from("<HHIIHH", body)
            if tag != 1:
                raise Mismatch(f"sox wrote format tag {tag}, not plain PCM")
            body = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, byte_rate, align, bits,
                               22, bits, 0) + PCM_SUBFORMAT
        elif name == b"data":
            fact = struct.pack("<I", len(body) // align)
            out += b"fact" + struct.pack("<I", len(fact)) + fact
        out += name + struct.pack("<I", len(body)) + body + b"\0" * (len(body) & 1)
    return b"RIFF" + struct.pack("<I", 4 + len(out)) + b"WAVE" + out


def make_wave(sox, folder, wave):
    """Writes the wave with sox (-R: the same noise on every run)."""
    path = os.path.join(folder, wave.name)
    run([sox, "-R", "-n"] + list(wave.format) + [path, "synth"] + list(wave.synth))
    if wave.extensible:
        write(path, as_extensible(read(path)))


def first_channel(sox, folder, wave):
    """The first channel's samples as sox reads them from the wave, and their size
    (16: signed values, 8: unsigned bytes)."""
    path = os.path.join(folder, wave.name)
    bits = int(wave.format[wave.format.index("-b") + 1])
    encoding = ["-e", "unsigned", "-b", "8"] if bits == 8 else ["-e", "signed", "-b", "16"]
    samples_path = path + ".raw"
    run([sox, "-t", "wav", path, "-t", "raw"] + encoding + [samples_path, "remix", "1"])
    raw = read(samples_path)
    return (list(raw) if bits == 8 else [v for (v,) in struct.iter_unpack("<h", raw)]), bits


def check_refusal(cli, case, folder):
    done = run([cli, "encode", case.waves[0].name, "out.voxa"], cwd=folder, check=False)
    message = done.stderr.decode(errors="replace").strip()
    if done.returncode != 1:
        raise Mismatch(f"exit code {done.returncode}, 1 due: {message}")
    if os.path.exists(os.path.join(folder, "out.voxa")):
        raise Mismatch(f"refused, but an output was left: {message}")
    if case.refusal not in message:
        raise Mismatch(f"the refusal does not say \"{case.refusal}\": {message}")


def check_case(sox, cli):
    def check(case, folder):
        for wave in case.waves:
            make_wave(sox, folder, wave)
        if case.refusal:
            return check_refusal(cli, case, folder)
        made = [first_channel(sox, folder, wave) for wave in case.waves]
        for mode in (4, 3, 2):
            streams = [f"{wave.name}.{mode}.voxa" for wave in case.waves]
            pairs = [p for wave, stream in zip(case.waves, streams) for p in (wave.name, stream)]
            run([cli, "encode", f"-{mode}"] + pairs, cwd=folder)
            reference = Library()
            for (samples, bits), stream in zip(made, streams):
                compare(f"-{mode} code stream of {stream}", read(os.path.join(folder, stream)),
                        reference.encode(samples, bits, mode))
            if mode == 2:
                continue  # the 12-bit linear mode has no decoder
            decoded = [stream + ".pcm" for stream in streams]
            pairs = [p for pair in zip(streams, decoded) for p in pair]
            run([cli, "decode", f"-{mode}"] + pairs, cwd=folder)
            reference = Library()
            for stream, samples in zip(streams, decoded):
                compare(f"-{mode} decoded samples of {stream}",
                        read(os.path.join(folder, samples)),
                        reference.decode(read(os.path.join(folder, stream)), mode), unit=2)
    return check


def main():
    args = parse_args(__doc__.splitlines()[0])
    sox = require_tool("sox", "sox")
    return run_table("waves: tarvo-cli encode and decode against a transcription of the codec",
                     CASES, check_case(sox, args.cli), args)


if __name__ == "__main__":
    sys.exit(main())
