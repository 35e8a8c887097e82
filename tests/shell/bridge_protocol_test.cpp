// The page bridge's messages: what the program accepts from the bridge, and what it sends back.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "shell/bridge.hpp"

namespace tarnwick::shell::bridge {
namespace {

using base::Json;
constexpr std::size_t kMiB = 1024 * 1024;

// parse_request yields the command and a payload that holds Json for an ordinary request and a
// byte vector when "bytes" is true; the id is not checked here.
TEST(BridgeProtocol, a_request_is_read_with_its_command_and_payload) {
    auto json = parse_request(R"({"id":1,"cmd":"kill_server","bytes":false,"args":{"port":8100}})");
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(json->command, "kill_server");
    EXPECT_EQ(std::get<Json>(json->payload), (Json{{"port", 8100}}));

    // With "bytes":true the args array becomes one uint8_t per element, and 0 and 255, the two
    // ends of the byte range, come through unchanged.
    auto bytes = parse_request(R"({"id":2,"cmd":"c","bytes":true,"args":[0,7,255]})");
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes->payload), (std::vector<std::uint8_t>{0, 7, 255}));
    // The same request with "bytes" placed after "args" still gives bytes, so the payload's type
    // must not depend on the order of the keys in the text.
    auto late_flag = parse_request(R"({"id":2,"args":[9,8],"cmd":"c","bytes":true})");
    ASSERT_TRUE(late_flag) << late_flag.error();
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(late_flag->payload), (std::vector<std::uint8_t>{9, 8}));

    // A whole pair is one character; an escaped backslash starts no escape.
    auto pair = parse_request(R"({"id":3,"cmd":"echo","args":{"t":"\ud83d\ude00","u":"\\ud83d"}})");
    ASSERT_TRUE(pair) << pair.error();
    EXPECT_EQ(std::get<Json>(pair->payload)["t"], "\xf0\x9f\x98\x80");
    EXPECT_EQ(std::get<Json>(pair->payload)["u"], "\\ud83d");
}

TEST(BridgeProtocol, a_request_that_cannot_be_read_gets_a_reason_that_names_the_problem) {
    const std::string prefix = "the page request cannot be read: ";
    const std::string lone = prefix + "a text in it holds the lone surrogate ";
    const std::string tail = ", one half of a UTF-16 pair without the other";
    const std::pair<const char*, std::string> cases[] = {
        {R"({"id":1,"cmd":"echo\ud83d","args":{}})", lone + R"(\ud83d)" + tail},
        {R"({"id":1,"cmd":"echo","args":{"k\uDBFF":1}})", lone + R"(\uDBFF)" + tail},
        {R"({"id":1,"cmd":"echo","args":{"k":["\ude00\ud83d"]}})", lone + R"(\ude00)" + tail},
        {R"({"id":1,"cmd":"echo","args":{"k":"\ud83d\u0041"}})", lone + R"(\ud83d)" + tail},
        {"not json", prefix + "it is not valid JSON"},
        {R"({"id":1,"cmd":"echo","args":)", prefix + "it is not valid JSON"},
        {R"(["id","cmd"])", prefix + "it is not a JSON object"},
        {R"({"id":1,"args":{}})", prefix + "it names no command"},
        {R"({"id":1,"cmd":7})", prefix + "it names no command"},
        {R"({"id":1,"cmd":"c","bytes":true,"args":[256]})",
         prefix + "its bytes payload holds a value that is not a byte (0 to 255)"},
        {R"({"id":1,"cmd":"c","bytes":true,"args":[-1]})",
         prefix + "its bytes payload holds a value that is not a byte (0 to 255)"},
        {R"({"id":1,"cmd":"c","bytes":true,"args":{"0":1}})", prefix + "its bytes payload is not an array"},
        {R"({"id":1,"cmd":"c","bytes":true,"args":[[1]]})",
         prefix + "its bytes payload holds a value that is not a byte (0 to 255)"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        auto request = parse_request(text);
        // ASSERT_FALSE ends the whole test, not just this iteration, at the first text that
        // parses.
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error(), reason);
    }
    // 17 MiB is 17 * 1048576 = 17825792 characters; the reason gives that length and states the
    // limit both as 16 MiB and as 16777216.
    EXPECT_EQ(oversize_text(17 * 1024 * 1024),
              "the page request is 17825792 characters long, over the limit of 16 MiB (16777216 characters)");
}

// Requests near the 16 MiB limit as the page API writes them.
std::string request_text(const std::string& command, bool bytes, const std::string& args) {
    // fmt writes the bool as true or false, which is what JSON expects, and the doubled braces are
    // literal braces; the id is fixed at 7.
    return fmt::format(R"({{"id":7,"cmd":"{}","bytes":{},"args":{}}})", command, bytes, args);
}

TEST(BridgeProtocol, a_request_nested_too_deep_or_too_costly_to_hold_is_refused_with_the_reason) {
    const std::string prefix = "the page request cannot be read: ";
    const std::string deep = prefix + "it nests arrays and objects deeper than 128 levels";
    // wide is flat but holds many values: each "{}," is three characters, so the loop runs 5242880
    // times to pass 15 MiB (1 + 3 * 5242880 = 15728641), and the closing text adds one more,
    // giving 5242881 empty objects while staying under the 16 MiB limit.
    std::string wide = "[";
    while (wide.size() < 15 * kMiB) wide += "{},";
    wide += "{}]";
    const std::pair<std::string, std::string> cases[] = {
        {request_text("echo", false, std::string(kMiB, '[') + std::string(kMiB, ']')), deep},
        // The request itself is the first level.
        {request_text("echo", false, std::string(128, '[') + std::string(128, ']')), deep},
        {R"({"id":1,"cmd":"echo","other":)" + std::string(7 * kMiB, '[') + "}", deep},
        {request_text("echo", false, wide), prefix + "its values would take more than 7 times its size in memory"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        auto request = parse_request(text);
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error(), reason);
    }
    // 127 brackets inside the request object make 128 levels, the most that is accepted; the 128
    // brackets above make 129 and are refused, so the limit is inclusive.
    auto deepest = parse_request(request_text("echo", false, std::string(127, '[') + std::string(127, ']')));
    ASSERT_TRUE(deepest) << deepest.error();
}

TEST(BridgeProtocol, large_flat_requests_are_read_whole) {
    // A 7 MiB byte payload of zeros: 14 MiB of text, whose values would take 16 bytes each.
    std::string zero_list = "[";
    // 7 * 1048576 = 7340032 entries of "0,", two characters each; the last comma is then
    // overwritten with the closing bracket. At 16 bytes per two-character value this is 8 times
    // the text, yet the test expects the request to be read.
    for (std::size_t i = 0; i < 7 * kMiB; ++i) zero_list += "0,";
    zero_list.back() = ']';
    auto bytes = parse_request(request_text("bytes", true, zero_list));
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes->payload), std::vector<std::uint8_t>(7 * kMiB, 0));

    // A single 15 MiB string is one value; its text is close to the size limit and it must come
    // back whole.
    const std::string text(15 * kMiB, 'x');
    auto long_text = parse_request(request_text("echo", false, R"({"text":")" + text + R"("})"));
    ASSERT_TRUE(long_text) << long_text.error();
    EXPECT_EQ(std::get<Json>(long_text->payload)["text"], text);

    std::string records = "[";
    while (records.size() < 15 * kMiB) records += R"({"name":"file-00000000.txt","size":123456},)";
    records.back() = ']';
    auto list = parse_request(request_text("echo", false, records));
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(std::get<Json>(list->payload), Json::parse(records));
}

// read_message takes the key line, the page address line and the call id line, then one tag
// letter; R is followed by the request text to parse.
TEST(BridgeProtocol, a_message_carries_the_key_the_address_and_the_call_id_before_the_request) {
    const std::string head = "k3y\nhttp://127.0.0.1:8100/a?b#c\n";
    auto read = read_message(head + "42\nR" + R"({"id":42,"cmd":"kill_server","args":{"port":8100}})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->key, "k3y");
    EXPECT_EQ(read->url, "http://127.0.0.1:8100/a?b#c");
    EXPECT_EQ(read->call_id, 42u);
    ASSERT_TRUE(read->request) << read->request.error();
    EXPECT_EQ(read->request->command, "kill_server");
    EXPECT_EQ(std::get<Json>(read->request->payload), (Json{{"port", 8100}}));

    // Requests the bridge leaves behind, and one the program cannot read, are answered with the reason.
    const std::pair<std::string, std::string> unreadable[] = {
        {head + "7\nS17825792", oversize_text(17825792)},
        {head + "7\nU", unpaired_text()},
        {head + "7\nRnot json", "the page request cannot be read: it is not valid JSON"},
        {"\n\n999999999999999\nR{}", "the page request cannot be read: it names no command"},
    };
    // Tag S carries only a decimal length and is answered with oversize_text of it, tag U stands
    // alone and gets unpaired_text, and an unreadable R text gets its parse reason; an empty key
    // and address are accepted, and 999999999999999, fifteen digits, is still a valid call id.
    // Each yields a message whose request is the error to answer.
    for (const auto& [text, answer] : unreadable) {
        SCOPED_TRACE(text);
        auto message = read_message(text);
        ASSERT_TRUE(message);
        ASSERT_FALSE(message->request);
        EXPECT_EQ(message->request.error(), answer);
    }

    // Anything else did not come from the bridge: no call id to answer, so it is dropped.
    const std::string not_messages[] = {
        "",
        R"({"id":1,"cmd":"echo"})",
        "k3y\nhttp://127.0.0.1:8100/\nR{}",
        head + "\nR{}",
        head + "1000000000000000\nR{}",
        head + "-1\nR{}",
        head + "1x\nR{}",
        head + "7\n",
        head + "7\nX{}",
        head + "7\nU{}",
        head + "7\nS",
        head + "7\nS12a",
        head + "7\nS99999999999999999999999",
    };
    // These yield no message at all: no header, a missing or empty call id, a sixteen-digit id, a
    // sign or a trailing letter in it, no tag, the unknown tag X, text after U, and an S length
    // that is empty, not all digits or too large.
    for (const auto& text : not_messages) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_message(text));
    }
}

// reply_text puts the call id next to an answer of ok and value; an InvokeResponse built from JSON
// text appears as a nested value rather than a quoted string, and the largest fifteen-digit id is
// written as a plain number.
TEST(BridgeProtocol, answers_and_channel_messages_carry_json_the_page_can_parse) {
    EXPECT_EQ(reply_text(7, InvokeResponse(R"({"port":8101,"url":"http://localhost:8101"})")),
              R"({"id":7,"answer":{"ok":true,"value":{"port":8101,"url":"http://localhost:8101"}}})");
    EXPECT_EQ(reply_text(999999999999999, std::unexpected(Json("poisoned lock: another task failed inside"))),
              R"({"id":999999999999999,"answer":{"ok":false,"value":"poisoned lock: another task failed inside"}})");
    // Text that is not UTF-8 still makes valid JSON.
    EXPECT_TRUE(Json::accept(reply_text(1, std::unexpected(Json(std::string("bad \xff byte"))))));
    // channel_script makes one JavaScript statement whose detail is a string holding the JSON of
    // id, index and message, which is why the inner quotes are escaped.
    EXPECT_EQ(
        channel_script(3, 0, Json{{"event", "Finished"}}),
        R"js(document.dispatchEvent(new CustomEvent("tarnwick:channel", {detail: "{\"id\":3,\"index\":0,\"message\":{\"event\":\"Finished\"}}"}));)js");
}

TEST(BridgeProtocol, the_bridge_script_holds_this_runs_key_and_the_handler_name) {
    const std::string script = bridge_script("0123456789abcdef0123456789abcdef");
    // The key is written as a JavaScript string ending in \n, the same newline that ends the key
    // line read_message expects first.
    EXPECT_NE(script.find("\"0123456789abcdef0123456789abcdef\\n\""), std::string::npos);
    EXPECT_NE(script.find(std::string("messageHandlers[\"") + kHandlerName + "\"]"), std::string::npos);
    // The script's LIMIT is 16777216, the same 16 MiB as the limit named in the request reasons.
    EXPECT_NE(script.find("const LIMIT = 16777216;"), std::string::npos);
    EXPECT_EQ(script.find('@'), std::string::npos) << "a placeholder was left in the script";
}

// The page API and the bridge meet only on these DOM events: each side listens where the other sends.
TEST(BridgeProtocol, the_page_api_and_the_bridge_send_and_listen_on_the_same_events) {
    const std::string page_api(page_api_script());
    const std::string bridge = bridge_script("0123456789abcdef0123456789abcdef");
    const std::string channel = channel_script(1, 0, Json(nullptr));
    // listens and sends build the exact JavaScript text that adds a listener for an event or
    // creates one, so each case is a plain substring search.
    const auto listens = [](std::string_view event) { return fmt::format("addEventListener(\"{}\"", event); };
    const auto sends = [](std::string_view event) { return fmt::format("new CustomEvent(\"{}\"", event); };
    const std::tuple<const char*, const std::string&, std::string> cases[] = {
        {"the page API sends requests", page_api, sends(kInvokeEvent)},
        {"the bridge takes requests", bridge, listens(kInvokeEvent)},
        {"the bridge sends answers", bridge, sends(kAnswerEvent)},
        {"the page API takes answers", page_api, listens(kAnswerEvent)},
        {"channel messages are sent", channel, sends(kChannelEvent)},
        {"the page API takes channel messages", page_api, listens(kChannelEvent)},
    };
    // Each case checks one direction: one script must send an event name and another must listen
    // for the same name.
    for (const auto& [name, script, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_NE(script.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(page_api.find('@'), std::string::npos) << "a placeholder was left in the page API";
}

}  // namespace
}  // namespace tarnwick::shell::bridge
