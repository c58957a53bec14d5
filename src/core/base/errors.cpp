/*
 * Builds the texts of the error classes and sorts failures into lasting and passing ones. Message
 * patterns are filled by one shared replacement, and an I/O code is turned into its text when
 * EInOutError is constructed, which also keeps the code. IsLastingFailure later decides by that
 * code or by the exception's dynamic type.
 */
#include "base/errors.h"

#include <new>

namespace velbrin {

namespace {
std::string ReplaceFirst(const char* pattern, const char* placeholder, const std::string& arg) {
    std::string text(pattern);
    const auto at = text.find(placeholder);
    // Both placeholders are two characters long, hence the 2; a pattern without one comes back
    // unchanged.
    if (at != std::string::npos) text.replace(at, 2, arg);
    return text;
}
}  // namespace

std::string FormatMessage(const char* pattern, const std::string& arg) {
    return ReplaceFirst(pattern, "%s", arg);
}

std::string FormatMessage(const char* pattern, long long arg) {
    return ReplaceFirst(pattern, "%d", std::to_string(arg));
}

std::string InOutErrorText(int code) {
    switch (code) {
        case 2:
            return "File not found";
        case 3:
            return "Invalid filename";
        case 4:
            return "Too many open files";
        case 5:
            return "File access denied";
        case 100:
            return "Read beyond end of file";
        case 101:
            return "Disk full";
        case 106:
            return "Invalid numeric input";
        default:
            return "I/O error " + std::to_string(code);
    }
}

EInOutError::EInOutError(int code) : EVelbrinError(InOutErrorText(code)), code_(code) {}

std::string ErrorBoxText(const std::string& text) {
    // "!" and ")" sort before "." and get no period, while letters and digits do. The cast makes
    // bytes from 0x80 up compare as large, not negative.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') return text + ".";
    return text;
}

bool IsLastingFailure(const std::exception& e) {
    // Of another exception nothing is known, so neither is whether it would happen again.
    if (dynamic_cast<const EVelbrinError*>(&e) == nullptr) return false;
    if (const auto* io = dynamic_cast<const EInOutError*>(&e)) {
        // Too many open files, access denied, a device's I/O error.
        const int code = io->ErrorCode();
        return code != 4 && code != 5 && code != 1117;
    }
    // A plain EReadError is lasting, since only its subclass EReadFault is excluded here.
    return dynamic_cast<const EFOpenError*>(&e) == nullptr &&
           dynamic_cast<const EReadFault*>(&e) == nullptr &&
           dynamic_cast<const EStreamError*>(&e) == nullptr &&
           dynamic_cast<const EOutOfMemory*>(&e) == nullptr &&
           dynamic_cast<const EOutOfResources*>(&e) == nullptr;
}

}  // namespace velbrin
