// The short form of the command line: an interface name alone with
// --bitrate, as in "zoruda2 qzsim --bitrate=500k". Board 0, the channels the
// device has, SpeedCode 255, the BTR0/BTR1 of the rate (--help's table, other
// rates computed for a sample point near 87.5 %), each channel's default
// ConfReg and the modes 1111, unless --board, --channels and --modes say
// otherwise. Without --bitrate these options are refused and the positional
// command line (command_line.h) is all there is.
//
// The device tells its channels during the start-up (startup.cpp): after the
// device information the program asks for the channel information of
// channel 0 and 1; a channel that answers with its ChannelInfo is there and
// gives its default ConfReg, one answered with a GeneralError is not. So the
// run's channel count is known only then, and a short-form run begins its
// features there (ActivitiesRunBegin), not before the library is loaded.
#pragma once
#include <cstddef>
#include <cstdint>

#include "console/command_line.h"
#include "console/feature.h"
#include "console/options.h"
#include "driver/error_text.h"

// Its row of the feature table: the options, nothing else.
extern const Feature SHORT_FORM_FEATURE;

// The option that makes an interface name alone a whole command line.
constexpr char SHORT_FORM_OPTION[] = "bitrate";

// --bitrate was given: the run is a short-form run.
bool ShortFormGiven();

// What the short form's options say together with the positional arguments:
// --board, --channels and --modes only with --bitrate, --bitrate only with
// an interface name and nothing more. False after one line on standard
// error (the program then ends with status 2).
bool CheckShortForm(const PositionalArgs *positional);

// A run's configuration from the interface name and the options. The
// channel count is the most the options allow (--channels, else 2), each
// ConfReg 0xfa, until ShortFormChannels has the device's answers.
void ShortFormConfig(const char *interfaceName, RunConfig *config);

// The channels to ask the device about: 0 to this count less one.
uint8_t ShortFormChannelsToAsk();

// What a channel's information request brought.
enum ChannelAnswer : uint8_t {
  CHANNEL_NO_ANSWER, // nothing came, or the request was refused
  CHANNEL_THERE,     // its ChannelInfo
  CHANNEL_ABSENT,    // a GeneralError: the device has no such channel
};
struct ChannelFound {
  ChannelAnswer answer;
  uint8_t defConfReg; // of a channel there
};

// Completes config from the answers of channels 0 to ShortFormChannelsToAsk()
// less one: the channel count (with --channels that count, else the
// channels there; without any ChannelInfo one channel) and each ConfReg (the
// channel's default, 0xfa without its ChannelInfo). False with the reason in
// text when the options ask for a channel the device says it does not have.
bool ShortFormChannels(const ChannelFound found[], RunConfig *config, ErrorText text);

// The line that says what a short-form run set up, e.g.
// "Channels: 2 (from the device), 500 kbit/s: BTR0 00 BTR1 1c ConfReg fa, modes 1111\n".
void ShortFormLine(const RunConfig *config, char *line, size_t size);
