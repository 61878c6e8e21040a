#include "server/process/command_line.h"

#include <cstdlib>
#include <system_error>

#include "server/core/game_mode.h"
#include "server/modes/free_for_all.h"
#include "server/web/http_endpoint.h"
#include "shared/map/builtin_maps.h"
#include "shared/map/map_text.h"

namespace fs = std::filesystem;

namespace {

// Base 10 with the rules of strtol: leading blanks and a sign allowed, parsing stops
// at the first non-digit, no digits give 0. Callers keep the low bits they need.
long parseNumber(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 10);
}

}  // namespace

fs::path findProgramPath(const char* argv0) {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (!path.empty()) return path;
    if (argv0 == nullptr || *argv0 == '\0') return {};
    return fs::absolute(argv0, error);
}

void usage(std::ostream& out) {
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
    out << "  --update-key KEY   install only releases signed with this minisign public key\n";
    out << "                     (default: the second word of update.txt)\n";
    out << "  --no-update        stay on this version\n";
    out << "  --version          prints the release this is and stops\n";
    out << "  --http ADDR:PORT   serves a live page, /status and /metrics there (off by default;\n";
    out << "                     127.0.0.1:27780 keeps it on this host)\n";
    out.flush();
}

std::optional<int> readCommandLine(const std::vector<std::string>& args, LaunchSettings& settings,
                                   std::ostream& out, std::ostream& err) {
    ServerConfig& config = settings.config;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "-h" || option == "--help") {
            usage(out);
            return 0;
        }
        if (option == "--version") {
            out << config.release << "\n" << std::flush;
            return 0;
        }
        if (option == "--no-update") {
            settings.updatesEnabled = false;
            continue;
        }
        // Every other argument, known or not, takes the next one as its value.
        if (i + 1 >= args.size()) {
            err << "Missing value for " << option << "\n" << std::flush;
            return 1;
        }
        const std::string& value = args[++i];
        if (option == "--port") {
            config.port = static_cast<uint16_t>(parseNumber(value));
        } else if (option == "--name") {
            config.name = value;
        } else if (option == "--mode") {
            config.mode = value;
        } else if (option == "--map") {
            config.map = value;
        } else if (option == "--bots") {
            config.bots = static_cast<int32_t>(static_cast<uint32_t>(parseNumber(value)));
        } else if (option == "--props") {
            config.props = value;
        } else if (option == "--maps") {
            config.maps = value;
        } else if (option == "--update-url") {
            settings.updateUrl = value;
        } else if (option == "--update-key") {
            settings.updateKey = value;
        } else if (option == "--http") {
            std::string why;
            if (!parseHttpAddress(value, settings.httpAddress, settings.httpPort, why)) {
                err << "Invalid value for --http: " << why << "\n" << std::flush;
                return 1;
            }
            settings.http = true;
        } else if (option == "--dump") {
            MapDef map;
            if (!makeBuiltinMap(value, map)) {
                err << "No built-in map called " << value << "\n" << std::flush;
                return 1;
            }
            out << mapText(map) << std::flush;
            return 0;
        } else {
            err << "Unknown option " << option << "\n" << std::flush;
            usage(out);
            return 1;
        }
    }
    return std::nullopt;
}

std::string defaultFolder(const std::string& localName, const fs::path& programFolder,
                          const std::string& fallback) {
    std::error_code error;
    if (fs::is_directory(localName, error)) return localName;
    fs::path beside = programFolder / localName;
    if (fs::is_directory(beside, error)) return beside.string();
    return fallback;
}

void fillDefaultFolders(LaunchSettings& settings) {
    ServerConfig& config = settings.config;
    if (config.maps.empty()) {
        config.maps = defaultFolder("maps", settings.programFolder, QV_FALLBACK_MAPS_DIR);
    }
    if (config.props.empty()) {
        config.props = defaultFolder("assets/props", settings.programFolder, QV_FALLBACK_PROPS_DIR);
    }
}
