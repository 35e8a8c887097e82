// The page bridge's messages: what the program accepts from the bridge, and what it sends back.
#include <gtest/gtest.h>

#include "shell/bridge.hpp"

namespace tarnwick::shell::bridge {
namespace {

TEST(BridgeProtocol, a_message_is_read_with_its_key_address_command_and_payload) {
    auto json = parse_message(R"({"key":"k","url":"http://127.0.0.1:8100/","cmd":"kill_server","bytes":false,"args":{"port":8100}})");
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(json->key, "k");
    EXPECT_EQ(json->url, "http://127.0.0.1:8100/");
    EXPECT_EQ(json->command, "kill_server");
    EXPECT_EQ(std::get<Json>(json->payload), (Json{{"port", 8100}}));

    auto bytes = parse_message(R"({"key":"k","url":"u","cmd":"c","bytes":true,"args":[0,7,255]})");
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes->payload), (std::vector<std::uint8_t>{0, 7, 255}));
}

TEST(BridgeProtocol, malformed_messages_are_refused) {
    const char* messages[] = {
        "not json",
        R"(["key","url","cmd"])",
        R"({"url":"u","cmd":"c","args":{}})",
        R"({"key":"k","url":"u","args":{}})",
        R"({"key":1,"url":"u","cmd":"c"})",
        R"({"key":"k","url":"u","cmd":"c","bytes":true,"args":[256]})",
        R"({"key":"k","url":"u","cmd":"c","bytes":true,"args":[-1]})",
        R"({"key":"k","url":"u","cmd":"c","bytes":true,"args":{"0":1}})",
    };
    for (const char* message : messages) {
        SCOPED_TRACE(message);
        EXPECT_FALSE(parse_message(message));
    }
}

TEST(BridgeProtocol, answers_and_channel_messages_carry_json_the_page_can_parse) {
    EXPECT_EQ(reply_text(InvokeResponse(R"({"port":8101,"url":"http://localhost:8101"})")),
              R"({"ok":true,"value":{"port":8101,"url":"http://localhost:8101"}})");
    EXPECT_EQ(reply_text(std::unexpected(Json("poisoned lock: another task failed inside"))),
              R"({"ok":false,"value":"poisoned lock: another task failed inside"})");
    // Text that is not UTF-8 still makes valid JSON.
    EXPECT_TRUE(Json::accept(reply_text(std::unexpected(Json(std::string("bad \xff byte"))))));
    EXPECT_EQ(channel_script(3, 0, Json{{"event", "Finished"}}),
              R"js(document.dispatchEvent(new CustomEvent("tarnwick:channel", {detail: "{\"id\":3,\"index\":0,\"message\":{\"event\":\"Finished\"}}"}));)js");
}

TEST(BridgeProtocol, the_bridge_script_holds_this_runs_key_and_the_handler_name) {
    const std::string script = bridge_script("0123456789abcdef0123456789abcdef");
    EXPECT_NE(script.find("\"0123456789abcdef0123456789abcdef\""), std::string::npos);
    EXPECT_NE(script.find(std::string("messageHandlers[\"") + kHandlerName + "\"]"), std::string::npos);
    EXPECT_EQ(script.find('@'), std::string::npos) << "a placeholder was left in the script";
}

}  // namespace
}  // namespace tarnwick::shell::bridge
