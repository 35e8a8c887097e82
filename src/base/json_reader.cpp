#include "base/json_reader.hpp"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

namespace tarnwick::base {
namespace {

using Object = Json::object_t;
using Array = Json::array_t;
using Member = Object::value_type;

// What the allocator hands out for a request of `bytes`: its bookkeeping word, rounded up to 16
// bytes, and never less than 32.
std::uint64_t block(std::uint64_t bytes) { return std::max<std::uint64_t>(32, (bytes + 8 + 15) / 16 * 16); }

// A text longer than the string's inline buffer has a block of its own.
std::uint64_t text_block(std::size_t length) { return length < sizeof(std::string) / 2 ? 0 : block(length + 1); }

// Objects with this many members or more find repeated keys by sorting; smaller ones compare each pair.
constexpr std::size_t kSortedFrom = 16;

}  // namespace

std::size_t json_memory_limit(std::size_t text_size) {
    return std::max(kJsonMemoryFloor, text_size * kJsonMemoryFactor);
}

JsonReadError json_read_error(JsonFault fault) {
    switch (fault) {
        case JsonFault::Syntax: break;
        case JsonFault::Depth:
            return {fault, fmt::format("it nests arrays and objects deeper than {} levels", kJsonDepthLimit)};
        case JsonFault::Memory:
            return {fault, fmt::format("its values would take more than {} times its size in memory", kJsonMemoryFactor)};
    }
    return {JsonFault::Syntax, "it is not valid JSON"};
}

JsonValueReader::JsonValueReader(std::size_t memory_limit, std::size_t depth_limit)
    : memory_limit_(memory_limit), depth_limit_(depth_limit) {}

void JsonValueReader::start_building() {
    building_ = true;
    sizing_ = {};
    open_.reserve(depth_limit_);
}

bool JsonValueReader::add_cost(std::uint64_t bytes) {
    cost_ += bytes;
    if (cost_ <= memory_limit_) return true;
    fault_ = JsonFault::Memory;
    return false;
}

bool JsonValueReader::sized_value() {
    if (!sizing_.empty()) ++sizing_.back().members;
    return true;
}

bool JsonValueReader::open(bool object) {
    if (!building_) {
        if (sizing_.size() >= depth_limit_) {
            fault_ = JsonFault::Depth;
            return false;
        }
        sized_value();
        // The container's own block, and its entry in sizes_ (grown by doubling).
        if (!add_cost(block(sizeof(Array)) + 2 * sizeof(std::uint32_t))) return false;
        sizing_.push_back({sizes_.size()});
        sizes_.push_back(0);
        return true;
    }
    const std::uint32_t members = sizes_[next_size_++];
    Json value = object ? Json::object() : Json::array();
    if (object) {
        value.get_ref<Object&>().reserve(members);
    } else {
        value.get_ref<Array&>().reserve(members);
    }
    if (!place(std::move(value))) return false;
    return true;
}

bool JsonValueReader::close(bool object) {
    if (building_) {
        if (object) settle_keys(*open_.back());
        open_.pop_back();
        return true;
    }
    const Sizing done = sizing_.back();
    sizing_.pop_back();
    sizes_[done.index] = static_cast<std::uint32_t>(done.members);
    // The members' block; a large object also sorts its keys once to find repeated ones.
    const std::uint64_t sorting = done.members >= kSortedFrom ? 2 * done.members * sizeof(std::uint32_t) : 0;
    const std::uint64_t members =
        object ? block(done.members * sizeof(Member)) + sorting : block(done.members * sizeof(Json));
    if (done.members > 0 && !add_cost(members)) return false;
    // Dropping a value moves the members of its containers onto one growing stack.
    const std::uint64_t deepest = done.members + done.deepest;
    if (!sizing_.empty()) {
        sizing_.back().deepest = std::max(sizing_.back().deepest, deepest);
        return true;
    }
    if (cost_ + 2 * sizeof(Json) * deepest <= memory_limit_) return true;
    fault_ = JsonFault::Memory;
    return false;
}

bool JsonValueReader::place(Json&& value) {
    const bool container = value.is_structured();
    Json* placed = nullptr;
    if (open_.empty()) {
        result_ = std::move(value);
        placed = &result_;
    } else if (Json& parent = *open_.back(); parent.is_array()) {
        placed = &parent.get_ref<Array&>().emplace_back(std::move(value));
    } else {
        placed = &parent.get_ref<Object&>().emplace_back(std::move(key_), std::move(value)).second;
    }
    if (container) open_.push_back(placed);
    return true;
}

// Members were appended as they came: a repeated key keeps its first place and takes its last value,
// as when each member is assigned in turn.
void JsonValueReader::settle_keys(Json& object) {
    Object& members = object.get_ref<Object&>();
    Member* const member = members.data();
    const std::size_t count = members.size();
    if (count < 2) return;
    if (count < kSortedFrom) {
        bool repeated = false;
        for (std::size_t i = 1; i < count && !repeated; ++i)
            for (std::size_t j = 0; j < i && !repeated; ++j) repeated = member[i].first == member[j].first;
        if (!repeated) return;
    }
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int compared = member[a].first.compare(member[b].first);
        return compared < 0 || (compared == 0 && a < b);
    });
    // For each member that stays, the member whose value it takes; `count` for those that go.
    std::vector<std::uint32_t> source(count, static_cast<std::uint32_t>(count));
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++kept) {
        std::size_t end = i + 1;
        while (end < count && member[order[end]].first == member[order[i]].first) ++end;
        source[order[i]] = order[end - 1];
        i = end;
    }
    if (kept == count) return;
    Object settled;
    settled.reserve(kept);
    for (std::size_t i = 0; i < count; ++i)
        if (source[i] != count) settled.emplace_back(member[i].first, std::move(member[source[i]].second));
    members.swap(settled);
}

bool JsonValueReader::null() { return building_ ? place(Json(nullptr)) : sized_value(); }
bool JsonValueReader::boolean(bool value) { return building_ ? place(Json(value)) : sized_value(); }
bool JsonValueReader::number_integer(std::int64_t value) { return building_ ? place(Json(value)) : sized_value(); }
bool JsonValueReader::number_unsigned(std::uint64_t value) { return building_ ? place(Json(value)) : sized_value(); }
bool JsonValueReader::number_float(double value, const std::string&) {
    return building_ ? place(Json(value)) : sized_value();
}

bool JsonValueReader::string(std::string& value) {
    // Copied rather than moved: the parser's buffer has room to spare, the copy has none.
    if (building_) return place(Json(std::string(value)));
    return sized_value() && add_cost(block(sizeof(std::string)) + text_block(value.size()));
}

bool JsonValueReader::binary(Json::binary_t&) {
    fault_ = JsonFault::Syntax;  // JSON text has no binary values
    return false;
}

bool JsonValueReader::start_object(std::size_t) { return open(true); }
bool JsonValueReader::end_object() { return close(true); }
bool JsonValueReader::start_array(std::size_t) { return open(false); }
bool JsonValueReader::end_array() { return close(false); }

bool JsonValueReader::key(std::string& value) {
    if (building_) {
        key_ = std::string(value);
        return true;
    }
    return add_cost(text_block(value.size()));
}

bool JsonValueReader::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    if (!fault_) fault_ = JsonFault::Syntax;
    return false;
}

std::expected<Json, JsonReadError> read_json(std::string_view text) {
    JsonValueReader reader(json_memory_limit(text.size()));
    const bool read = Json::sax_parse(text, &reader);
    if (!read || reader.fault()) return std::unexpected(json_read_error(reader.fault().value_or(JsonFault::Syntax)));
    reader.start_building();
    if (!Json::sax_parse(text, &reader)) return std::unexpected(json_read_error(JsonFault::Syntax));
    return reader.take();
}

}  // namespace tarnwick::base
