/*
 * Tests how the server's command line becomes launch settings, and how the real executable reports
 * on it. readArgs calls readCommandLine with string streams in place of stdout and stderr. An
 * empty status means the server would start with the settings filled in, and a status means it
 * should exit with that code after printing help, a version, a dump or an error. The DefaultFolder
 * fixture moves into a temporary working folder, beside a program folder, to test the order in
 * which defaultFolder and fillDefaultFolders look for folders. The ServerExecutable tests run the
 * built binary, checking the same usage text and the same messages.
 */
#include "server/process/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "server/socket/udp_socket.h"
#include "shared/map/builtin_maps.h"
#include "shared/map/map_text.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The exact usage text. Both the in-process tests and the executable tests compare it byte for
// byte, so a change to the help output must be made here too.
const std::string kUsage =
    "qv-server [--port N] [--name NAME] [--mode MODE] [--map FILE] [--bots N]\n"
    "  --port  UDP port (default 27777)\n"
    "  --name  name shown in the server list\n"
    "  --mode  game mode: ffa\n"
    "  --map   first map: a built-in one (spire canyon stacks foundry ascent depot arena), a map "
    "of the map folder, or the path\n"
    "          of a map file (see src/shared/map for the format), which is then played alone.\n"
    "  --maps  folder of map files (<name>.map) added to the built-in maps in the rotation and\n"
    "          the vote; read again after every match (default: maps)\n"
    "  --bots  number of bots used as moving targets\n"
    "  --props folder of the prop collision files (default: assets/props)\n"
    "  --dump  prints a built-in map as a map file and stops\n"
    "  --update-url URL   where releases are published; the server keeps itself on the one in\n"
    "                     production (default: the first line of update.txt beside the program)\n"
    "  --no-update        stay on this version\n"
    "  --version          prints the release this is and stops\n"
    "  --update-key KEY   install only releases signed with this minisign public key\n"
    "                     (default: the second word of update.txt)\n"
    "  --require-challenge  admit only clients of protocol 12, which prove their address\n"
    "  --admin-socket PATH  the socket qv-admin talks to, for the server's user only\n"
    "                       (default: qv-admin.sock in the working folder; empty: none)\n"
    "  --bans FILE          the admin's bans, kept across restarts (default: bans.txt)\n"
    "  --max-per-address N  players from one IPv4 address at once (default: 4; 0: no limit)\n"
    "  --http ADDR:PORT     serves a live page, /status and /metrics there (off by\n"
    "                       default; 127.0.0.1:27780 keeps it on this host)\n"
    "  --http-host NAME     a further name (NAME or NAME:PORT) the HTTP endpoint answers\n"
    "                       to, for a reverse proxy; repeatable (default: its address,\n"
    "                       and localhost when on loopback)\n"
    "  --max-rewind MS      protocol-13 shots are judged where the target was when the\n"
    "                       shooter saw it, at most this long ago (default 250, at most 1000; "
    "0: off)\n"
    "  --movement-check off|log|enforce  client moves beyond what a body can do are\n"
    "                       logged (log, the default), or also not applied (enforce)\n";

struct Outcome {
    // Empty when readCommandLine lets the server go on. Otherwise it holds the exit status, with
    // out and err holding what was printed.
    std::optional<int> status;
    LaunchSettings settings;
    std::string out;
    std::string err;
};

Outcome readArgs(const std::vector<std::string>& args) {
    Outcome outcome;
    // Set before parsing because --version prints this field. The version cases then expect
    // "release-under-test" without depending on the build.
    outcome.settings.config.release = "release-under-test";
    std::ostringstream out, err;
    outcome.status = readCommandLine(args, outcome.settings, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

std::string arenaText() {
    MapDef arena;
    // EXPECT_TRUE, not ASSERT_TRUE, because ASSERT can only be used in functions returning void. A
    // failure is recorded and the text of an empty map is still returned.
    EXPECT_TRUE(makeBuiltinMap("arena", arena));
    return mapText(arena);
}

}  // namespace

TEST(CommandLine, NoOptionsKeepTheDefaults) {
    Outcome outcome = readArgs({});
    EXPECT_FALSE(outcome.status.has_value());
    const ServerConfig& config = outcome.settings.config;
    EXPECT_EQ(config.port, 27777);
    EXPECT_EQ(config.name, "QV server");
    EXPECT_EQ(config.mode, "ffa");
    EXPECT_EQ(config.map, "");
    EXPECT_EQ(config.bots, 0);
    EXPECT_TRUE(outcome.settings.updatesEnabled);
    EXPECT_FALSE(config.requireChallenge);
    EXPECT_EQ(outcome.settings.updateUrl, "");
    EXPECT_EQ(outcome.out + outcome.err, "");
}

TEST(CommandLine, EveryOptionReachesItsSetting) {
    Outcome outcome = readArgs({"--port",       "4000",       "--name",       "Late night",
                                "--mode",       "ffa",        "--map",        "canyon",
                                "--bots",       "5",          "--props",      "p",
                                "--maps",       "m",          "--update-url", "u",
                                "--update-key", "RWkey",      "--no-update",  "--require-challenge",
                                "--name",       "Second name"});
    ASSERT_FALSE(outcome.status.has_value()) << outcome.err;
    const ServerConfig& config = outcome.settings.config;
    EXPECT_EQ(config.port, 4000);
    // The second --name given wins, which shows that options given twice overwrite one another and
    // do not stack.
    EXPECT_EQ(config.name, "Second name");  // given twice: the last one counts
    EXPECT_EQ(config.map, "canyon");
    EXPECT_EQ(config.bots, 5);
    EXPECT_EQ(config.props, "p");
    EXPECT_EQ(config.maps, "m");
    EXPECT_EQ(outcome.settings.updateUrl, "u");
    EXPECT_EQ(outcome.settings.updateKey, "RWkey");
    // --no-update turns updatesEnabled off even though --update-url and --update-key are also
    // given.
    EXPECT_FALSE(outcome.settings.updatesEnabled);
    EXPECT_TRUE(config.requireChallenge);
}

TEST(CommandLine, NumbersAreWholeAndWithinTheirRange) {
    struct Case {
        const char* option;
        const char* text;
        bool valid;
    };
    // The ranges are port 1 to 65535, bots 0 to 31, max-per-address 0 to 32 and max-rewind 0 to
    // 1000. The text must be digits only: a leading space, a plus sign, trailing letters and an
    // empty text are all refused. 4294967297 is 2^32 + 1 and is refused too, whereas a value
    // reduced modulo 32 bits would wrap to the valid port 1.
    const Case cases[] = {
        {"--port", "1", true},
        {"--port", "65535", true},
        {"--port", "27015", true},
        {"--port", "0", false},
        {"--port", "65536", false},
        {"--port", "70000", false},
        {"--port", "abc", false},
        {"--port", "12abc", false},
        {"--port", "", false},
        {"--port", " 42", false},
        {"--port", "+7", false},
        {"--port", "-1", false},
        {"--port", "4294967297", false},
        {"--bots", "0", true},
        {"--bots", "31", true},
        {"--bots", "32", false},
        {"--bots", "40", false},
        {"--bots", "-1", false},
        {"--bots", "many", false},
        {"--max-per-address", "0", true},
        {"--max-per-address", "32", true},
        {"--max-per-address", "33", false},
        {"--max-per-address", "x", false},
        {"--max-rewind", "0", true},
        {"--max-rewind", "1000", true},
        {"--max-rewind", "1001", false},
        {"--max-rewind", "-5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.text);
        Outcome outcome = readArgs({c.option, c.text});
        if (c.valid) {
            EXPECT_FALSE(outcome.status.has_value()) << outcome.err;
            // std::stol is only reached in valid cases, because it would throw on texts such as
            // "abc".
            long value = std::stol(c.text);
            const ServerConfig& config = outcome.settings.config;
            std::string option = c.option;
            // Chooses the config field the option sets. The last branch covers --max-per-address,
            // the only option left.
            long got = option == "--port"         ? config.port
                       : option == "--bots"       ? config.bots
                       : option == "--max-rewind" ? config.maxRewindMs
                                                  : config.maxPerAddress;
            EXPECT_EQ(got, value);
        } else {
            EXPECT_EQ(outcome.status, std::optional<int>(1));
            EXPECT_EQ(outcome.err,
                      "Invalid value for " + std::string(c.option) + ": " + c.text + "\n");
            EXPECT_EQ(outcome.out, "");
        }
    }
}

TEST(CommandLine, FairPlayOptionsHaveTheirDefaultsAndNamedModes) {
    const ServerConfig defaults = readArgs({}).settings.config;
    EXPECT_EQ(defaults.maxRewindMs, 250);
    EXPECT_EQ(defaults.movementCheck, MovementCheckMode::Log);
    struct Case {
        const char* text;
        std::optional<MovementCheckMode> mode;
    };
    // The names are matched exactly: "Enforce" is refused, as is an empty value.
    const Case cases[] = {{"off", MovementCheckMode::Off},
                          {"log", MovementCheckMode::Log},
                          {"enforce", MovementCheckMode::Enforce},
                          {"Enforce", std::nullopt},
                          {"", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Outcome outcome = readArgs({"--movement-check", c.text});
        if (c.mode) {
            ASSERT_FALSE(outcome.status.has_value()) << outcome.err;
            EXPECT_EQ(outcome.settings.config.movementCheck, *c.mode);
        } else {
            EXPECT_EQ(outcome.status, std::optional<int>(1));
            EXPECT_EQ(outcome.err,
                      std::string("Invalid value for --movement-check: ") + c.text + "\n");
        }
    }
}

TEST(CommandLine, HttpTakesAnAddressAndAPortAndIsOffWithout) {
    EXPECT_FALSE(readArgs({}).settings.http);
    Outcome outcome = readArgs({"--http", "0.0.0.0:27780"});
    ASSERT_FALSE(outcome.status.has_value());
    EXPECT_TRUE(outcome.settings.http);
    EXPECT_EQ(outcome.settings.httpAddress, "0.0.0.0");
    EXPECT_EQ(outcome.settings.httpPort, 27780);
    // --http alone adds no host names. Per the usage text, the defaults for host names are applied
    // elsewhere, not stored here.
    EXPECT_EQ(outcome.settings.httpHosts, std::vector<std::string>{});
}

TEST(CommandLine, HttpHostIsRepeatableAndTakesNamesOnly) {
    // --http-host is given both before and after --http. Both values are kept, in the order given,
    // and a value with a port is kept as written.
    Outcome outcome = readArgs({"--http-host", "qv.example.org", "--http", "127.0.0.1:27780",
                                "--http-host", "proxy.example:8443"});
    ASSERT_FALSE(outcome.status.has_value()) << outcome.err;
    EXPECT_EQ(outcome.settings.httpHosts,
              (std::vector<std::string>{"qv.example.org", "proxy.example:8443"}));
}

TEST(CommandLine, AdminOptionsReachTheirSettings) {
    Outcome defaults = readArgs({});
    EXPECT_EQ(defaults.settings.adminSocket, "qv-admin.sock");
    EXPECT_EQ(defaults.settings.config.bans, "bans.txt");
    EXPECT_EQ(defaults.settings.config.maxPerAddress, 4);

    Outcome given = readArgs(
        {"--admin-socket", "/run/qv/1/a.sock", "--bans", "/srv/b.txt", "--max-per-address", "2"});
    ASSERT_FALSE(given.status.has_value()) << given.err;
    EXPECT_EQ(given.settings.adminSocket, "/run/qv/1/a.sock");
    EXPECT_EQ(given.settings.config.bans, "/srv/b.txt");
    EXPECT_EQ(given.settings.config.maxPerAddress, 2);
    // An empty value is accepted and left empty, which the usage text describes as no socket. The
    // default applies only when the option is not given.
    Outcome off = readArgs({"--admin-socket", ""});
    ASSERT_FALSE(off.status.has_value()) << off.err;
    EXPECT_EQ(off.settings.adminSocket, "") << "an empty path turns the socket off";
}

TEST(CommandLine, OneShotAnswersAndErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"--help"}, 0, kUsage, ""},
        {{"-h", "--bogus"}, 0, kUsage, ""},  // later arguments are not looked at
        {{"--bogus", "-h"}, 1, kUsage, "Unknown option --bogus\n"},  // -h is its value
        {{"--version"}, 0, "release-under-test\n", ""},
        {{"--no-update", "--version", "--bogus"}, 0, "release-under-test\n", ""},
        {{"--port"}, 1, "", "Missing value for --port\n"},
        {{"--name", "x", "--map"}, 1, "", "Missing value for --map\n"},
        {{"--bogus"}, 1, kUsage, "Unknown option --bogus\n"},
        {{"--name", "x", "--bogus"}, 1, kUsage, "Unknown option --bogus\n"},
        {{"--port", "abc", "--bogus"}, 1, "", "Invalid value for --port: abc\n"},
        {{"--dump", "nosuch"}, 1, "", "No built-in map called nosuch\n"},
        {{"--dump", "arena", "--bogus"}, 0, arenaText(), ""},
        {{"--http", "27780"}, 1, "", "Invalid value for --http: 27780\n"},
        {{"--http", "127.0.0.1:99999"}, 1, "", "Invalid value for --http: 127.0.0.1:99999\n"},
        {{"--http-host"}, 1, "", "Missing value for --http-host\n"},
        {{"--http-host", "a b"}, 1, "", "Invalid value for --http-host: a b\n"},
        {{"--http-host", "qv.example/x"}, 1, "", "Invalid value for --http-host: qv.example/x\n"},
        {{"--http-host", "qv.example:0"}, 1, "", "Invalid value for --http-host: qv.example:0\n"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& arg : c.args) joined += arg + " ";
        SCOPED_TRACE(joined);
        Outcome outcome = readArgs(c.args);
        EXPECT_EQ(outcome.status, std::optional<int>(c.status));
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
    }
}

// Each case runs in a working folder beside a program folder, both of which may
// hold a "maps" entry.
class DefaultFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // Creates work and program folders under one temporary root. The root itself stands in as
        // the install prefix when share/qv-server is made beside them.
        fs::create_directories(root / "work");
        fs::create_directories(root / "program");
        previous = fs::current_path();
        // A relative name such as "maps" is then looked up in the work folder. The test process's
        // own folder is never touched.
        fs::current_path(root / "work");
    }
    // Restores the previous folder before root is destroyed and its folder removed, so the process
    // is not left in a folder that no longer exists.
    void TearDown() override { fs::current_path(previous); }

    fs::path program() const { return root / "program"; }

    TempFolder root;
    fs::path previous;
};

TEST_F(DefaultFolder, WorkingFolderFirstThenBesideTheProgramThenFallback) {
    // Neither the work nor the program folder has a maps folder, so the fallback is returned
    // unchanged.
    EXPECT_EQ(defaultFolder("maps", program(), "/fallback/maps"), "/fallback/maps");

    fs::create_directory(program() / "maps");
    EXPECT_EQ(defaultFolder("maps", program(), "/fallback/maps"), (program() / "maps").string());

    fs::create_directory("maps");
    // The working folder wins over the program folder and is returned as the relative name, not as
    // an absolute path.
    EXPECT_EQ(defaultFolder("maps", program(), "/fallback/maps"), "maps");
}

// `cmake --install` puts the program in <prefix>/bin and the folders in <prefix>/share/qv-server.
TEST_F(DefaultFolder, AnInstalledProgramFindsTheSharedFoldersAfterThoseBesideIt) {
    // The program folder is root/program, so root/share/qv-server is the shared folder one level
    // up from it, as in an installed layout.
    const fs::path shared = root / "share/qv-server";
    fs::create_directories(shared / "maps");
    fs::create_directories(shared / "assets/props");
    EXPECT_EQ(defaultFolder("maps", program(), "/fallback/maps"), (shared / "maps").string());
    EXPECT_EQ(defaultFolder("assets/props", program(), "/fb"), (shared / "assets/props").string());

    fs::create_directory(program() / "maps");
    // A folder beside the program still comes before the shared one.
    EXPECT_EQ(defaultFolder("maps", program(), "/fallback/maps"), (program() / "maps").string());
}

TEST_F(DefaultFolder, NestedNamesAreLookedUpTheSameWay) {
    fs::create_directories(program() / "assets/props");
    EXPECT_EQ(defaultFolder("assets/props", program(), "/fb"),
              (program() / "assets/props").string());
    fs::create_directories("assets/props");
    EXPECT_EQ(defaultFolder("assets/props", program(), "/fb"), "assets/props");
}

TEST_F(DefaultFolder, FilesOfThatNameCountAsMissing) {
    // A regular file with the name is skipped in both places, so only folders count.
    std::ofstream("maps") << "not a folder";
    std::ofstream(program() / "maps") << "not a folder";
    EXPECT_EQ(defaultFolder("maps", program(), "/fallback/maps"), "/fallback/maps");
}

TEST_F(DefaultFolder, FoldersGivenOnTheCommandLineAreKept) {
    fs::create_directory("maps");
    LaunchSettings settings;
    settings.programFolder = program();
    settings.config.props = "my-props";
    // Only settings left empty are filled: maps is found in the working folder, while the props
    // value given stays as it is.
    fillDefaultFolders(settings);
    EXPECT_EQ(settings.config.maps, "maps");
    EXPECT_EQ(settings.config.props, "my-props");
}

// The real program, as a person would run it.
TEST(ServerExecutable, PrintsUsageAndErrorsWithTheirExitStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"--help"}, 0, kUsage, ""},
        {{"-h", "--bogus"}, 0, kUsage, ""},
        {{"--bogus", "value"}, 1, kUsage, "Unknown option --bogus\n"},
        {{"--port"}, 1, "", "Missing value for --port\n"},
        {{"--bogus"}, 1, kUsage, "Unknown option --bogus\n"},
        {{"--port", "abc"}, 1, "", "Invalid value for --port: abc\n"},
        {{"--port", "70000"}, 1, "", "Invalid value for --port: 70000\n"},
        {{"--bots", "40"}, 1, "", "Invalid value for --bots: 40\n"},
        {{"--dump", "nosuch"}, 1, "", "No built-in map called nosuch\n"},
    };
    for (const Case& c : cases) {
        // The label uses at most the first two arguments, which are all any of these cases have.
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        ProcessResult result = runProcess(QV_SERVER_EXE, c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST(ServerExecutable, DumpPrintsTheArenaWithoutOpeningItsPort) {
    // Were a server started, it would fail to bind the port this socket holds.
    UdpSocket holder;
    std::string error;
    ASSERT_TRUE(holder.open(0, &error)) << error;
    ProcessResult result = runProcess(
        QV_SERVER_EXE, {"--port", std::to_string(holder.localPort()), "--dump", "arena"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, arenaText());
}

TEST(ServerExecutable, VersionIsTheReleaseRecordedBesideTheProgram) {
    TempFolder folder;
    fs::path copy = folder / "qv-server";
    // The copy sits alone in a temporary folder, so the test controls whether a version.txt exists
    // beside it.
    fs::copy_file(QV_SERVER_EXE, copy);

    ProcessResult unnamed = runProcess(copy.string(), {"--version"});
    EXPECT_EQ(unnamed.status, 0);
    // With no version.txt beside the program, the release compiled into the binary is printed.
    EXPECT_EQ(unnamed.out, std::string(kCompiledRelease) + "\n");

    // The text has leading spaces and further words. The expected output, release-0042, shows that
    // the leading spaces are dropped and only the first word is kept.
    std::ofstream(folder / "version.txt") << "  release-0042 built by hand\n";
    // From another working folder: the program's own folder counts, not the current one.
    ProcessResult named = runProcess(copy.string(), {"--version"}, "/");
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.out, "release-0042\n");
}
