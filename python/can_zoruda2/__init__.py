"""python-can's interface "zoruda2": a CAN interface's driver library
through ZoRuda2 (docs/python-can.md).

    import can
    bus = can.Bus(interface="zoruda2", channel=0, driver="qzsim", bitrate=500000)
"""

from .bus import ZoRuda2Bus

__all__ = ["ZoRuda2Bus"]
