// The board library's table of failure kinds (ostrelio_failure.h): every
// message the library's sources can write has its kind, read from src/
// itself so that a message added there without a kind fails here, and the
// transport's "ERROR: <call>: <what>\n" form has the kind of <what>.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "ostrelio_failure.h"

namespace {

// What each message means, written here on its own as the check of the
// table in the library.
const std::map<std::string, int> kExpected = {
    {"Count exceeds swap buffer.", OLINE_FAILURE_ARGUMENT},
    {"Invalid analog port number", OLINE_FAILURE_ARGUMENT},
    {"Invalid counter number", OLINE_FAILURE_ARGUMENT},
    {"Invalid servo index", OLINE_FAILURE_ARGUMENT},
    {"Invalid servo field", OLINE_FAILURE_ARGUMENT},
    {"Invalid servo ID > 31.", OLINE_FAILURE_ARGUMENT},
    {"Invalid servo position > 16383.", OLINE_FAILURE_ARGUMENT},
    {"Invalid stretch, not [1-127]", OLINE_FAILURE_ARGUMENT},
    {"Invalid speed, not [1-127]", OLINE_FAILURE_ARGUMENT},
    {"Invalid current, not [1-63]", OLINE_FAILURE_ARGUMENT},
    {"Initial COM3 failed.", OLINE_FAILURE_PORT},
    {"Set BaudRate 115200 failed.", OLINE_FAILURE_PORT},
    {"Set line parameters failed.", OLINE_FAILURE_PORT},
    {"Write to COM3 failed.", OLINE_FAILURE_LINE_GONE},
    {"Clear loopback failed.", OLINE_FAILURE_LINE_GONE},
    {"Fail to clear FIFO.", OLINE_FAILURE_LINE_GONE},
    {"Read from COM3 failed.", OLINE_FAILURE_LINE_GONE},
    {"No response from servo.", OLINE_FAILURE_NO_RESPONSE},
    {"Incomplete response from servo.", OLINE_FAILURE_DAMAGED},
    {"Invalid ACK byte from robot.", OLINE_FAILURE_DAMAGED},
    {"Response was not an option packet", OLINE_FAILURE_DAMAGED},
    {"Response was not valid", OLINE_FAILURE_DAMAGED},
    {"Response was not valid.", OLINE_FAILURE_DAMAGED},
    {"Response was not analog values", OLINE_FAILURE_DAMAGED},
    {"Response was not digital values", OLINE_FAILURE_DAMAGED},
    {"Response was invalid", OLINE_FAILURE_DAMAGED},
    {"Bad response trying to stop EEPROM.", OLINE_FAILURE_DAMAGED},
    {"Bad response trying to call the motion.", OLINE_FAILURE_DAMAGED},
    {"Bad response while trying to restart EEPROM.", OLINE_FAILURE_DAMAGED},
    {"Bad response trying emulate KRC3 keypress.", OLINE_FAILURE_DAMAGED},
};

// The message texts of the library's sources: their string literals that
// read as a sentence (a capital, a blank), but for the transport's format
// and the comments that show it ("ERROR: ...").
std::set<std::string> messages_in_sources() {
    std::set<std::string> found;
    const std::regex literal("\"([A-Z][^\"%]* [^\"]*)\"");
    for (const auto& entry : std::filesystem::directory_iterator(HALVO_SOURCE_DIR "/src")) {
        const auto name = entry.path().filename().string();
        const auto ext = entry.path().extension();
        // The public headers document the messages; the sources write them.
        if (name == "halvo4.h" || name == "halvo4.hpp" || name == "ostrelio.h") continue;
        if (ext != ".cpp" && ext != ".h") continue;
        std::ifstream in(entry.path());
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        for (auto it = std::sregex_iterator(text.begin(), text.end(), literal);
             it != std::sregex_iterator(); ++it) {
            const std::string message = (*it)[1];
            if (message.rfind("ERROR: ", 0) != 0) found.insert(message);
        }
    }
    return found;
}

TEST(FailureKinds, EveryMessageTheLibraryWritesHasItsKind) {
    const auto messages = messages_in_sources();
    ASSERT_GT(messages.size(), 20u) << "the sources were not read from " HALVO_SOURCE_DIR "/src";
    for (const std::string& message : messages) {
        const auto expected = kExpected.find(message);
        ASSERT_NE(expected, kExpected.end())
            << "src/ writes \"" << message << "\", which this test has no kind for";
        EXPECT_EQ(oline_failure_kind(message.c_str()), expected->second) << message;
    }
    for (const auto& [message, kind] : kExpected)
        EXPECT_EQ(messages.count(message), 1u) << "src/ no longer writes \"" << message << "\"";
}

struct FormCase {
    const char* message;
    int kind;
};

const FormCase kForms[] = {
    {"ERROR: halvo_write: Write to COM3 failed.\n", OLINE_FAILURE_LINE_GONE},
    {"ERROR: ics_read_timeout: Read from COM3 failed.\n", OLINE_FAILURE_LINE_GONE},
    {"ERROR: ics_init: Initial COM3 failed.\n", OLINE_FAILURE_PORT},
    {"ERROR: halvo_read: Count exceeds swap buffer.\n", OLINE_FAILURE_ARGUMENT},
    {"ERROR: halvo_purge: Fail to clear FIFO.", OLINE_FAILURE_LINE_GONE},
    {"No response from servo.\n", OLINE_FAILURE_NO_RESPONSE},
    {"No response from servo", OLINE_FAILURE_OTHER},  // the whole text, not a beginning
    {"Invalid something", OLINE_FAILURE_OTHER},
    {"motion: 3449 is beyond the last motion, 3448", OLINE_FAILURE_OTHER},
    {"ERROR: Write to COM3 failed.\n", OLINE_FAILURE_OTHER},  // no call named
    {"", OLINE_FAILURE_OTHER},
    {nullptr, OLINE_FAILURE_OTHER},
};

TEST(FailureKinds, TheTransportsFormHasTheKindOfItsText) {
    for (const FormCase& c : kForms)
        EXPECT_EQ(oline_failure_kind(c.message), c.kind) << (c.message ? c.message : "(null)");
}

}  // namespace
