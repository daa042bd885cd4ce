// The key tokens of `--keys` and the BIOS codes they stand for (scan code
// high, character low), as the interrupt 16h extended read returns them on a
// US keyboard.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/session.h"

namespace app {

// A token that names no key; what() names the token.
class KeyTokenError : public std::runtime_error {
public:
    explicit KeyTokenError(const std::string& token)
        : std::runtime_error("bad key token '" + token + "'"), token_(token) {}
    const std::string& token() const { return token_; }

private:
    std::string token_;
};

// A printable ASCII character (20h-7Eh) with its US-layout scan code.
std::optional<uint16_t> printable_key_code(char c);

// One token: a key name ("enter", "grey-up", "f12"), one printable character,
// 0xHHHH, or "power-cut", which cuts the board's power where a key would be
// typed; "ahead:" before any of these types it ahead. Names in any letter
// case. Throws KeyTokenError.
sim::ScriptKey parse_key_token(std::string_view token);

// The token that types `key`: its name when it has one, the character, else
// 0xHHHH; "ahead:" and "power-cut" as parsed. parse_key_token reads it back.
std::string key_token(const sim::ScriptKey& key);

// A list of tokens separated by spaces (tabs and newlines too); empty text is
// no keys. Throws KeyTokenError.
std::vector<sim::ScriptKey> parse_keys(std::string_view text);

}  // namespace app
