// A JSON text read into a value, as the tests of answer records write their answers.
#pragma once
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

namespace apptest {

inline Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) << text;
    return value;
}

} // namespace apptest
