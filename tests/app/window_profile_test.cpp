// The window started while a command-line run's browser holds the usual profile folder: its
// own browser takes the next folder and the batch runs as always.

#include "e2e/e2e_window.h"

#include "support/processes.h"

#include <unistd.h>

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

class WindowBesideCommandLine : public e2e::BatchWindow
{
protected:
    void SetUp() override
    {
        // The lock a running browser leaves in its profile folder, naming a live process.
        const fs::path held = app.path() / "cef109" / "User Data";
        fs::create_directories(held);
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        fs::create_symlink(std::string(host) + "-" + std::to_string(getpid()),
                           held / "SingletonLock");
        e2e::BatchWindow::SetUp();
    }
};

TEST_F(WindowBesideCommandLine, TakesTheNextProfileFolderAndRunsTheBatch)
{
    EXPECT_FALSE(ProcessesMentioning(app.dir() + "cef109/User Data 2").empty());
    const DemoItem note = XiaohongshuItem("65770a1b000000003c01");
    form->setMemo1Text(note.link + "\r\n");

    form->but_doClick();

    EXPECT_EQ(saved(note.fileBase, ".mp4"), sites->mediaBytes(XiaohongshuVideoName(note.id)));
}

} // namespace
