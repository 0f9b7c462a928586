// ErrorText: the outcome of a step as text; empty means success.
#pragma once

#include "platform/compiler.h"
#include <cstddef>

constexpr size_t ERROR_TEXT_CHARS = 80;
typedef char ErrorText[ERROR_TEXT_CHARS + 1];

void ClearErrorText(ErrorText text);

// Copies source into text, cut to ERROR_TEXT_CHARS characters.
void SetErrorText(ErrorText text, const char *source);

// printf-style; the result is cut to ERROR_TEXT_CHARS characters.
void FormatErrorText(ErrorText text, const char *format, ...)
    ZR_PRINTF_FORMAT(2, 3);

inline bool ErrorTextEmpty(const ErrorText text) { return text[0] == '\0'; }
