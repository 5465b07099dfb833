#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// A test name from a case's `name`: letters and digits kept, the rest '_'.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
    std::string name;
    for (const char* c = param.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}
