// Turning objects from the driver into text.
//
// Every object is read at fixed positions in its 256-byte ObjectBuffer and
// never outside it; nothing in it is trusted. Each object's text is built in a
// line buffer and written in one piece.
#pragma once
#include <cstddef>
#include "protocol/objects.h"

// Longest text one object can produce, terminator included.
constexpr size_t OBJECT_TEXT_SIZE = 2048;

// Formats the object chosen by GID and OID (other kinds as a raw dump after
// "QzObj:") into text, which holds OBJECT_TEXT_SIZE bytes, and ends it with a
// zero byte. Returns the length, the terminator not counted; 0 for an open
// answer with an empty text.
size_t FormatObject(const ObjectBuffer obj, char *text);

// Formats and prints one object in a single write (a frame line, a received
// frame or a transmit confirmation, through OutWriteFrameLine); prints
// nothing for an open answer with an empty text.
void DisplayObject(const ObjectBuffer obj);
