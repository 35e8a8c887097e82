/*
 * Tests base::read_json against the JSON library's own parse. It checks the same value and dump,
 * containers with no spare capacity, and repeated keys handled the same way. It also checks
 * refusals for depth, memory growth and invalid text, each with its exact reason.
 */
#include "base/json_reader.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tarnwick {
namespace {

using base::Json;
using base::JsonFault;
using base::read_json;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Every array and object of the value holds no spare room.
void expect_exact_sizes(const Json& value) {
    // Recurses into every nested array and object; capacity equal to size means no reserved room
    // was left unused.
    if (value.is_array()) {
        EXPECT_EQ(value.get_ref<const Json::array_t&>().capacity(), value.size());
    } else if (value.is_object()) {
        EXPECT_EQ(value.get_ref<const Json::object_t&>().capacity(), value.size());
    }
    for (const auto& member : value) {
        if (member.is_structured()) expect_exact_sizes(member);
    }
}

TEST(read_json, reads_what_the_library_reads_with_containers_of_their_final_size) {
    std::string records = "[";
    // Builds 5000 objects such as {"name":"file-00000000.txt","size":0}; the doubled braces are
    // fmt escapes, and the last trailing comma is then replaced by ']'.
    for (int i = 0; i < 5000; ++i) records += fmt::format(R"({{"name":"file-{:08}.txt","size":{}}},)", i, i);
    records.back() = ']';
    const std::string cases[] = {
        "0",
        R"("a text longer than the string's own buffer")",
        R"({"id":1,"cmd":"echo","args":{"list":[1,-2,3.5,true,false,null,"x",[],{}]}})",
        R"({"a":{"b":{"c":[[1],[2,[3]]]}},"keys keep their order":0,"z":1,"m":2})",
        records,
        nested_arrays(base::kJsonDepthLimit),
    };
    // The last case sits exactly at the depth limit and must still be read; one level deeper is
    // refused in the test below.
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 80));
        auto value = read_json(text);
        ASSERT_TRUE(value) << value.error().reason;
        EXPECT_EQ(*value, Json::parse(text));
        // Comparing dumps also compares the written text, key order included.
        EXPECT_EQ(value->dump(), Json::parse(text).dump());
        expect_exact_sizes(*value);
    }
}

TEST(read_json, a_repeated_key_keeps_its_first_place_and_takes_its_last_value) {
    std::string many = "{";
    // Writes keys k0 to k24 and then k0 to k14 again with values 25 to 39, so 15 keys repeat.
    for (int i = 0; i < 40; ++i) many += fmt::format(R"("k{}":{},)", i % 25, i);
    many.back() = '}';
    for (const std::string& text : {std::string(R"({"a":1,"b":2,"a":{"c":3}})"), many}) {
        SCOPED_TRACE(text);
        auto value = read_json(text);
        ASSERT_TRUE(value) << value.error().reason;
        EXPECT_EQ(value->dump(), Json::parse(text).dump());
    }
}

TEST(read_json, refuses_deep_nesting_texts_that_would_take_too_much_memory_and_bad_json) {
    std::string wide = "[";
    while (wide.size() < 1024 * 1024) wide += "[],";
    // Ends with a final element, so the text has no trailing comma and stays valid JSON; only its
    // size should make it fail.
    wide += "[]]";
    std::string short_texts = "[";
    while (short_texts.size() < 1024 * 1024) short_texts += R"("",)";
    short_texts += "\"\"]";
    // The 10-million '[' text never closes, yet the depth reason is expected, so depth must be
    // reported before the end of input. The last row holds an unpaired surrogate escape. Each
    // reason is compared exactly.
    const std::pair<std::string, std::string> cases[] = {
        {nested_arrays(base::kJsonDepthLimit + 1), "it nests arrays and objects deeper than 128 levels"},
        {R"({"a":)" + nested_arrays(5000) + "}", "it nests arrays and objects deeper than 128 levels"},
        {std::string(10'000'000, '['), "it nests arrays and objects deeper than 128 levels"},
        {wide, "its values would take more than 7 times its size in memory"},
        {short_texts, "its values would take more than 7 times its size in memory"},
        {"", "it is not valid JSON"},
        {"[1,]", "it is not valid JSON"},
        {R"({"a":1} x)", "it is not valid JSON"},
        {R"(["\ud83d"])", "it is not valid JSON"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text.substr(0, 80));
        auto value = read_json(text);
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().reason, reason);
    }
}

}  // namespace
}  // namespace tarnwick
