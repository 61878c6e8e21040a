// The installation lock: held for the whole installation, kept fresh, and taken over only
// when nobody holds it and it is left over.

#include "server/update/install_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/files.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Moves the file's modification time back by the given minutes, so a lock looks left over without
// any waiting.
void age(const fs::path& file, std::chrono::minutes by) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - by);
}

// Even aged 60 minutes, a lock whose taker still holds it answers held to a second taker. Release
// removes the file, and a second take then succeeds.
TEST(InstallLock, AHeldLockIsNeverTakenHoweverOld) {
    TempFolder folder;
    const fs::path path = folder / ".update.lock";
    std::string problem;
    InstallLock first;
    ASSERT_EQ(first.take(path, problem), InstallLock::Take::taken);
    age(path, std::chrono::minutes(60));
    InstallLock second;
    EXPECT_EQ(second.take(path, problem), InstallLock::Take::held);
    EXPECT_TRUE(fs::exists(path));
    first.release();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(second.take(path, problem), InstallLock::Take::taken);
}

TEST(InstallLock, KeepFreshSetsTheTimeOfTheFile) {
    TempFolder folder;
    const fs::path path = folder / ".update.lock";
    std::string problem;
    // Constructed with a zero duration, unlike the default-constructed locks elsewhere. After the
    // file is aged 16 minutes, keepFresh must bring its time back to within a minute of now.
    InstallLock lock(std::chrono::seconds(0));
    ASSERT_EQ(lock.take(path, problem), InstallLock::Take::taken);
    age(path, std::chrono::minutes(16));
    lock.keepFresh();
    EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(path),
              std::chrono::minutes(1));
}

TEST(InstallLock, AFileNobodyHoldsIsTakenWhenLeftOver) {
    struct Case {
        std::string name;
        std::string content;
        int minutesOld;
        bool someoneHoldsIt;
        InstallLock::Take take;
    };
    // A "flock\n" file that nobody holds is taken at once, at age 0. An empty file is held at 10
    // minutes and taken at 16, so its age limit lies between the two. A held flock wins even at 16
    // minutes.
    const Case cases[] = {
        {"its holder died", "flock\n", 0, false, InstallLock::Take::taken},
        {"an earlier server installs", "", 10, false, InstallLock::Take::held},
        {"an earlier server crashed", "", 16, false, InstallLock::Take::taken},
        {"held by a live installation", "flock\n", 16, true, InstallLock::Take::held},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path path = folder / ".update.lock";
        writeFile(path, c.content);
        age(path, std::chrono::minutes(c.minutesOld));
        int holder = -1;
        if (c.someoneHoldsIt) {
            // This descriptor is a separate open file description. Its exclusive flock therefore
            // conflicts with the one take tries, even though both are in the same process.
            holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        }
        std::string problem;
        InstallLock lock;
        EXPECT_EQ(lock.take(path, problem), c.take);
        // Closing the descriptor releases the flock before the folder is removed.
        if (holder >= 0) ::close(holder);
    }
}

}  // namespace
