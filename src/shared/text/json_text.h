#pragma once

// Texts for the admins' tools and the server's admin replies, which carry bytes
// that came from the network or a command line: JSON strings escaped so that
// any bytes stay one valid string, and lines that cannot steer a terminal.

#include <cstdint>
#include <string>
#include <string_view>

// text as a quoted JSON string. Well-formed UTF-8 of printable characters is kept
// as it is; every other byte outside printable ASCII becomes its own \u00XX code
// point, so any bytes make one valid string.
std::string jsonString(std::string_view text);

// The text with every byte outside printable ASCII replaced by '?', so a text
// from outside cannot move the cursor or colour an admin's terminal.
std::string printable(std::string_view text);

// The same, but well-formed UTF-8 of printable characters ("é", "ß", "€") is kept:
// for what people write (messages, reasons). Control characters, C1 controls,
// surrogates, overlong forms and broken sequences each become '?'.
std::string printableUtf8(std::string_view text);

// The length of the printable UTF-8 character (2 to 4 bytes) that starts at
// text[at]; 0 when the bytes there are none.
size_t printableUtf8Length(std::string_view text, size_t at);

// One JSON object built member by member, in the order they are added.
class JsonObject {
  public:
    JsonObject& add(std::string_view key, std::string_view text);
    JsonObject& add(std::string_view key, const char* text) {
        return add(key, std::string_view(text));
    }
    JsonObject& add(std::string_view key, int64_t number);
    JsonObject& add(std::string_view key, bool value);
    JsonObject& add(std::string_view key, double number);
    // value is JSON text already (an object, an array, null).
    JsonObject& addRaw(std::string_view key, std::string_view value);

    // The object, "{...}", on one line.
    std::string text() const { return body_ + "}"; }

  private:
    std::string& next(std::string_view key);
    std::string body_ = "{";
};
