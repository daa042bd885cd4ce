/*
 * Translates both ways between typed key tokens and 16-bit key codes. parse_keys cuts a text into
 * tokens and hands each to parse_key_token, which tries the power cut, the named keys, single
 * characters and raw hex, in that order. key_token goes the other way through the same steps, so
 * what it writes parses back to the same key. Both directions read the same constant tables and
 * keep no state between calls.
 */
#include "app/key_tokens.h"

#include <charconv>
#include <cstdio>

namespace app {
namespace {

struct NamedKey {
    std::string_view name;
    uint16_t code;
};

// Keypad arrows carry character 00h, the separate arrow block E0h.
constexpr NamedKey kNamedKeys[] = {
    {"up", 0x4800},      {"down", 0x5000},      {"left", 0x4B00},      {"right", 0x4D00},
    {"grey-up", 0x48E0}, {"grey-down", 0x50E0}, {"grey-left", 0x4BE0}, {"grey-right", 0x4DE0},
    {"enter", 0x1C0D},   {"kp-enter", 0xE00D},  {"esc", 0x011B},       {"space", 0x3920},
    {"tab", 0x0F09},     {"backspace", 0x0E08}, {"f1", 0x3B00},        {"f2", 0x3C00},
    {"f3", 0x3D00},      {"f4", 0x3E00},        {"f5", 0x3F00},        {"f6", 0x4000},
    {"f7", 0x4100},      {"f8", 0x4200},        {"f9", 0x4300},        {"f10", 0x4400},
    {"f11", 0x8500},     {"f12", 0x8600},       {"ctrl-c", 0x2E03},    {"ctrl-break", 0x0000},
};

// Scan codes of the US layout's printable keys, unshifted and shifted
// character on the same key.
struct KeyCap {
    char plain;
    char shifted;
    uint8_t scan;
};

constexpr KeyCap kKeyCaps[] = {
    {'1', '!', 0x02}, {'2', '@', 0x03},  {'3', '#', 0x04}, {'4', '$', 0x05}, {'5', '%', 0x06},
    {'6', '^', 0x07}, {'7', '&', 0x08},  {'8', '*', 0x09}, {'9', '(', 0x0A}, {'0', ')', 0x0B},
    {'-', '_', 0x0C}, {'=', '+', 0x0D},  {'q', 'Q', 0x10}, {'w', 'W', 0x11}, {'e', 'E', 0x12},
    {'r', 'R', 0x13}, {'t', 'T', 0x14},  {'y', 'Y', 0x15}, {'u', 'U', 0x16}, {'i', 'I', 0x17},
    {'o', 'O', 0x18}, {'p', 'P', 0x19},  {'[', '{', 0x1A}, {']', '}', 0x1B}, {'a', 'A', 0x1E},
    {'s', 'S', 0x1F}, {'d', 'D', 0x20},  {'f', 'F', 0x21}, {'g', 'G', 0x22}, {'h', 'H', 0x23},
    {'j', 'J', 0x24}, {'k', 'K', 0x25},  {'l', 'L', 0x26}, {';', ':', 0x27}, {'\'', '"', 0x28},
    {'`', '~', 0x29}, {'\\', '|', 0x2B}, {'z', 'Z', 0x2C}, {'x', 'X', 0x2D}, {'c', 'C', 0x2E},
    {'v', 'V', 0x2F}, {'b', 'B', 0x30},  {'n', 'N', 0x31}, {'m', 'M', 0x32}, {',', '<', 0x33},
    {'.', '>', 0x34}, {'/', '?', 0x35},  {' ', ' ', 0x39},
};

constexpr std::string_view kAheadPrefix = "ahead:";
constexpr std::string_view kPowerCut = "power-cut";

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return result;
}

// Takes exactly "0x" and four digits, so the value can't overflow 16 bits. from_chars does not
// accept the prefix itself, hence the start at the third character; the end check turns down a
// token such as "0x12G4", where it stops early.
std::optional<uint16_t> raw_code(std::string_view token) {
    if (token.size() != 6 || token[0] != '0' || (token[1] != 'x' && token[1] != 'X')) {
        return std::nullopt;
    }
    uint16_t code = 0;
    auto [end, error] = std::from_chars(token.data() + 2, token.data() + token.size(), code, 16);
    if (error != std::errc{} || end != token.data() + token.size()) return std::nullopt;
    return code;
}

}  // namespace

std::optional<uint16_t> printable_key_code(char c) {
    for (const KeyCap& cap : kKeyCaps) {
        if (c == cap.plain || c == cap.shifted) {
            // 'A' matches the shifted side of scan code 1Eh and gives 0x1E41; 'a' gives 0x1E61.
            return uint16_t(cap.scan << 8 | uint8_t(c));
        }
    }
    return std::nullopt;
}

sim::ScriptKey parse_key_token(std::string_view token) {
    sim::ScriptKey key;
    std::string_view name = token;
    // substr stops at the end of a shorter token, so no length check is needed. The prefix comes
    // off once: "ahead:" alone leaves an empty name, which matches nothing below and throws.
    if (lower(name.substr(0, kAheadPrefix.size())) == kAheadPrefix) {
        key.ahead = true;
        name.remove_prefix(kAheadPrefix.size());
    }
    // A name in any letter case; a single character stays as typed (Y is Shift+y).
    const std::string folded = lower(name);
    if (folded == kPowerCut) {
        key.power_cut = true;
        return key;
    }
    for (const NamedKey& named : kNamedKeys) {
        if (name.size() > 1 && folded == named.name) {
            key.code = named.code;
            return key;
        }
    }
    if (name.size() == 1) {
        if (auto code = printable_key_code(name[0])) {
            key.code = *code;
            return key;
        }
    }
    if (auto code = raw_code(name)) {
        key.code = *code;
        return key;
    }
    // The error carries the token as typed, prefix and letter case included.
    throw KeyTokenError(std::string(token));
}

std::string key_token(const sim::ScriptKey& key) {
    const std::string ahead = key.ahead ? std::string(kAheadPrefix) : "";
    if (key.power_cut) return ahead + std::string(kPowerCut);
    // Names go before characters: 0x3920 must come out as "space", since a bare blank would vanish
    // as a separator in parse_keys.
    for (const NamedKey& named : kNamedKeys)
        if (named.code == key.code) return ahead + std::string(named.name);
    const char c = char(key.code & 0xFF);
    // The whole code has to match, not just the character: 0x0231 becomes "1", but 0x4F31 has
    // another scan code and falls through to hex.
    if (auto code = printable_key_code(c); code && *code == key.code) return ahead + c;
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(key.code));
    return ahead + text;
}

std::vector<sim::ScriptKey> parse_keys(std::string_view text) {
    std::vector<sim::ScriptKey> keys;
    constexpr std::string_view kSeparators = " \t\n";
    size_t position = 0;
    // Runs of separators are skipped here, so no empty token reaches parse_key_token. With "a  f1"
    // the tokens start at 0 and 3.
    while ((position = text.find_first_not_of(kSeparators, position)) != std::string_view::npos) {
        size_t end = text.find_first_of(kSeparators, position);
        if (end == std::string_view::npos) end = text.size();
        keys.push_back(parse_key_token(text.substr(position, end - position)));
        position = end;
    }
    return keys;
}

}  // namespace app
