// The ^X code of the control-code expander: a command collected up to "|"
// and run with the local screen kept aside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/control_codes.h"
#include "session/shell_fixture.h"

namespace tamix {
namespace {

class CommandCodeTest : public testing::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        install_control_codes(session());
    }
    // The first characters of a row; a cell never written holds 0.
    std::string row(int r) const { return console_->row_text(r, 1, 11); }
};

TEST_F(CommandCodeTest, TheCommandRunsWhereTheBbsAllowsIt) {
    session().system_config.config.set(config::allow_exec_code, 1);
    console_->go_to(1, 5);
    std::string row_during;
    process_.during = [&](const platform::ScriptedProcessService::Run&) { row_during = row(5); };
    platform::stream_write(session().output, "before\x18" "PROG.EXE one  two|after");
    ASSERT_EQ(process_.runs.size(), 1u);
    EXPECT_EQ(process_.runs[0].program, "PROG.EXE");
    EXPECT_EQ(process_.runs[0].arguments, (std::vector<std::string>{"one", "two"}));
    // The local screen was cleared for the program and is back afterwards.
    EXPECT_EQ(row_during, std::string(11, ' '));
    EXPECT_EQ(row(5), "beforeafter");
    const std::string sent = take_sent();
    EXPECT_NE(sent.find("before"), std::string::npos);
    EXPECT_NE(sent.find("after"), std::string::npos);
    EXPECT_EQ(sent.find("PROG"), std::string::npos);
}

TEST_F(CommandCodeTest, WithoutTheBbsAllowingItTheCodeDisappears) {
    session().system_config.config.set(config::allow_exec_code, 0);
    console_->go_to(1, 5);
    platform::stream_write(session().output, "a\x18PROG|b    ");
    EXPECT_TRUE(process_.runs.empty());
    EXPECT_EQ(row(5), "aPROG|b    ");
}

}  // namespace
}  // namespace tamix
