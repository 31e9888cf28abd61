"""The Voxa100 code stream, transcribed step by step from the format's
description, for the wave cross-check: the ADPCM core (quantiser,
reconstruction, step size, the pole-zero predictor shared by all four coders),
the level scaling of 16-bit and 8-bit samples, the 12-bit linear mode and the
LSB-first packing. Plain and slow on purpose: every 16-bit wrap is written
where the description puts it. One Library is one load of the library: its
state carries over from call to call.
"""

THRESHOLDS = {4: (-124, 80, 178, 246, 300, 349, 400), 3: (8, 218, 331)}
LOGDQ = {4: (-2048, 4, 135, 213, 273, 323, 373, 425), 3: (-2048, 135, 273, 373)}
STEPS = {4: tuple(32 * v for v in (-12, 18, 41, 64, 112, 198, 355, 1122)),
         3: (-128, 960, 4384, 18624)}
SIGN_BIT = {4: 8, 3: 4}


def s16(v):
    """The low 16 bits, read back as signed."""
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def clamp(v, low, high):
    return max(low, min(high, v))


def sign(v):
    return -1 if v < 0 else 0


class Coder:
    def __init__(self):
        self.y = 544
        self.se = 0


class Library:
    def __init__(self):
        self.sl = self.szl = 0
        self.rlt = [0, 0, 0]
        self.plt = [0, 0, 0]
        self.al = [0, 0, 0]  # al[1], al[2]
        self.bl = [0] * 7  # bl[1..6]
        self.dlt = [0] * 7
        self.coders = {(bits, role): Coder() for bits in (4, 3) for role in ("enc", "dec")}
        self.bit_buffer = self.bit_count = 0  # the reader's; the writer always ends empty

    # --- the core ---------------------------------------------------------

    @staticmethod
    def quantise(d, y, bits):
        m = s16(abs(d))
        half = m >> 1
        e = next(k for k in range(15) if half < (1 << k)) if half > 0 else 0
        mant = ((m << 7) >> e) & 127
        dln = s16((e << 7) + mant - (y >> 2))
        i = 0
        for threshold in THRESHOLDS[bits]:
            if threshold > dln:
                break
            i += 1
        return i | (SIGN_BIT[bits] if d < 0 else 0)

    @staticmethod
    def reconstruct(negative, index, y, bits):
        dql = s16(LOGDQ[bits][index] + (y >> 2))
        if dql < 0:
            return 0
        dex = (dql >> 7) & 15
        dqt = 128 + (dql & 127)
        dq = s16((dqt << 7) >> (14 - dex))
        return s16(-dq) if negative else dq

    @staticmethod
    def step(y, magnitude, bits):
        y = s16(y + ((STEPS[bits][magnitude] - y) >> 5))
        return clamp(y, 544, 5120)

    def predict(self, dq):
        self.dlt[0] = dq
        self.rlt[0] = s16(self.sl + dq)
        self.plt[0] = s16(dq + self.szl)
        sg0, sg1, sg2 = (sign(p) for p in self.plt)
        # Second pole coefficient.
        wd = clamp(4 * self.al[1], -32768, 32767)
        if sg0 == sg1:
            wd = 32767 if wd == -32768 else -wd
        wd >>= 7
        wd += 128 if sg0 == sg2 else -128
        al2 = clamp(s16(wd + ((self.al[2] * 32512) >> 15)), -12288, 12288)
        # First pole coefficient, from its value before this update.
        al1 = s16((192 if sg0 == sg1 else -192) + ((self.al[1] * 32640) >> 15))
        limit = 15360 - al2
        self.al[1], self.al[2] = clamp(al1, -limit, limit), al2
        # Zero coefficients, against the delay line before its shift.
        g = 128 if dq != 0 else 0
        for i in range(1, 7):
            step = g if sign(dq) == sign(self.dlt[i]) else -g
            self.bl[i] = s16(step + ((self.bl[i] * 32640) >> 15))
        # Delay lines.
        self.dlt[1:7] = self.dlt[0:6]
        self.rlt[1:3] = self.rlt[0:2]
        self.plt[1:3] = self.plt[0:2]
        # Pole and zero predictions.
        spl = s16((self.al[1] * self.rlt[1]) >> 14)
        spl = s16(spl + ((self.al[2] * self.rlt[2]) >> 14))
        szl = s16((self.bl[1] * self.dlt[1]) >> 14)
        for i in range(2, 7):
            szl = s16(szl + ((self.bl[i] * self.dlt[i]) >> 14))
        self.szl = szl
        self.sl = s16(spl + szl)
        return self.sl

    def encode_sample(self, s, bits):
        coder = self.coders[(bits, "enc")]
        d = s16((s >> 2) - coder.se)
        code = self.quantise(d, coder.y, bits)
        magnitude = code & (SIGN_BIT[bits] - 1)
        dq = self.reconstruct(code & SIGN_BIT[bits], magnitude, coder.y, bits)
        coder.y = self.step(coder.y, magnitude, bits)
        coder.se = self.predict(dq)
        return code

    def decode_code(self, code, bits):
        coder = self.coders[(bits, "dec")]
        code &= (1 << bits) - 1
        magnitude = code & (SIGN_BIT[bits] - 1)
        dq = self.reconstruct(code & SIGN_BIT[bits], magnitude, coder.y, bits)
        sr = s16(coder.se + dq)
        coder.y = self.step(coder.y, magnitude, bits)
        coder.se = self.predict(dq)
        return clamp(4 * sr, -32768, 32767) & ~0x3F

    # --- the entry points ---------------------------------------------------

    def encode(self, samples, sample_bits, mode):
        """The code stream of one Encoder call: samples are signed 16-bit values
        (sample_bits 16) or unsigned bytes (sample_bits 8); mode 4, 3 or 2."""
        codes = []
        for sample in samples:
            scaled = int(sample * 0.98) if sample_bits == 16 else int((sample - 128) * 0.98)
            if mode == 2:
                codes.append((scaled >> 4) & 0xFFF if sample_bits == 16 else (scaled * 16) & 0xFFF)
            else:
                codes.append(self.encode_sample(s16(scaled if sample_bits == 16 else scaled * 256),
                                                mode))
        width = 12 if mode == 2 else mode
        while len(codes) * width % 8:
            codes.append(0)
        packed = sum(code << (k * width) for k, code in enumerate(codes))
        return packed.to_bytes(len(codes) * width // 8, "little")

    def decode(self, stream, bits):
        """The samples of one Decoder call (16-bit little-endian); unread bits
        of the last byte stay for the next call."""
        out = bytearray()
        for byte in stream:
            self.bit_buffer |= byte << self.bit_count
            self.bit_count += 8
            while self.bit_count >= bits:
                code = self.bit_buffer & ((1 << bits) - 1)
                self.bit_buffer >>= bits
                self.bit_count -= bits
                out += (self.decode_code(code, bits) & 0xFFFF).to_bytes(2, "little")
        return bytes(out)
