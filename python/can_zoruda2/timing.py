"""Bit rates as BTR0/BTR1 of an SJA1000 with a 16 MHz crystal.

A time quantum is 2 * BRP cycles of the 16 MHz clock (BTR0 bits 0-5: BRP - 1,
bits 6-7: SJW - 1); a bit is 1 + TSEG1 + TSEG2 quanta (BTR1 bits 0-3:
TSEG1 - 1, bits 4-6: TSEG2 - 1, bit 7 triple sampling) and is sampled after
1 + TSEG1 of them.

The rates of zoruda2 --help get its values: 1000 kbit/s 00 14 (8 quanta,
sample point 75 %), 800 kbit/s 00 16 (10 quanta, 80 %), and every rate of
500 kbit/s / n (500, 250, 125, 100, 50, 20, 10 kbit/s ...) 16 quanta sampled
at 87.5 % (BTR1 1c). Any other rate gets the most quanta per bit (8 to 25)
that give it exactly, sampled as near 87.5 % as they allow; synchronisation
jump width 1, one sample.
"""

CLOCK_HZ = 16_000_000
SAMPLE_POINT = 0.875


def btr_from_bitrate(bitrate):
    """(btr0, btr1) for the bit rate in bit/s; ValueError when the controller
    cannot run at it exactly."""
    bitrate = int(bitrate)
    if bitrate == 1_000_000:
        return 0x00, 0x14
    if bitrate == 800_000:
        return 0x00, 0x16
    quantum_clock = CLOCK_HZ // 2  # one quantum of BRP 1
    for quanta in [16] + list(range(25, 7, -1)):
        if bitrate <= 0 or quantum_clock % (bitrate * quanta) != 0:
            continue
        brp = quantum_clock // (bitrate * quanta)
        if not 1 <= brp <= 64:
            continue
        tseg2 = max(1, min(8, round(quanta * (1 - SAMPLE_POINT))))
        tseg1 = quanta - 1 - tseg2
        if not 1 <= tseg1 <= 16:
            tseg1 = 16
            tseg2 = quanta - 1 - tseg1
            if not 1 <= tseg2 <= 8:
                continue
        return brp - 1, ((tseg2 - 1) << 4) | (tseg1 - 1)
    raise ValueError(
        f"an SJA1000 at 16 MHz cannot run at exactly {bitrate} bit/s: give btr0= and btr1="
    )


def bitrate_from_btr(btr0, btr1):
    """The bit rate that BTR0/BTR1 give, in bit/s (rounded)."""
    brp = (btr0 & 0x3F) + 1
    quanta = 1 + (btr1 & 0x0F) + 1 + ((btr1 >> 4) & 0x07) + 1
    return round(CLOCK_HZ / (2 * brp * quanta))
