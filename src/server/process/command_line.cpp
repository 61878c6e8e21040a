/*
 * Turns the program's arguments into LaunchSettings and finds the folders they left out.
 * readCommandLine walks the arguments once. Flag options set a field and go on; every other known
 * option takes the next argument as its value and routes it to a text field (textSetting), a
 * ranged number (kNumberOptions) or a parser of its own. Help, --version, --dump and any error
 * return an exit status at once. fillDefaultFolders later fills the maps and props folders through
 * defaultFolder's search.
 */
#include "server/process/command_line.h"

#include <system_error>

#include "server/core/game_mode.h"
#include "server/modes/free_for_all.h"
#include "server/web/host_check.h"
#include "server/web/http_endpoint.h"
#include "shared/map/builtin_maps.h"
#include "shared/map/map_text.h"

namespace fs = std::filesystem;

namespace {

// A whole decimal number from min to max, digits only; false for anything else.
bool parseWhole(const std::string& text, long min, long max, long& out) {
    // At most nine digits keep value below one billion, so value * 10 cannot overflow a long. A
    // sign, a space or an empty text is refused, while leading zeros pass: "0080" gives 80.
    if (text.empty() || text.size() > 9) return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // The range is checked only after the whole text has parsed, so "65536" for --port reads as
    // 65536 and then fails its maximum of 65535, leaving out unchanged.
    if (value < min || value > max) return false;
    out = value;
    return true;
}

// Where an option's value is kept as it is given; null for every other option.
std::string* textSetting(const std::string& option, LaunchSettings& settings) {
    // The pointer lets readCommandLine assign the value without knowing the field, so adding a
    // text option takes one line here.
    ServerConfig& config = settings.config;
    if (option == "--name") return &config.name;
    if (option == "--mode") return &config.mode;
    if (option == "--map") return &config.map;
    if (option == "--maps") return &config.maps;
    if (option == "--props") return &config.props;
    if (option == "--bans") return &config.bans;
    // For this option readCommandLine also sets adminSocketGiven, and runServer then stops when
    // that socket cannot be opened, instead of running without one.
    if (option == "--admin-socket") return &settings.adminSocket;
    if (option == "--update-url") return &settings.updateUrl;
    if (option == "--update-key") return &settings.updateKey;
    return nullptr;
}

// The options whose value is a whole number within a range.
struct NumberOption {
    const char* name;
    long min, max;
    // The casts in the table's setters stay exact because min and max bound the value first;
    // --port's 1 to 65535 fits uint16_t.
    void (*set)(LaunchSettings& settings, long value);
};
// Each row gives an option, its inclusive range and its setter; numberOption finds a row by exact
// name.
const NumberOption kNumberOptions[] = {
    {"--port", 1, 65535, [](LaunchSettings& s, long v) { s.config.port = uint16_t(v); }},
    {"--bots", 0, kMaxBots, [](LaunchSettings& s, long v) { s.config.bots = int32_t(v); }},
    {"--max-per-address", 0, long(net::kMaxPlayers),
     [](LaunchSettings& s, long v) { s.config.maxPerAddress = int32_t(v); }},
    {"--max-rewind", 0, kMaxRewindLimitMs,
     [](LaunchSettings& s, long v) { s.config.maxRewindMs = int32_t(v); }},
};

// The modes of --movement-check by name.
bool parseMovementCheck(const std::string& text, MovementCheckMode& out) {
    // Names are exact and case-sensitive: "Off" is refused and out keeps its earlier value.
    if (text == "off") {
        out = MovementCheckMode::Off;
    } else if (text == "log") {
        out = MovementCheckMode::Log;
    } else if (text == "enforce") {
        out = MovementCheckMode::Enforce;
    } else {
        return false;
    }
    return true;
}

// The pointer is into the static table, so it stays valid for the whole run; null means the option
// is not a number option.
const NumberOption* numberOption(const std::string& option) {
    for (const NumberOption& o : kNumberOptions) {
        if (option == o.name) return &o;
    }
    return nullptr;
}

}  // namespace

fs::path findProgramPath(const char* argv0) {
    std::error_code error;
    // The error_code overloads fail without throwing: an unreadable link leaves path empty and the
    // argv0 fallback is used.
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (!path.empty()) return path;
    // With neither source the result is empty, and main then derives an empty program folder from
    // it.
    if (argv0 == nullptr || *argv0 == '\0') return {};
    // A relative argv0 is resolved against the current working directory.
    return fs::absolute(argv0, error);
}

void usage(std::ostream& out) {
    // Registering here lets --mode list the modes even when usage runs before anything else
    // registered them; repeated calls are harmless.
    registerBuiltinModes();
    out << "qv-server [--port N] [--name NAME] [--mode MODE] [--map FILE] [--bots N]\n";
    out << "  --port  UDP port (default " << net::kDefaultPort << ")\n";
    out << "  --name  name shown in the server list\n";
    out << "  --mode  game mode:";
    for (const std::string& name : GameModes::names()) out << ' ' << name;
    out << "\n";
    out << "  --map   first map: a built-in one (";
    for (const std::string& name : builtinMapNames()) out << name << ' ';
    out << "arena), a map of the map folder, or the path\n";
    out << "          of a map file (see src/shared/map for the format), which is then played "
           "alone.\n";
    out << "  --maps  folder of map files (<name>.map) added to the built-in maps in the rotation "
           "and\n";
    out << "          the vote; read again after every match (default: maps)\n";
    out << "  --bots  number of bots used as moving targets\n";
    out << "  --props folder of the prop collision files (default: assets/props)\n";
    out << "  --dump  prints a built-in map as a map file and stops\n";
    out << "  --update-url URL   where releases are published; the server keeps itself on the one "
           "in\n";
    out << "                     production (default: the first line of update.txt beside the "
           "program)\n";
    out << "  --no-update        stay on this version\n";
    out << "  --version          prints the release this is and stops\n";
    out << "  --update-key KEY   install only releases signed with this minisign public key\n";
    out << "                     (default: the second word of update.txt)\n";
    out << "  --require-challenge  admit only clients of protocol 12, which prove their address\n";
    out << "  --admin-socket PATH  the socket qv-admin talks to, for the server's user only\n";
    out << "                       (default: " << kDefaultAdminSocket
        << " in the working folder; empty: none)\n";
    out << "  --bans FILE          the admin's bans, kept across restarts (default: "
        << kDefaultBansFile << ")\n";
    out << "  --max-per-address N  players from one IPv4 address at once (default: "
        << kDefaultMaxPerAddress << "; 0: no limit)\n";
    out << "  --http ADDR:PORT     serves a live page, /status and /metrics there (off by\n";
    out << "                       default; 127.0.0.1:27780 keeps it on this host)\n";
    out << "  --http-host NAME     a further name (NAME or NAME:PORT) the HTTP endpoint answers\n";
    out << "                       to, for a reverse proxy; repeatable (default: its address,\n";
    out << "                       and localhost when on loopback)\n";
    out << "  --max-rewind MS      protocol-13 shots are judged where the target was when the\n";
    out << "                       shooter saw it, at most this long ago (default "
        << kDefaultMaxRewindMs << ", at most " << kMaxRewindLimitMs << "; 0: off)\n";
    out << "  --movement-check off|log|enforce  client moves beyond what a body can do are\n";
    out << "                       logged (log, the default), or also not applied (enforce)\n";
    // Flushed so the text is out before the caller exits with the returned status.
    out.flush();
}

std::optional<int> readCommandLine(const std::vector<std::string>& args, LaunchSettings& settings,
                                   std::ostream& out, std::ostream& err) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Help and --version act when reached: an error in an earlier option has already returned,
        // and later options are never read.
        if (option == "-h" || option == "--help") {
            usage(out);
            return 0;
        }
        if (option == "--version") {
            // The release was filled in by main before this call.
            out << settings.config.release << "\n" << std::flush;
            return 0;
        }
        if (option == "--no-update") {
            settings.updatesEnabled = false;
            continue;
        }
        if (option == "--require-challenge") {
            settings.config.requireChallenge = true;
            continue;
        }
        // The updater's check of a new program, not listed for admins.
        if (option == "--check-start") {
            settings.checkStart = true;
            continue;
        }
        std::string* text = textSetting(option, settings);
        const NumberOption* number = numberOption(option);
        // Options with parsers of their own are named here so that only a truly unknown option
        // prints the error and usage; the final else branch below is left to --dump.
        if (!text && !number && option != "--dump" && option != "--http" &&
            option != "--movement-check" && option != "--http-host") {
            err << "Unknown option " << option << "\n" << std::flush;
            usage(out);
            return 1;
        }
        // Each remaining option needs a value: "--port" as the last argument is an error, not an
        // empty value.
        if (i + 1 >= args.size()) {
            err << "Missing value for " << option << "\n" << std::flush;
            return 1;
        }
        // The value is taken whatever it looks like and skipped by the loop, so "--name --port"
        // names the server "--port".
        const std::string& value = args[++i];
        if (text) {
            *text = value;
            if (option == "--admin-socket") settings.adminSocketGiven = true;
        } else if (number) {
            long parsed = 0;
            // "--bots -1" fails here because the minus sign is not a digit.
            if (!parseWhole(value, number->min, number->max, parsed)) {
                err << "Invalid value for " << option << ": " << value << "\n" << std::flush;
                return 1;
            }
            number->set(settings, parsed);
        } else if (option == "--movement-check") {
            if (!parseMovementCheck(value, settings.config.movementCheck)) {
                err << "Invalid value for --movement-check: " << value << "\n" << std::flush;
                return 1;
            }
        } else if (option == "--http") {
            std::string why;
            // The parser's reason is dropped; the message repeats only the value.
            if (!parseHttpAddress(value, settings.httpAddress, settings.httpPort, why)) {
                err << "Invalid value for --http: " << value << "\n" << std::flush;
                return 1;
            }
            // The endpoint is switched on only after a valid address; a repeated --http replaces
            // the address and port.
            settings.http = true;
        } else if (option == "--http-host") {
            std::string why;
            if (!checkHostName(value, why)) {
                err << "Invalid value for --http-host: " << value << "\n" << std::flush;
                return 1;
            }
            // Repeatable: each valid name is appended to the list.
            settings.httpHosts.push_back(value);
        } else {
            // --dump
            MapDef map;
            if (!makeBuiltinMap(value, map)) {
                err << "No built-in map called " << value << "\n" << std::flush;
                return 1;
            }
            // --dump ends the process with status 0 after printing, so options after it are never
            // read.
            out << mapText(map) << std::flush;
            return 0;
        }
    }
    // No option asked to stop, so the caller goes on to start the server.
    return std::nullopt;
}

std::string defaultFolder(const std::string& localName, const fs::path& programFolder,
                          const std::string& fallback) {
    std::error_code error;
    // A relative localName is first looked for in the working directory; error_code overloads make
    // an unreadable path count as missing instead of throwing.
    if (fs::is_directory(localName, error)) return localName;
    fs::path beside = programFolder / localName;
    if (fs::is_directory(beside, error)) return beside.string();
    // For a programFolder of /opt/qv/bin this looks in /opt/qv/share/qv-server/maps.
    fs::path installed = programFolder.parent_path() / "share/qv-server" / localName;
    if (fs::is_directory(installed, error)) return installed.string();
    return fallback;
}

void fillDefaultFolders(LaunchSettings& settings) {
    ServerConfig& config = settings.config;
    // Only empty settings are filled: a folder given by --maps is kept even when it is not a
    // directory.
    if (config.maps.empty()) {
        config.maps = defaultFolder("maps", settings.programFolder, QV_FALLBACK_MAPS_DIR);
    }
    if (config.props.empty()) {
        config.props = defaultFolder("assets/props", settings.programFolder, QV_FALLBACK_PROPS_DIR);
    }
}
