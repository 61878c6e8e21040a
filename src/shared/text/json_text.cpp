#include "shared/text/json_text.h"

#include <cmath>
#include <cstdio>

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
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
    std::snprintf(text, sizeof text, "%.3f", number);
    next(key) += text;
    return *this;
}

JsonObject& JsonObject::addRaw(std::string_view key, std::string_view value) {
    next(key) += value;
    return *this;
}
