// qv-maptool: checks map files and built-in maps, draws their plans and the paths
// that bots take on them.
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "maptool/map_check.h"
#include "maptool/map_trails.h"
#include "maptool/tool_map.h"
#include "shared/map/map_plan.h"

namespace {

// Printed to stderr by usage() for any unknown command, bad option or wrong map count.
const char* const kUsage =
    "usage: qv-maptool check [--props DIR] FILE_OR_NAME...\n"
    "       qv-maptool svg [--props DIR] FILE_OR_NAME > plan.svg\n"
    "       qv-maptool trails [--props DIR] [--bots N] [--seconds S] FILE_OR_NAME > trails.svg\n"
    "  check  loads each map (a map file, or a built-in name) and prints its counts,\n"
    "         its load error, or warnings about its spawns, props and size\n"
    "  svg    prints a top-down plan of one map as SVG\n"
    "  trails runs N bots (1-32, default 8) on one map for S seconds (up to 3600,\n"
    "         default 60) without a network and draws their paths over its plan\n"
    "  --props DIR  the prop collision folder (default: assets/props)\n";

int usage() {
    std::cerr << kUsage;
    return 1;
}

struct Arguments {
    std::string props;
    int bots = 8;
    float seconds = 60;
    // Lets main refuse --bots and --seconds for commands other than trails.
    bool trailOptions = false;  // --bots or --seconds was given
    std::vector<std::string> maps;
};

constexpr int kMaxTrailBots = 32;
constexpr float kMaxTrailSeconds = 3600;

// A decimal number in [low, high], the whole text.
bool parseNumber(const std::string& text, double low, double high, double& out) {
    // strtod must consume the whole text: "8x" and "" fail, "1e1" passes as 10, and "nan" fails
    // the range test because NaN compares false.
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && out >= low && out <= high;
}

// Splits what follows the command into --props and the maps; false on a bad option.
bool parseArguments(int argc, char** argv, Arguments& out) {
    // Set before the loop so that --props overrides it; a repeated option keeps its last value.
    out.props = defaultPropsFolder();
    // Starts at 2, since argv[1] is the command.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--props") {
            if (i + 1 >= argc) return false;
            out.props = argv[++i];
        } else if (arg == "--bots" || arg == "--seconds") {
            double value = 0;
            if (i + 1 >= argc) return false;
            out.trailOptions = true;
            if (arg == "--bots") {
                // Bots must be a whole number from 1 to 32: "2.5" parses but fails the floor test.
                if (!parseNumber(argv[++i], 1, kMaxTrailBots, value) || value != std::floor(value))
                    return false;
                out.bots = int(value);
            } else {
                // Seconds lie in (0, 3600]: "0" parses but is refused.
                if (!parseNumber(argv[++i], 0, kMaxTrailSeconds, value) || !(value > 0))
                    return false;
                out.seconds = float(value);
            }
        } else if (arg.rfind("--", 0) == 0) {
            return false;
        } else {
            out.maps.push_back(arg);
        }
    }
    return true;
}

// Keeps going past a map that fails to load, printing its error on stdout; the status is 1 if any
// map failed.
int check(const Arguments& args, const PropLibrary& props) {
    int status = 0;
    for (const std::string& name : args.maps) {
        ToolMap map;
        std::string error;
        if (!loadToolMap(name, props, map, error)) {
            std::cout << "error: " << error << "\n";
            status = 1;
            continue;
        }
        std::cout << mapSummary(map) << "\n";
        for (const std::string& line : mapWarnings(map, props)) std::cout << line << "\n";
    }
    return status;
}

// The one map that svg and trails draw; false, with the message printed, when it
// does not load.
bool loadOneMap(const Arguments& args, const PropLibrary& props, ToolMap& map) {
    std::string error;
    // Only the first map is used; main has already made sure there is exactly one.
    if (loadToolMap(args.maps[0], props, map, error)) return true;
    std::cerr << "error: " << error << "\n";
    return false;
}

int svg(const Arguments& args, const PropLibrary& props) {
    ToolMap map;
    if (!loadOneMap(args, props, map)) return 1;
    std::cout << mapPlanSvg(map.map, map.ownSolids, props);
    return 0;
}

int trails(const Arguments& args, const PropLibrary& props) {
    ToolMap map;
    if (!loadOneMap(args, props, map)) return 1;
    TrailSummary summary;
    // The SVG goes to stdout and the summary to stderr, so redirecting stdout captures only the
    // drawing.
    std::cout << mapTrails(map, props, args.bots, args.seconds, summary);
    std::cerr << map.label << ": " << args.bots << " bots, " << args.seconds << " s, "
              << std::lround(summary.distance) << " units walked, " << summary.falls << " falls, "
              << summary.stuckSpots << " stuck spots\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    if (command != "check" && command != "svg" && command != "trails") return usage();
    Arguments args;
    if (!parseArguments(argc, argv, args) || args.maps.empty()) return usage();
    // Trail options are only accepted with the trails command.
    if (args.trailOptions && command != "trails") return usage();
    // svg and trails take exactly one map; check takes any number above zero.
    if (command != "check" && args.maps.size() != 1) return usage();
    PropLibrary props;
    props.load(args.props);
    if (command == "check") return check(args, props);
    return command == "svg" ? svg(args, props) : trails(args, props);
}
