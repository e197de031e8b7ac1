// Checked formatting and code-page conversions.
#include "text.h"

#include <windows.h>

namespace {

// Appends text to the output; false once the buffer is full.
struct Output {
    wchar_t* buffer;
    // Counts the terminator too, so length stays at most capacity - 1 and buffer[length] is a
    // valid place for the terminator at any moment.
    size_t capacity;
    size_t length = 0;
    bool overflow = false;

    void Put(const wchar_t* text, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            // Keeps one place free: with capacity 8 the eighth character sets overflow. The seven
            // already stored stay, and they are what cut mode hands out.
            if (length + 1 >= capacity) {
                overflow = true;
                return;
            }
            buffer[length++] = text[i];
        }
    }
};

void PutNumber(Output& out, long long value) {
    // The longest value, -9223372036854775808, takes 20 characters.
    wchar_t digits[24];
    size_t n = 0;
    // Negated as unsigned because the smallest long long has no positive counterpart. For -7 the
    // cast gives 2^64 - 7, and subtracting that from 0 wraps round to 7.
    unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    // Digits come out lowest first and the sign last, so 42 is collected as "24" and reversed
    // below. The do-while lets 0 produce one digit.
    do {
        digits[n++] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[n++] = L'-';
    wchar_t text[24];
    for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    out.Put(text, n);
}

}  // namespace

int FormatTextArgs(wchar_t* buffer, size_t capacity, const wchar_t* format,
                   const FormatArg* args, size_t count, bool cut) {
    if (buffer == nullptr || capacity == 0) return 0;
    Output out{buffer, capacity};
    size_t next = 0;
    // A null format is treated like a malformed one, and testing bad first keeps the loop from
    // dereferencing it.
    bool bad = format == nullptr;
    for (const wchar_t* p = format; !bad && *p != L'\0' && !out.overflow; ++p) {
        if (*p != L'%') {
            out.Put(p, 1);
            continue;
        }
        // After a trailing '%' this reads the terminator, which matches no directive and sets bad.
        // The loop's ++p then steps past the end, but !bad is tested before *p, so nothing is read
        // there.
        const wchar_t directive = *++p;
        if (directive == L'%') {
            out.Put(p, 1);
        } else if ((directive == L's' || directive == L'd') && next < count &&
                   args[next].isText == (directive == L's')) {
            // Arguments are used up strictly in order, and only after their type matched the
            // directive. Surplus arguments are ignored.
            const FormatArg& arg = args[next++];
            if (arg.isText) {
                out.Put(arg.text, wcslen(arg.text));
            } else {
                PutNumber(out, arg.number);
            }
        } else {
            bad = true;
        }
    }
    // Written before the outcome is judged, so that the part kept in cut mode is terminated.
    buffer[out.length] = L'\0';
    if (bad || out.overflow) {
        // A malformed format empties the buffer even in cut mode; only an overflow may leave a
        // partial text.
        if (bad || !cut) buffer[0] = L'\0';
        return 0;
    }
    return 1;
}

int CopyText(wchar_t* buffer, size_t capacity, const wchar_t* text) {
    // Passed as an argument and not as the format, so percent signs in text are copied as they
    // are.
    const FormatArg arg(text);
    return FormatTextArgs(buffer, capacity, L"%s", &arg, 1, false);
}

namespace {

std::wstring ToWide(UINT codePage, const std::string& text) {
    // The system call reports an error for a length of zero, so empty text is answered here. A
    // failed conversion also gives an empty string, which callers cannot tell apart.
    if (text.empty()) return std::wstring();
    // The first call only measures and the second fills. The explicit length keeps embedded nulls
    // and leaves the terminator out of the count.
    const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring result(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &result[0], n);
    return result;
}

std::string FromWide(UINT codePage, const std::wstring& text) {
    if (text.empty()) return std::string();
    // The last two arguments have to be null for UTF-8. Characters the ANSI page lacks are
    // therefore replaced without notice, which is why WideToAnsiExact converts back and compares.
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string result(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &result[0], n,
                        nullptr, nullptr);
    return result;
}

}  // namespace

std::wstring AnsiToWide(const std::string& text) { return ToWide(CP_ACP, text); }
std::string WideToAnsi(const std::wstring& text) { return FromWide(CP_ACP, text); }
std::wstring Utf8ToWide(const std::string& text) { return ToWide(CP_UTF8, text); }
std::string WideToUtf8(const std::wstring& text) { return FromWide(CP_UTF8, text); }

int WideToAnsiFixed(const wchar_t* text, char* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    // Emptied first, so that the refusal below leaves no earlier content behind.
    buffer[0] = '\0';
    const std::string ansi = WideToAnsi(text ? text : L"");
    // Counts bytes, not characters: one wide character may need two bytes in the ANSI code page.
    if (ansi.size() + 1 > capacity) return 0;
    ansi.copy(buffer, ansi.size());
    buffer[ansi.size()] = '\0';
    return 1;
}

std::string Utf8ToAnsi(const std::string& text) { return WideToAnsi(Utf8ToWide(text)); }
std::string AnsiToUtf8(const std::string& text) { return WideToUtf8(AnsiToWide(text)); }

bool IsValidUtf8(const char* text, size_t length) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        const unsigned lead = p[i];
        size_t more;
        unsigned least;  // the smallest code point of that length: anything below is overlong
        unsigned value;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // Each branch keeps the lead byte's payload bits, and the loop below adds six per
            // continuation byte. E4 B8 AD starts as 4, becomes 0x138 and ends as 0x4E2D.
            more = 1, least = 0x80, value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2, least = 0x800, value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3, least = 0x10000, value = lead & 0x07;
        } else {
            return false;  // a continuation byte, C0/C1 or F5..FF
        }
        // Must precede the loop, which reads p[i + 1] to p[i + more]. As i < length, the
        // subtraction cannot wrap.
        if (length - i - 1 < more) return false;
        for (size_t k = 1; k <= more; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            value = (value << 6) | (p[i + k] & 0x3F);
        }
        // Catches what the lead byte alone does not show: E0 80 AF gives 0x2F, below 0x800; ED A0
        // 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

std::wstring Utf8OrAnsiToWide(const std::string& text) {
    // Text valid in both encodings is read as UTF-8. The bytes C9 E8 are not: C9 announces one
    // continuation byte and E8 is none, so they go through the ANSI page.
    return IsValidUtf8(text.data(), text.size()) ? Utf8ToWide(text) : AnsiToWide(text);
}

int WideToAnsiExact(const std::wstring& text, std::string* ansi) {
    const std::string converted = WideToAnsi(text);
    // Best-fit mappings and default characters both fail the way back.
    if (AnsiToWide(converted) != text) return 0;
    *ansi = converted;
    return 1;
}
