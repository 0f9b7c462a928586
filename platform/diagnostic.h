// Notes the lower layers give the user about something they could not do as
// asked: the system's words for a library it could not load, a registry value
// it had to pass over. The program writes each to standard error as
// "zoruda2: <text>\n" at once; a process that hosts these layers as a
// library (the C library) takes them instead, since the process's standard
// error is not its own.
#pragma once
#include "platform/compiler.h"

// Where the notes go from now on, for the whole process; null: to standard
// error again.
typedef void (*DiagnosticSink)(const char *text);
void DiagnosticTo(DiagnosticSink sink);

// Gives one note.
void Diagnostic(const char *format, ...) ZR_PRINTF_FORMAT(1, 2);
