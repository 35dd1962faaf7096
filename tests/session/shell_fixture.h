// A started remote session that can run programs: the console fixture's
// doubles, a scripted process service, and EXITINFO.BBS in a temporary
// start directory.
#pragma once

#include <unistd.h>

#include <string>

#include "console/console_fixture.h"
#include "platform/dos_path.h"
#include "session/door_session.h"
#include "session/exitinfo_file.h"
#include "testing/test_process.h"

namespace tamix::testing {

class ShellFixture : public ConsoleFixtureOn<DoorSession> {
protected:
    void SetUp() override {
        ConsoleFixtureOn<DoorSession>::SetUp();
        DoorSession& s = session();
        s.platform.process = &process_;
        s.session.host_kind = HOST_REMOTEACCESS;
        s.session.initial_directory = start_.str();
        s.session.start_directory = start_.dir();
        s.session.exitinfo_path = start_.dir() + "EXITINFO.BBS";
        s.session.com_port = 1;
        s.exitinfo.set(exitinfo::user_name, "John Smith");
        s.exitinfo.set(exitinfo::status_page, 1);
        write_record();
        s.session.record_read = true;
        saved_directory_ = platform::dos_current_directory();
    }
    void TearDown() override { platform::dos_change_directory(saved_directory_); }

    void write_record() { write_image(start_.path() / "EXITINFO.BBS", session().exitinfo); }
    ExitInfoRecord record_on_disk() const {
        ExitInfoRecord r;
        const std::string bytes = read_bytes(start_.path() / "EXITINFO.BBS");
        std::copy_n(bytes.begin(), std::min(bytes.size(), ExitInfoRecord::size), r.data());
        return r;
    }
    // Stands in for a program that changes the record it was given.
    void program_edits_record(void (*edit)(ExitInfoRecord&)) {
        process_.during = [this, edit](const platform::ScriptedProcessService::Run&) {
            ExitInfoRecord r = record_on_disk();
            edit(r);
            write_image(start_.path() / "EXITINFO.BBS", r);
        };
    }

    TempDir start_;
    platform::ScriptedProcessService process_;
    std::string saved_directory_;
};

}  // namespace tamix::testing
