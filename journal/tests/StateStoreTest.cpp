#include "journal/StateStore.h"

#include "journal/tests/TempRoot.h"
#include "platform/fs/Files.h"
#include "protocol/Json.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using testing::modeOf;

class StateStoreTest : public ::testing::Test {
  protected:
    void writeStateFile(std::string_view text) {
        files::ensureDirectory(paths.supportDirectory());
        files::writeAtomically(paths.stateFile(), text);
    }
    std::string stateFile() const { return files::readFile(paths.stateFile()).value_or("<missing>"); }

    testing::TempRoot root;
    SystemPaths paths{root.path()};
};

TEST_F(StateStoreTest, NoFileGivesTheDefaults) {
    const auto state = loadState(paths);
    EXPECT_FALSE(state.initialized);
    EXPECT_TRUE(state.knownServiceIDs.empty());
    EXPECT_TRUE(state.dhcpGuardEnabled);
    EXPECT_FALSE(state.language.has_value());
    EXPECT_FALSE(state.repairedDHCPServiceIDs.has_value());
    EXPECT_EQ(state, HelperState{});
}

TEST_F(StateStoreTest, SaveCreatesTheDirectoryAndLoadReadsTheSameState) {
    HelperState state;
    state.initialized = true;
    state.knownServiceIDs = {"B0A1-22", "A/1"};
    state.dhcpGuardEnabled = false;
    state.language = AppLanguage::cs;
    state.repairedDHCPServiceIDs = std::vector<std::string>{"Z", "A"};
    saveState(paths, state);
    EXPECT_EQ(modeOf(paths.supportDirectory()), 0755);
    EXPECT_EQ(modeOf(paths.stateFile()), 0644);
    EXPECT_EQ(stateFile(),
              R"({"initialized":true,"knownServiceIDs":["A\/1","B0A1-22"],"dhcpGuardEnabled":false,)"
              R"("language":"cs","repairedDHCPServiceIDs":["Z","A"]})");
    EXPECT_EQ(loadState(paths), state);
}

TEST_F(StateStoreTest, AbsentOptionalsLoadAbsentAndStayUnwritten) {
    writeStateFile(R"({"knownServiceIDs":["S1","S2","S1"],"dhcpGuardEnabled":false,"initialized":true,)"
                   R"("language":null,"future":{"x":1}})");
    const auto state = loadState(paths);
    EXPECT_TRUE(state.initialized);
    EXPECT_EQ(state.knownServiceIDs, (std::set<std::string>{"S1", "S2"}));
    EXPECT_FALSE(state.dhcpGuardEnabled);
    EXPECT_FALSE(state.language.has_value());
    EXPECT_FALSE(state.repairedDHCPServiceIDs.has_value());
    saveState(paths, state);
    EXPECT_EQ(stateFile(), R"({"initialized":true,"knownServiceIDs":["S1","S2"],"dhcpGuardEnabled":false})");
}

TEST_F(StateStoreTest, AnyFaultLoadsTheDefaultsAsAWhole) {
    // Each file would set something away from the defaults if it were used in part.
    const std::pair<const char*, const char*> cases[] = {
        {"no dhcpGuardEnabled", R"({"initialized":true,"knownServiceIDs":["S1"]})"},
        {"no initialized", R"({"knownServiceIDs":["S1"],"dhcpGuardEnabled":false})"},
        {"no knownServiceIDs", R"({"initialized":true,"dhcpGuardEnabled":false})"},
        {"unknown language",
         R"({"initialized":true,"knownServiceIDs":["S1"],"dhcpGuardEnabled":false,"language":"de"})"},
        {"language not a string",
         R"({"initialized":true,"knownServiceIDs":["S1"],"dhcpGuardEnabled":false,"language":1})"},
        {"initialized as a number", R"({"initialized":1,"knownServiceIDs":["S1"],"dhcpGuardEnabled":false})"},
        {"null dhcpGuardEnabled", R"({"initialized":true,"knownServiceIDs":["S1"],"dhcpGuardEnabled":null})"},
        {"known IDs not a list", R"({"initialized":true,"knownServiceIDs":"S1","dhcpGuardEnabled":false})"},
        {"known ID not a string",
         R"({"initialized":true,"knownServiceIDs":["S1",2],"dhcpGuardEnabled":false})"},
        {"repaired IDs not a list",
         R"({"initialized":true,"knownServiceIDs":["S1"],"dhcpGuardEnabled":false,)"
         R"("repairedDHCPServiceIDs":{}})"},
        {"not an object", R"([true,["S1"],false])"},
        {"not JSON", R"({"initialized":true,"knownServiceIDs":["S1"],"dhcpGuardEnabled":false)"},
        {"empty file", ""},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        writeStateFile(text);
        EXPECT_EQ(loadState(paths), HelperState{});
    }
}

TEST_F(StateStoreTest, DecodingFaultsAreDecodingErrors) {
    EXPECT_THROW((void)Json::parse(R"({"initialized":true})").get<HelperState>(), DecodingError);
    EXPECT_THROW((void)Json::parse(R"({"initialized":true,"knownServiceIDs":[],"dhcpGuardEnabled":true,)"
                                   R"("language":"sk"})")
                     .get<HelperState>(),
                 DecodingError);
}

TEST_F(StateStoreTest, FailedSaveLeavesTheOldFile) {
    HelperState state;
    state.initialized = true;
    saveState(paths, state);
    const auto before = stateFile();
    // A directory where the temporary file would go makes the replacement fail.
    const auto blocker = paths.stateFile().string() + ".tmp-" + std::to_string(::getpid());
    files::ensureDirectory(blocker);
    state.dhcpGuardEnabled = false;
    EXPECT_NO_THROW(saveState(paths, state));
    EXPECT_EQ(stateFile(), before);

    SystemPaths nowhere(root.path() / "file");
    files::writeAtomically(root.path() / "file", "x");
    EXPECT_NO_THROW(saveState(nowhere, state));
}

} // namespace
} // namespace qen
