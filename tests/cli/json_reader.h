#pragma once
// A small, strict JSON reader for checking velbrin-scan's output. It accepts only what RFC 8259
// allows, in UTF-8, and maps the \udcXX escapes of bytes that are not UTF-8 back to those bytes.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velbrin::testing {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;  // counts, and the intact share of a failed picture
    std::string text;   // a string's bytes
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;  // in the order written

    bool IsNull() const { return kind == Kind::Null; }
    // The member of that key; raises when there is none.
    const JsonValue& operator[](const std::string& key) const;
    std::vector<std::string> Keys() const;
};

class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads one JSON document: whitespace around it and nothing else. Raises JsonError.
JsonValue ParseJson(const std::string& text);

}  // namespace velbrin::testing
