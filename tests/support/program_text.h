// Texts of zoruda2's output that end-to-end tests look for, and the
// normalisation of what varies from build to build and run to run.
#pragma once

#include <string>

namespace zoruda2_test {

inline const std::string PRESS_4 = "----->press '4' to start...\n";
inline const std::string END_PROMPT = "ZoRuda2-End, to try again press <r>, other key to exit.\n";
inline const std::string KEY_LIST = "Keys: x/ESC=exit              i    =DeviceInfo\n"
                                    "      1/2/3=ChannelInfo0/1/2  4/5  =BusOn0/1\n"
                                    "      r/t  =BusOff0/1         6/7  =Tx0/1\n"
                                    "      8/9  =CanSetup0/1\n";
// qzsim's start-up from the open to the device information.
inline const std::string QZSIM_IDENTIFIED =
    "DriverOpen (..Firmware download..) ok\n"
    "DriverGetInterfaceInfo\n"
    "InterfaceInfo\n"
    "  InterfaceType: 2\n"
    "  Address: 0x00000000\n"
    "  PortNumber: 0\n"
    "  BoardCode: >QZSIM2<\n"
    "  ShortBoardName: >qzsim<\n"
    "  LongBoardName: >qzsim simulated 2-channel CAN interface<\n"
    "GlobGetDeviceInfoReq\n"
    "DeviceInfo\n"
    "  FirmwareCode: CL21\n"
    "  ShortFirmwareName: QZSIMFW\n"
    "  VersionCode: 1.0\n"
    "  LongFirmwareName: CAN layer 2, 2 channels\n";

// The banner's build date ("Dec 12 2026", "Dec  2 2026") becomes DATE.
std::string WithoutBuildDate(const std::string &text);

// Time stamps (" Time:" with blanks and digits) become " Time:T".
std::string WithoutTimeStamps(const std::string &text);

} // namespace zoruda2_test
