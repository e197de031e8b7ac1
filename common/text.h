// Text for paths and log lines: a checked printf-style formatter into fixed wide
// buffers, and the conversions between UTF-16, the ANSI code page and UTF-8.
#pragma once
#include <cstddef>
#include <string>

// Every path and formatted line is built in a buffer of this many wide characters.
constexpr int kPathChars = 260;

// One argument of FormatText: "%s" takes a wide string, "%d" an int.
struct FormatArg {
    const wchar_t* text = nullptr;
    long long number = 0;
    bool isText = false;
    FormatArg(const wchar_t* value) : text(value ? value : L""), isText(true) {}
    FormatArg(const std::wstring& value) : text(value.c_str()), isText(true) {}
    FormatArg(int value) : number(value) {}
    FormatArg(unsigned long value) : number(static_cast<long long>(value)) {}
    FormatArg(unsigned int value) : number(static_cast<long long>(value)) {}
};

// Formats into buffer (capacity in characters, terminator included). Returns 1 when the
// whole result fits. Otherwise returns 0 and, with cut false, leaves the buffer empty so
// a path that does not fit is never used cut; with cut true keeps what fits (log lines).
// A directive that does not match its argument, or a missing argument, also gives 0.
int FormatTextArgs(wchar_t* buffer, size_t capacity, const wchar_t* format,
                   const FormatArg* args, size_t count, bool cut);

template <size_t N, class... A>
int FormatText(wchar_t (&buffer)[N], const wchar_t* format, const A&... args) {
    const FormatArg list[sizeof...(A) + 1] = {FormatArg(args)..., FormatArg(0)};
    return FormatTextArgs(buffer, N, format, list, sizeof...(A), false);
}

// Copies text into a fixed buffer; 0 and an empty buffer when it does not fit.
int CopyText(wchar_t* buffer, size_t capacity, const wchar_t* text);
template <size_t N>
int CopyText(wchar_t (&buffer)[N], const wchar_t* text) { return CopyText(buffer, N, text); }

// Whole-text conversions through the system's code-page calls.
std::wstring AnsiToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

// Converts into a fixed narrow buffer; 0 and an empty buffer when the ANSI form does
// not fit with its terminator.
int WideToAnsiFixed(const wchar_t* text, char* buffer, size_t capacity);
template <size_t N>
int WideToAnsiFixed(const wchar_t* text, char (&buffer)[N]) {
    return WideToAnsiFixed(text, buffer, N);
}

// The manifest's registry texts arrive as UTF-8 and are used in the ANSI code page;
// the record writes them back as UTF-8.
std::string Utf8ToAnsi(const std::string& text);
std::string AnsiToUtf8(const std::string& text);

// True when the bytes are well-formed UTF-8: no overlong form, no surrogate, nothing
// above U+10FFFF, no sequence cut short. An empty text is valid.
bool IsValidUtf8(const char* text, size_t length);
// Manifest texts that name files: UTF-8 when they are valid UTF-8, else bytes in the
// ANSI code page (manifests saved in the local code page).
std::wstring Utf8OrAnsiToWide(const std::string& text);
// The ANSI form of text only when the code page holds every character of it; 0 when a
// character would be replaced by another, so that nothing is named by a substitute.
int WideToAnsiExact(const std::wstring& text, std::string* ansi);
