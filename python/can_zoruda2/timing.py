"""Bit rates as BTR0/BTR1 of an SJA1000 with a 16 MHz crystal.

A time quantum is 2 * BRP cycles of the 16 MHz clock (BTR0 bits 0-5: BRP - 1,
bits 6-7: SJW - 1); a bit is 1 + TSEG1 + TSEG2 quanta (BTR1 bits 0-3:
TSEG1 - 1, bits 4-6: TSEG2 - 1, bit 7 triple sampling) and is sampled after
1 + TSEG1 of them.

A bit rate is turned into BTR0/BTR1 by the C library (zr_bit_timing), the
calculator the program uses: the rates of zoruda2 --help get its values, any
other the setting sampled nearest 87.5 %.
"""

import ctypes
from typing import Tuple

from can.exceptions import CanOperationError

from . import _library as zr

CLOCK_HZ = 16_000_000


def btr_from_bitrate(bitrate: int) -> Tuple[int, int]:
    """(btr0, btr1) for the bit rate in bit/s; ValueError when the controller
    cannot run at it exactly."""
    if not 0 < bitrate <= 0xFFFFFFFF:
        raise ValueError(f"an SJA1000 at 16 MHz cannot run at exactly {bitrate} bit/s")
    btr0, btr1 = ctypes.c_uint8(), ctypes.c_uint8()
    try:
        zr.library().zr_bit_timing(bitrate, ctypes.byref(btr0), ctypes.byref(btr1))
    except CanOperationError as error:
        raise ValueError(str(error)) from None
    return btr0.value, btr1.value


def bitrate_from_btr(btr0: int, btr1: int) -> int:
    """The bit rate that BTR0/BTR1 give, in bit/s (rounded)."""
    brp = (btr0 & 0x3F) + 1
    quanta = 1 + (btr1 & 0x0F) + 1 + ((btr1 >> 4) & 0x07) + 1
    return round(CLOCK_HZ / (2 * brp * quanta))
