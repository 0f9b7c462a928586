// Turning objects from the driver into text.
//
// Every object is read at fixed positions in its 256-byte ObjectBuffer and
// never outside it; nothing in it is trusted. Each object's text is built in a
// line buffer and written in one piece.
#pragma once
#include <cstddef>
#include "driver/objects.h"

// Longest text one object can produce, terminator included.
constexpr size_t OBJECT_TEXT_SIZE = 2048;

// Formats the object chosen by GID and OID (other kinds as a raw dump after
// "QzObj:") into text, which holds OBJECT_TEXT_SIZE bytes. Returns the length,
// without a terminator; 0 for an open answer with an empty text.
size_t FormatObject(const ObjectBuffer obj, char *text);

// Formats and prints one object.
void DisplayObject(const ObjectBuffer obj);

// The interface-information block, also printed directly by the
// interface-information exchange.
void DisplayInterfaceInfo(const ObjectBuffer obj);
