// A test case's name from text that holds other characters than GoogleTest takes.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace test_support {

inline std::string case_name(std::string_view text) {
    std::string name;
    for (char ch : text)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

}  // namespace test_support
