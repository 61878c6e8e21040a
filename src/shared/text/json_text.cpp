#include "shared/text/json_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

// A position past the end reads as 0, so a sequence cut off at the end fails the continuation
// check instead of reading beyond the text.
size_t printableUtf8Length(std::string_view text, size_t at) {
    auto byte = [&](size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    unsigned lead = byte(at);
    // Continuation bytes, the overlong leads 0xc0 and 0xc1, and leads from 0xf5 up all give length
    // 0.
    size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                    : lead >= 0xe0 && lead <= 0xef ? 3
                    : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                   : 0;
    if (length == 0) return 0;
    // Keeps the payload bits of the lead: 0x7f >> 2 = 0x1f (five bits) for length 2, 0x0f for
    // length 3, 0x07 for length 4.
    uint32_t code = lead & (0x7fu >> length);
    for (size_t i = 1; i < length; ++i) {
        unsigned next = byte(at + i);
        if ((next & 0xc0) != 0x80) return 0;
        // For example, 0xc3 0xa9 decodes to (0x03 << 6) | 0x29 = 0xe9.
        code = code << 6 | (next & 0x3f);
    }
    // The smallest code point that needs each length. A smaller value is an overlong form: e0 80
    // 80 decodes to 0, which is below 0x800, so it is refused.
    constexpr uint32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
    bool valid = code >= kShortest[length] && code <= 0x10ffff && code >= 0xa0 &&  // C1 controls
                 !(code >= 0xd800 && code <= 0xdfff) &&
                 // Line separators and direction overrides could make a line look like another.
                 !(code >= 0x2028 && code <= 0x202e) && !(code >= 0x2066 && code <= 0x2069);
    return valid ? length : 0;
}

std::string printableUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Tab, newline and DEL go through the UTF-8 check too, and it returns 0 for any byte below
        // 0xc2, so each becomes '?'.
        size_t length = c >= 32 && c <= 126 ? 1 : printableUtf8Length(text, i);
        if (length == 0) {
            out += '?';
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Only a byte above 126 can start a kept sequence. On success, i skips the rest of that
        // sequence, and the loop's ++i covers the last byte.
        if (size_t length = c > 126 ? printableUtf8Length(text, i) : 0) {
            out.append(text.substr(i, length));
            i += length - 1;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 32 || c > 126) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    }
    return out;
}

// A size above 1 means a member is already written, so only the first add writes no comma. The
// buffer is returned so the caller's value lands right after the colon.
std::string& JsonObject::next(std::string_view key) {
    if (body_.size() > 1) body_ += ',';
    body_ += jsonString(key);
    body_ += ':';
    return body_;
}

JsonObject& JsonObject::add(std::string_view key, std::string_view text) {
    next(key) += jsonString(text);
    return *this;
}

JsonObject& JsonObject::add(std::string_view key, int64_t number) {
    next(key) += std::to_string(number);
    return *this;
}

JsonObject& JsonObject::add(std::string_view key, bool value) {
    next(key) += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::add(std::string_view key, double number) {
    // JSON has no infinity or NaN.
    if (!std::isfinite(number)) {
        next(key) += "null";
        return *this;
    }
    char text[32];
    // Always three decimals, so 2.5 is written as 2.500.
    std::snprintf(text, sizeof text, "%.3f", number);
    next(key) += text;
    return *this;
}

// The value is appended unchanged, so it must already be valid JSON or the whole object becomes
// invalid.
JsonObject& JsonObject::addRaw(std::string_view key, std::string_view value) {
    next(key) += value;
    return *this;
}
