#pragma once
// Reading JSON that comes from outside (a page, an update server) with bounded depth and memory.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace tarnwick::base {

// Arrays and objects nest at most this deep; deeper texts are refused before anything is built.
inline constexpr std::size_t kJsonDepthLimit = 128;
// The values read from a text may take at most this many times the text's size (and at least the
// floor), counted as the allocator hands the memory out and including what dropping them takes again;
// with the text itself that makes at most 8 times the text's size.
inline constexpr std::size_t kJsonMemoryFactor = 7;
inline constexpr std::size_t kJsonMemoryFloor = std::size_t{64} * 1024;

// The memory that the values of a text of `text_size` bytes may take.
std::size_t json_memory_limit(std::size_t text_size);

enum class JsonFault { Syntax, Depth, Memory };
struct JsonReadError {
    JsonFault fault;
    // "it is not valid JSON", "it nests arrays and objects deeper than 128 levels" or "its values
    // would take more than 7 times its size in memory"; callers put their own subject in front.
    std::string reason;
};
JsonReadError json_read_error(JsonFault fault);

// Reads JSON values from the events of the library's event parser, in two passes over the same text.
// The first pass allocates nothing: it checks the depth, adds up the memory the values will take and
// notes each array's and object's number of members. The second builds the values, each container at
// exactly its final size. An object's repeated key keeps its first place and its last value.
// It can also read values nested in a text that a caller's own event handler reads around them.
class JsonValueReader {
public:
    explicit JsonValueReader(std::size_t memory_limit, std::size_t depth_limit = kJsonDepthLimit);

    // Ends the first pass; the events of the same text again build the values.
    void start_building();
    // What the first pass refused, if anything.
    const std::optional<JsonFault>& fault() const { return fault_; }
    // The last whole value of the second pass.
    Json take() { return std::move(result_); }

    bool null();
    bool boolean(bool value);
    bool number_integer(std::int64_t value);
    bool number_unsigned(std::uint64_t value);
    bool number_float(double value, const std::string& text);
    bool string(std::string& value);
    bool binary(Json::binary_t& value);
    bool start_object(std::size_t elements);
    bool key(std::string& value);
    bool end_object();
    bool start_array(std::size_t elements);
    bool end_array();
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error);

private:
    // An open array or object of the first pass.
    struct Sizing {
        std::size_t index;          // its entry in sizes_
        std::uint64_t members = 0;  // members so far
        std::uint64_t deepest = 0;  // the largest stack that dropping one of its members needs
    };
    bool add_cost(std::uint64_t bytes);
    bool open(bool object);
    bool close(bool object);
    bool sized_value();
    bool place(Json&& value);
    void settle_keys(Json& object);

    std::size_t memory_limit_;
    std::size_t depth_limit_;
    bool building_ = false;
    std::optional<JsonFault> fault_;
    // First pass.
    std::uint64_t cost_ = 0;
    std::vector<std::uint32_t> sizes_;
    std::vector<Sizing> sizing_;
    // Second pass.
    std::size_t next_size_ = 0;
    std::vector<Json*> open_;
    std::string key_;
    Json result_;
};

// Reads a whole text into one value.
[[nodiscard]] std::expected<Json, JsonReadError> read_json(std::string_view text);

}  // namespace tarnwick::base
